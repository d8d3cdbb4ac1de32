/*
 * Drives the main window Tress with real Qt key, mouse and drop events and checks what reaches the
 * entry store, the settings, the page files and the delivery commands. The launcher, the link and
 * the sound player are fakes, and settings and registry live in a temporary directory. The window
 * is made at the first call of window(), which reads the settings file at that moment, so tests
 * prepare stored entries and options before it. Following a delivery runs on a Qt timer, so those
 * tests let the event loop run until it ends.
 */
#include "downloader/Tress.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "downloader/DownloaderSettings.h"
#include "downloader/EntryStore.h"
#include "downloader/KeshRegistry.h"
#include "platform/File.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/SafeFile.h"
#include "tests/support/FakeDeliveryLauncher.h"
#include "tests/support/FakeDeliveryLink.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"
#include "tests/support/window/WindowSnapshot.h"

namespace corvia {
namespace {

// The test program's one Qt Ui, offscreen (or on the display a run under Xvfb names).
void ensureApplication() {
  test::sharedQtUi();
}

// Keeps repeated texts as well, so a test can compare the complete run of messages.
class RecordingProgress : public DeliveryProgress {
 public:
  void setProgressText(const std::string& text) override { texts.push_back(text); }

  void showProgress() override { ++shown; }

  std::vector<std::string> texts;
  int shown = 0;
};

using Clock = std::chrono::system_clock;

// Points the per-user registry at a test's directory for the life of the fixture.
struct RegistryDir {
  explicit RegistryDir(const std::string& dir) { setenv("CORVIA_REGISTRY_DIR", dir.c_str(), 1); }

  ~RegistryDir() { unsetenv("CORVIA_REGISTRY_DIR"); }

  // A copy would unset the variable when destroyed, while the original still relied on it.
  RegistryDir(const RegistryDir&) = delete;
  RegistryDir& operator=(const RegistryDir&) = delete;
};

// The order of the members matters: the directory comes first, then the registry variable that
// names it, then the registry. The window is last, so it is destroyed before the objects it was
// built over.
class TressTest : public ::testing::Test {
 protected:
  TressTest() {
    // Qt needs its application object before the first widget is made.
    ensureApplication();
    paths_.programDir = dir_.path();
    EXPECT_TRUE(platform::makeDirectories(paths_.userDir(), 0755));
    EXPECT_TRUE(platform::makeDirectories(paths_.programDir + "/resources", 0755));
    // The player is a fake, so four bytes will do for the file; the delivery test looks for this
    // path among the sounds played.
    test::writeFileBytes(paths_.soundFile(), "RIFF");
    auto general =
        platform::RegKey::create(platform::RegRoot::kCurrentUser, KeshRegistry::keyPath("General"));
    // The length is given because the bytes contain zeros, at the first of which a plain literal
    // would end. Least significant byte first, they make the number 1, which turns the sounds on.
    EXPECT_TRUE(general && general->setValue("GadgetSounds",
                                             platform::RegValue{platform::kRegDword,
                                                                std::string("\x01\0\0\0", 4)}));
  }

  // The window over the settings file as it stands now.
  Tress& window() {
    // Later calls return the same window, so writing the settings file after the first call does
    // not go through this load again.
    if (!tress_) {
      settings_.load(paths_.settingsFile());
      TressHooks hooks;
      hooks.open = [this](const std::string& target) { opened_.push_back(target); };
      hooks.message = [this](const std::string& text) { messages_.push_back(text); };
      // Read at each call, so a test sets the time by assigning now_.
      hooks.clock = [this] { return now_; };
      tress_ = std::make_unique<Tress>(store_, settings_, paths_, launcher_, link_, progress_,
                                       registry_, player_, std::move(hooks));
    }
    return *tress_;
  }

  template <typename T = QWidget>
  T* find(const char* name) {
    // Matches object name and type together. A missing child is reported by name, but null is
    // still returned. The lookup goes through window() and so makes the window if there is none
    // yet.
    T* w = window().widget().findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  QListWidget* list(int i) { return find<QListWidget>(("URLList" + std::to_string(i)).c_str()); }

  // Shows the window and makes it the active one, as the window shortcuts need.
  void showActive() {
    window().show();
    QApplication::setActiveWindow(&window().widget());
    // An ASSERT leaves just this helper; the failure is recorded, but the calling test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window().widget()));
  }

  void drop(int tab, const QString& text) {
    QWidget* target = find(("DropBox" + std::to_string(tab)).c_str());
    QMimeData mime;
    mime.setText(text);
    const QPointF at(10, 10);
    // A drop follows an accepted drag enter, as in a real drag. sendEvent returns after the event
    // is handled, so the text data may live on the stack.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
  }

  // Runs the follow timer until following ends (bounded).
  void followToTheEnd() {
    // At most 100 waits of 50 ms, about 5 seconds. qWait runs the event loop, without which the
    // follow timer would not fire.
    for (int i = 0; i < 100 && window().following(); ++i) {
      QTest::qWait(50);
    }
    EXPECT_FALSE(window().following());
  }

  std::string saveScreenshot(const std::string& name) {
    const std::string dir = CORVIA_SCREENSHOT_DIR;
    EXPECT_TRUE(platform::makeDirectories(dir, 0755));
    const std::string path = dir + "/" + name + ".png";
    // grab() renders the widget itself, so this works without a display.
    EXPECT_TRUE(window().widget().grab().save(QString::fromStdString(path), "PNG"));
    return path;
  }

  test::TempDir dir_;
  RegistryDir registryDir_{dir_.path()};
  DownloaderPaths paths_;
  DownloaderSettings settings_;
  EntryStore store_;
  test::FakeDeliveryLauncher launcher_;
  test::FakeDeliveryLink link_;
  RecordingProgress progress_;
  KeshRegistry registry_;
  test::FakeSoundPlayer player_;
  std::vector<std::string> opened_;
  std::vector<std::string> messages_;
  Clock::time_point now_ = Clock::now();
  std::unique_ptr<Tress> tress_;
};

TEST_F(TressTest, IsAFramelessRoundedWindowOfItsOwnSize) {
  QWidget& w = window().widget();
  window().show();
  EXPECT_EQ(w.size(), QSize(Tress::kWidth, Tress::kHeight));
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w.windowTitle(), "Corvia Downloader");
  const QImage image = w.grab().toImage();
  // The shape is checked in two ways: transparent pixels in the picture and a mask that leaves the
  // corners out. The middle of the top edge belongs to the mask, so just the corners are cut.
  EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0) << "the corners are cut";
  EXPECT_EQ(qAlpha(image.pixel(Tress::kWidth / 2, Tress::kHeight / 2)), 255);
  EXPECT_FALSE(w.mask().contains(QPoint(1, 1)));
  EXPECT_TRUE(w.mask().contains(QPoint(Tress::kWidth / 2, 1)));
}

// On a real X display without a compositor, what lies behind the window shows through its
// cut corners.
TEST_F(TressTest, TheShapeHoldsOnARealDisplay) {
  if (QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "needs an X display (runs under Xvfb)";
  }
  // A red window behind it.
  QWidget behind;
  behind.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  behind.setStyleSheet("background: red;");
  // Reaches 50 pixels further left and up than the window placed at 100, 100, so the point 5
  // pixels outside its corner is red too.
  behind.setGeometry(50, 50, 600, 600);
  behind.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&behind));
  QWidget& w = window().widget();
  window().show();
  w.move(100, 100);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // An exposed window may not be drawn on the screen yet, so the display gets a moment before its
  // picture is taken.
  QTest::qWait(300);
  const QPoint origin = w.mapToGlobal(QPoint(0, 0));
  // Takes the whole screen, including what lies behind the window; grabbing the widget would show
  // the widget alone.
  const QImage screen = w.screen()->grabWindow(0).toImage();
  const QColor red(255, 0, 0);
  EXPECT_EQ(QColor(screen.pixel(origin + QPoint(-5, -5))), red) << "beside the window";
  EXPECT_EQ(QColor(screen.pixel(origin + QPoint(2, 2))), red) << "a cut corner";
  EXPECT_NE(QColor(screen.pixel(origin + QPoint(Tress::kWidth / 2, 20))), red) << "the title band";
}

TEST_F(TressTest, CtrlTabAndAltKeysShowTheLists) {
  showActive();
  QWidget& w = window().widget();
  std::vector<int> shown;
  // The window opens on list 0, so four steps through three lists give 1, 2, 0 and then 1 again.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier);
    shown.push_back(window().visibleList());
  }
  EXPECT_EQ(shown, (std::vector<int>{1, 2, 0, 1}));
  EXPECT_TRUE(list(1)->isVisible());
  EXPECT_FALSE(list(0)->isVisible());
  EXPECT_EQ(find<QLabel>("Label1_4")->text(), "Select delivery hours:");
  EXPECT_TRUE(find("PictureHours")->isVisible());
  QTest::keyClick(&w, Qt::Key_W, Qt::AltModifier);
  EXPECT_EQ(window().visibleList(), 2);
  EXPECT_TRUE(find("PictureDays")->isVisible());
  EXPECT_FALSE(find("PictureHours")->isVisible());
  QTest::keyClick(&w, Qt::Key_O, Qt::AltModifier);
  EXPECT_EQ(window().visibleList(), 0);
  // The Once list has no schedule, so the heading for choosing hours or days is empty.
  EXPECT_EQ(find<QLabel>("Label1_4")->text(), "");
}

TEST_F(TressTest, DroppedTextBecomesAnEntryOfItsTab) {
  store_.addEntry(0, "old", "http://old/");  // highest id 1 before the window reads the file
  ASSERT_TRUE(store_.save(paths_.settingsFile()));
  showActive();
  // The address is cut out of the text, from its scheme to the next blank, and serves as title
  // too. Its id is 2, one above the highest stored, although that entry is in another list.
  drop(1, "see http://a.b/c here\r\nand more");
  EXPECT_EQ(window().visibleList(), 1);
  ASSERT_EQ(store_.entries(1).size(), 1u);
  EXPECT_EQ(store_.entries(1)[0], (Entry{"http://a.b/c", "http://a.b/c", "2"}));
  EXPECT_EQ(list(1)->item(0)->text(), "http://a.b/c");
  EXPECT_TRUE(list(1)->item(0)->isSelected());
  EXPECT_EQ(find<QLineEdit>("TextUrl")->text(), "http://a.b/c");
  EXPECT_TRUE(find("FrameEdit")->isVisible());

  // The tab changes even though the text is refused, and no id is used up: the next entry gets 3.
  drop(2, "ftp://x");
  EXPECT_EQ(window().visibleList(), 2);
  EXPECT_TRUE(store_.entries(2).empty()) << "a three-letter scheme adds nothing";

  window().dropUrl(0, "https://h/");
  EXPECT_EQ(store_.entries(0).back(), (Entry{"https://h/", "https://h/", "3"}));
}

TEST_F(TressTest, EditingRewritesTheCurrentEntry) {
  showActive();
  QTest::mouseClick(find("ImageNew"), Qt::LeftButton);
  ASSERT_EQ(store_.entries(0).size(), 1u);
  EXPECT_EQ(store_.entries(0)[0], (Entry{"Untitled", "http://", "1"}));
  auto* url = find<QLineEdit>("TextUrl");
  EXPECT_EQ(url->cursorPosition(), 7);
  QTest::keyClicks(url, "x.example/");
  auto* title = find<QLineEdit>("TextTitle");
  title->selectAll();
  // Typed one character at a time, as a keyboard with these characters would.
  for (const QChar c : QString::fromUtf8("„Zitat“ ‘eins’")) {
    // The characters are sent as text of a key event, because they have no key code of their own
    // here.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(title, &press);
  }
  // The store holds Windows-1252 bytes while the list shows Unicode. Typing alone updates the
  // entry, with no confirming step. The literal is split after \x91 because the "e" that follows
  // would be read as a further hex digit.
  EXPECT_EQ(store_.entries(0)[0], (Entry{"\x84Zitat\x93 \x91"
                                         "eins\x92",
                                         "http://x.example/", "1"}));
  EXPECT_EQ(list(0)->item(0)->text(), QString::fromUtf8("„Zitat“ ‘eins’"));
}

// The entry moves with its id unchanged: B keeps 2 in the Daily list. The window follows it to the
// new list and makes it current there.
TEST_F(TressTest, RightOnTheRepeatSelectorMovesTheEntry) {
  store_.addEntry(0, "A", "http://a/");
  store_.addEntry(0, "B", "http://b/");
  ASSERT_TRUE(store_.save(paths_.settingsFile()));
  showActive();
  list(0)->setCurrentRow(1);
  auto* once = find("LabelRepeat0");
  once->setFocus();
  QTest::keyClick(once, Qt::Key_Right);
  EXPECT_EQ(window().visibleList(), 1);
  EXPECT_EQ(store_.entries(0), (std::vector<Entry>{{"A", "http://a/", "1"}}));
  EXPECT_EQ(store_.entries(1), (std::vector<Entry>{{"B", "http://b/", "2"}}));
  EXPECT_EQ(list(1)->currentRow(), 0);
  EXPECT_EQ(list(0)->count(), 1);
  // Left from Daily goes back to Once; Left from Once wraps to Weekly.
  QTest::keyClick(find("LabelRepeat1"), Qt::Key_Left);
  EXPECT_EQ(window().visibleList(), 0);
  EXPECT_EQ(store_.entries(0).size(), 2u);
  // B was put back behind A, so row 0 is A, the entry that then wraps round to Weekly.
  list(0)->setCurrentRow(0);
  QTest::keyClick(find("LabelRepeat0"), Qt::Key_Left);
  EXPECT_EQ(window().visibleList(), 2);
  EXPECT_EQ(store_.entries(2), (std::vector<Entry>{{"A", "http://a/", "1"}}));
}

TEST_F(TressTest, HourAndDayCellsToggleUpToTheirLastPixel) {
  showActive();
  window().load();
  QTest::keyClick(&window().widget(), Qt::Key_L, Qt::AltModifier);
  QWidget* hours = find("PictureHours");
  // 24 cells of 15 pixels end at 359, so pixel 360 must still be inside the widget for the press
  // to test anything.
  ASSERT_GE(hours->width(), 361) << "the press just past the last cell lands on the editor";
  QTest::mouseClick(hours, Qt::LeftButton, {}, QPoint(359, 5));
  EXPECT_TRUE(settings_.hours[23]);
  // Past the last cell, so it changes nothing; the count below stays at the two hours set by the
  // other presses.
  QTest::mouseClick(hours, Qt::LeftButton, {}, QPoint(360, 5));
  QTest::mouseClick(hours, Qt::LeftButton, {}, QPoint(0, 5));
  EXPECT_TRUE(settings_.hours[0]);
  EXPECT_EQ(std::count(settings_.hours.begin(), settings_.hours.end(), true), 2);
  const QImage image = hours->grab().toImage();
  // Pixel 352 is in the last cell, 345 to 359, and pixel 22 in the second, 15 to 29.
  EXPECT_EQ(QColor(image.pixel(352, 8)), QColor(0, 255, 0)) << "a set hour is green";
  EXPECT_EQ(QColor(image.pixel(22, 8)), QColor(0, 0, 0)) << "an unset hour is black";

  QTest::keyClick(&window().widget(), Qt::Key_W, Qt::AltModifier);
  QWidget* days = find("PictureDays");
  QTest::mouseClick(days, Qt::LeftButton, {}, QPoint(363, 5));
  // Day cells are 52 pixels wide, so 52 is the first pixel of the second day and 363 the last of
  // the seventh.
  QTest::mouseClick(days, Qt::LeftButton, {}, QPoint(52, 5));
  EXPECT_EQ(settings_.days, (std::array<bool, 7>{false, true, false, false, false, false, true}));

  window().close();
  // Closing writes the choices, -1 for set and 0 for unset. Names count from 1, so Hour24 is index
  // 23.
  EXPECT_EQ(platform::getProfileString(paths_.settingsFile(), "Hours", "Hour24"), "-1");
  EXPECT_EQ(platform::getProfileString(paths_.settingsFile(), "Hours", "Hour2"), "0");
  EXPECT_EQ(platform::getProfileString(paths_.settingsFile(), "Days", "Day2"), "-1");
}

// A delivery is followed through the title: the text after the hyphen is passed on while there is
// a count, and a title without one ends it. The same button starts a delivery or, while it shows
// Stop, aborts it.
TEST_F(TressTest, DeliverThenFollowThenStop) {
  store_.addEntry(0, "A", "http://a");
  store_.addEntry(0, "B", "http://b/");
  store_.addEntry(0, "C", "http://c/");
  ASSERT_TRUE(store_.save(paths_.settingsFile()));
  showActive();
  list(0)->clearSelection();
  list(0)->item(0)->setSelected(true);
  // Entries 1 and 3 are selected, so B between them must appear in no command.
  list(0)->item(2)->setSelected(true);
  EXPECT_FALSE(find("FrameEdit")->isVisible()) << "the editor shows only for one entry";
  const std::string sub = " -bn -h proxycache=pc_subscribe&pc_package=";
  const std::string del = " -bn -h proxycache=pc_deliver&pc_package=";
  const std::string page = "http%3a%2f%2fcorvia.local%2fuser%2f";

  link_.titles = {"V - 3 to go", "V - 1 to go *", "V"};
  QTest::mouseClick(find("ImageDeliver"), Qt::LeftButton);
  EXPECT_TRUE(window().showsStop());
  EXPECT_EQ(player_.played, (std::vector<std::string>{paths_.soundFile()}));
  // Subscribe comes before deliver for each entry, and an entry is finished before the next
  // begins.
  EXPECT_EQ(launcher_.started,
            (std::vector<std::string>{sub + page + "1.htm", del + page + "1.htm",
                                      sub + page + "3.htm", del + page + "3.htm"}));
  EXPECT_EQ(test::readFileBytes(paths_.userDir() + "/1.htm"),
            "<cachesite name=1>\r\n    <cacheitem href=http://a/>\r\n</cachesite>\r\n");
  saveScreenshot("main-window-delivering");
  followToTheEnd();
  // One "Downloading..." for each of the two entries, then the two counts. The last title has no
  // count and adds no text.
  EXPECT_EQ(progress_.texts, (std::vector<std::string>{"Downloading...", "Downloading...",
                                                       " 3 to go", " 1 to go *"}));
  EXPECT_EQ(progress_.shown, 1);
  EXPECT_FALSE(window().showsStop()) << "the end of the delivery ends the Stop picture";

  launcher_.started.clear();
  window().setDeliverButtonStop(true);  // the controller saw a delivery running
  QTest::mouseClick(find("ImageDeliver"), Qt::LeftButton);
  EXPECT_EQ(launcher_.started,
            (std::vector<std::string>{" -bn -h proxycache=pc_abort&pc_package=alldeliveries"}));
  EXPECT_EQ(progress_.texts.back(), "Aborting Download");
  EXPECT_FALSE(window().showsStop());

  // Without a delivery running, following ends at its first look.
  progress_.texts.clear();
  // The two entries are still selected, hence two messages again; the empty text then clears the
  // progress line.
  link_.titles = {std::nullopt};
  window().deliver(0, "");
  followToTheEnd();
  EXPECT_EQ(progress_.texts, (std::vector<std::string>{"Downloading...", "Downloading...", ""}));
}

TEST_F(TressTest, DeleteKeyRemovesTheSelectedEntriesAndTheirPages) {
  store_.addEntry(0, "A", "http://a/");
  store_.addEntry(0, "B", "http://b/");
  ASSERT_TRUE(store_.save(paths_.settingsFile()));
  // B has id 2, so this is the page that deleting B must remove along with its subscription.
  test::writeFileBytes(paths_.userDir() + "/2.htm", "page");
  showActive();
  list(0)->setCurrentRow(1);
  list(0)->setFocus();
  QTest::keyClick(list(0), Qt::Key_Delete);
  EXPECT_EQ(store_.entries(0), (std::vector<Entry>{{"A", "http://a/", "1"}}));
  EXPECT_EQ(launcher_.started,
            (std::vector<std::string>{
                " -bn -h "
                "proxycache=pc_unsubscribe&pc_package=http%3a%2f%2fcorvia.local%2fuser%2f2.htm"}));
  EXPECT_FALSE(platform::pathExists(paths_.userDir() + "/2.htm"));
  // The selection passes to the remaining entry, so a second Delete works without choosing it
  // first.
  EXPECT_TRUE(list(0)->item(0)->isSelected());
  EXPECT_TRUE(find("FrameEdit")->isVisible());
  QTest::keyClick(list(0), Qt::Key_Delete);
  EXPECT_EQ(list(0)->count(), 0);
  EXPECT_FALSE(find("FrameEdit")->isVisible()) << "deleting the last entry hides the editor";
  EXPECT_FALSE(find("ImageDeliver")->isEnabled());

  // Insert adds an entry to an empty list too.
  QTest::keyClick(list(0), Qt::Key_Insert);
  EXPECT_EQ(store_.entries(0).size(), 1u);
}

TEST_F(TressTest, OpenUrlOpensOnlyWebSites) {
  showActive();
  QTest::mouseClick(find("ImageNew"), Qt::LeftButton);
  auto* url = find<QLineEdit>("TextUrl");
  // Only http and https open, in any letter case. Blanks around the address are dropped, the rest
  // is passed on as typed.
  for (const char* text : {"file:///etc/passwd", "javascript://x", "  HTTPS://h.example/a  ",
                           "mailto:x@y", "http://h.example/"}) {
    url->setText(text);
    QTest::mouseClick(find("ImageURL"), Qt::LeftButton);
  }
  EXPECT_EQ(opened_, (std::vector<std::string>{"HTTPS://h.example/a", "http://h.example/"}));

  QTest::mouseClick(find("ImageHelp"), Qt::LeftButton);
  EXPECT_EQ(messages_, (std::vector<std::string>{"Unable to activate help"}));
  // The help page is looked for at each click: the first click found none and gave the message,
  // the next one opens it.
  test::writeFileBytes(paths_.programDir + "/Download.htm", "<html></html>");
  QTest::mouseClick(find("ImageHelp"), Qt::LeftButton);
  EXPECT_EQ(opened_.back(), paths_.programDir + "/Download.htm");
}

// Closing saves and hides the window but does not destroy it, so the same object can be loaded and
// shown again.
TEST_F(TressTest, ClosingSavesTheListsAndLoadingShowsThemAgain) {
  showActive();
  window().dropUrl(1, "http://kept.example/");
  window().widget().move(10, 20);
  find<QLineEdit>("TextTime")->setText("7:30 pm");
  window().close();
  EXPECT_FALSE(window().isLoaded());
  EXPECT_FALSE(window().widget().isVisible());
  // A second store reads the file, so the comparison shows what was written and not what is in
  // memory.
  EntryStore reread;
  reread.load(paths_.settingsFile());
  EXPECT_EQ(reread.entries(1), store_.entries(1));
  EXPECT_EQ(platform::getProfileString(paths_.settingsFile(), "Options", "Time"), "7:30 pm");
  EXPECT_EQ(platform::getProfileString(paths_.settingsFile(), "Options", "PositionX"), "10");

  window().load();
  EXPECT_TRUE(window().isLoaded());
  EXPECT_FALSE(window().widget().isVisible()) << "loaded, not shown";
  // One entry, not two: loading fills the list afresh instead of adding to what it held.
  EXPECT_EQ(list(1)->count(), 1);

  window().show();
  window().widget().showMinimized();
  window().show();
  EXPECT_FALSE(window().widget().isMinimized()) << "shown again as it was";
}

TEST_F(TressTest, TheDailyTimeStartsOneFollowADay) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  // Months count from 0, so 11 is December; the time is 9:00 on 19 December 2026.
  local.tm_mon = 11;
  local.tm_mday = 19;
  local.tm_hour = 9;
  local.tm_isdst = -1;
  now_ = Clock::from_time_t(std::mktime(&local));
  // The last update was yesterday, so today's is still due. The stored time of 11:00 lies ahead,
  // so loading does not start a follow by itself. Both are written before window() first reads the
  // file.
  ASSERT_TRUE(
      platform::writeProfileString(paths_.settingsFile(), "Options", "Last Update", "Dec 18, 26"));
  ASSERT_TRUE(platform::writeProfileString(paths_.settingsFile(), "Options", "Time", "11:00 am"));
  window().load();

  struct Case {
    const char* name;
    const char* time;
    bool follows;
  };

  // The order of the cases matters. At 9:00 the time 10:00 is still to come and 8:00 has passed;
  // the third case records today as the last update, which is why the same time does nothing in
  // the fourth.
  const Case cases[] = {
      {"a time later today", "10:00 am", false},
      {"unreadable", "soon", false},
      {"a time passed today", "8:00 am", true},
      {"once a day", "8:00 am", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    find<QLineEdit>("TextTime")->setText(c.time);
    window().tick();
    EXPECT_EQ(window().following(), c.follows);
    if (window().following()) {
      // Having no title ends the follow at its first look, so the next case starts without one
      // running.
      link_.titles = {std::nullopt};
      followToTheEnd();
    }
  }
  EXPECT_TRUE(launcher_.started.empty()) << "the daily time only follows";
  EXPECT_EQ(settings_.lastUpdate, "Dec 19, 26");
}

TEST_F(TressTest, ScreenshotsForAPerson) {
  window().show();
  saveScreenshot("main-window-empty");
  for (const char* url :
       {"http://news.example/", "http://weather.example/today", "https://docs.example/manual/"}) {
    window().dropUrl(0, url);
  }
  window().dropUrl(1, "http://daily.example/");
  // Indices count from 0, so these are Hour8 and Hour20. They show in the last picture, where the
  // drop into list 1 has brought up the Daily tab.
  settings_.hours[7] = settings_.hours[19] = true;
  window().dropUrl(0, "http://selected.example/");
  const std::string path = saveScreenshot("main-window-entries");
  EXPECT_EQ(QImage(QString::fromStdString(path)).size(), QSize(Tress::kWidth, Tress::kHeight));
  window().dropUrl(1, "http://evening.example/");
  saveScreenshot("main-window-daily");
}

}  // namespace
}  // namespace corvia
