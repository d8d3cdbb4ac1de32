// Windows, boxes and the bridge between the event core and Qt's loop, on the offscreen
// platform.
#include "platform/window/QtUi.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/EventLoop.h"
#include "platform/Window.h"
#include "platform/window/QtWindowAccess.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/window/WindowSnapshot.h"

namespace platform {
namespace {

// One call of the window procedure, with its arguments in the order they arrive.
struct Received {
  uint32_t message;
  uint32_t wParam;
  int32_t lParam;
};

// Windows from makeWindow() write to received_ and call onPaint_ through a captured this, so they
// must not outlive the fixture; the tests keep them in locals. ui_ points to a shared object that
// the fixture does not own.
class QtUiTest : public corvia::test::LoopTest {
 protected:
  void SetUp() override { ui_ = &corvia::test::sharedQtUi(); }

  void TearDown() override {
    // Closes what a failing test may have left open.
    while (QWidget* modal = QApplication::activeModalWidget()) {
      // Boxes can be stacked, so the active one is looked up again after each close. One left open
      // would block input to the windows of the next test.
      modal->close();
    }
  }

  // The message is noted first and then painted or passed to defaultProc. That fallback is needed:
  // it turns WM_CLOSE into WM_DESTROY, so a handler that answered 0 to everything would never let
  // the window go.
  std::unique_ptr<Window> makeWindow(Menu menu = {}, std::vector<Accelerator> keys = {}) {
    WindowDescription description;
    description.className = "TestCls";
    description.title = "Test";
    description.menu = std::move(menu);
    description.accelerators = std::move(keys);
    return ui_->createWindow(description, [this](Window& w, uint32_t m, uint32_t wp, int32_t lp) {
      received_.push_back(Received{m, wp, lp});
      // beginPaint() gives a painter only during WM_PAINT and null otherwise, so it is
      // dereferenced in this branch alone.
      if (m == kWmPaint && onPaint_) {
        onPaint_(*w.beginPaint());
        return intptr_t{0};
      }
      return w.defaultProc(m, wp, lp);
    });
  }

  // Returns copies in order of arrival, which stay valid while received_ grows.
  std::vector<Received> receivedOf(uint32_t message) const {
    std::vector<Received> out;
    for (const Received& r : received_) {
      if (r.message == message) {
        out.push_back(r);
      }
    }
    return out;
  }

  Ui* ui_ = nullptr;
  std::vector<Received> received_;
  std::function<void(Painter&)> onPaint_;
};

// Command 0 stands for entries without a command of their own. The position on the bar, 0 for File
// and 1 for Options, is the first argument of checkMenuItem and enableMenuItem.
Menu sampleMenu() {
  return Menu{
      {"&File", 0, {{"&Run\tF5", 100, {}}, {"E&xit", 101, {}}}},
      {"&Options", 0, {{"&Browser", 0, {{"One", 200, {}}, {"Two", 201, {}}}}, {"", 0, {}}}},
  };
}

TEST_F(QtUiTest, MenuItemsAreAddressedByCommandInsideTheirSubmenu) {
  auto w = makeWindow(sampleMenu());
  QMenuBar* bar = qtFrameWidget(*w)->menuBar();
  ASSERT_EQ(bar->actions().size(), 2);
  EXPECT_EQ(bar->actions()[0]->text().toStdString(), "&File");
  EXPECT_EQ(bar->actions()[0]->menu()->actions()[0]->text().toStdString(), "&Run\tF5");

  // Position 1 is Options, and the search goes down through Browser to 201. Position 0 does not
  // contain that command and position 7 does not exist, so both calls below return false.
  EXPECT_TRUE(w->checkMenuItem(1, 201, true));  // nested submenu
  EXPECT_TRUE(w->menuItemState(201)->checked);
  EXPECT_FALSE(w->checkMenuItem(0, 201, true));  // not in that submenu
  EXPECT_FALSE(w->checkMenuItem(7, 100, true));
  EXPECT_TRUE(w->enableMenuItem(0, 101, false));
  EXPECT_FALSE(w->menuItemState(101)->enabled);
  // An unknown command gives an empty optional, which is not the same as an unchecked item.
  EXPECT_FALSE(w->menuItemState(999).has_value());

  // A click sends the command and leaves the check as the program set it; only a checked
  // item shows a check box.
  QMenu* browser = bar->actions()[1]->menu()->actions()[0]->menu();
  QAction* one = browser->actions()[0];
  QAction* two = browser->actions()[1];
  // Qt flips a checkable action when it is triggered. Item 201 was checked above and would lose
  // its check here if the window did not restore it.
  one->trigger();
  two->trigger();
  ASSERT_EQ(receivedOf(kWmCommand).size(), 2u);
  EXPECT_EQ(receivedOf(kWmCommand)[0].wParam, 200u);
  EXPECT_EQ(receivedOf(kWmCommand)[1].wParam, 201u);
  EXPECT_FALSE(one->isCheckable());
  EXPECT_FALSE(one->isChecked());
  EXPECT_TRUE(two->isCheckable());
  EXPECT_TRUE(two->isChecked());
  EXPECT_TRUE(w->checkMenuItem(1, 201, false));
  EXPECT_FALSE(two->isCheckable());
}

TEST_F(QtUiTest, AcceleratorKeySendsItsCommand) {
  auto w = makeWindow(sampleMenu(), {{kVkF5, 100}});
  w->show(kSwShowNormal);
  QWidget* frame = qtFrameWidget(*w);
  frame->activateWindow();
  // Shortcuts work only in the active window, so the key is sent after activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  QTest::keyClick(frame, Qt::Key_F5);
  ASSERT_EQ(receivedOf(kWmCommand).size(), 1u);
  // The command is in the low 16 bits; Win32 uses the upper half of this wParam for a notification
  // code, so it is masked off.
  EXPECT_EQ(receivedOf(kWmCommand)[0].wParam & 0xFFFFu, 100u);
  QTest::keyClick(frame, Qt::Key_F6);
  EXPECT_EQ(receivedOf(kWmCommand).size(), 1u);
}

TEST_F(QtUiTest, ClicksArriveInClientCoordinates) {
  auto w = makeWindow(sampleMenu());
  // This is the size of the area without the menu bar, and it must still be 120 by 80 after the
  // window is shown.
  w->setClientSize(Size{120, 80});
  w->show(kSwShowNormal);
  QTest::mouseClick(qtClientWidget(*w), Qt::LeftButton, Qt::NoModifier, QPoint(17, 3));
  QTest::mouseClick(qtClientWidget(*w), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  auto clicks = receivedOf(kWmLButtonUp);
  ASSERT_EQ(clicks.size(), 1u);
  // x is in the low 16 bits and y in the high ones: (17, 3) arrives as 3 * 65536 + 17 = 196625.
  // The right click sends no kWmLButtonUp, so there is one entry.
  EXPECT_EQ(clicks[0].lParam & 0xFFFF, 17);
  EXPECT_EQ(clicks[0].lParam >> 16, 3);
  EXPECT_EQ(w->clientSize(), (Size{120, 80}));
}

TEST_F(QtUiTest, TimersAndPostsReachTheProcedureUntilTheWindowIsDestroyed) {
  auto w = makeWindow();
  w->setTimer(1, 30);
  EventLoop& loop = EventLoop::instance();
  // The clock moves only when told to, so exactly one period of 30 ms passes.
  loop.advanceClock(30);
  loop.runUntilIdle();
  ASSERT_EQ(receivedOf(kWmTimer).size(), 1u);
  EXPECT_EQ(receivedOf(kWmTimer)[0].wParam, 1u);
  EXPECT_TRUE(loop.post(w->handle(), 0x7FFF, 5, 6));
  loop.runUntilIdle();
  EXPECT_EQ(receivedOf(0x7FFF).size(), 1u);

  // Closing it: WM_CLOSE, by default WM_DESTROY, and then nothing more arrives.
  qtFrameWidget(*w)->close();
  EXPECT_EQ(receivedOf(kWmClose).size(), 1u);
  EXPECT_EQ(receivedOf(kWmDestroy).size(), 1u);
  EXPECT_TRUE(w->destroyed());
  // Two more periods pass without a tick, because the timer ended with the window. The Window
  // object still exists and can answer destroyed().
  loop.advanceClock(60);
  loop.runUntilIdle();
  EXPECT_EQ(receivedOf(kWmTimer).size(), 1u);
}

// A box opened inside a message keeps the event core running: timer ticks and socket
// events arrive while it is open, and the end of the program ends the box's loop too.
TEST_F(QtUiTest, ModalBoxKeepsTimersAndSocketsRunningAndQuitEndsIt) {
  EventLoop::reset(false);  // Qt's nested loop waits on the real clock
  // Fetched after the reset and before the window, target, timer and socket below are attached to
  // it.
  EventLoop& loop = EventLoop::instance();
  int fds[2];
  // SOCK_NONBLOCK is what ends the reading loop below: on a drained socket read() returns -1
  // instead of waiting.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  int ticks = 0;
  int socketEvents = 0;
  int boxAnswer = -1;
  bool boxReturned = false;
  auto w = makeWindow();
  // target is captured by reference because it has no value yet while the lambda is being built;
  // it is read only when a message arrives.
  Handle target = loop.registerTarget([&](uint32_t message, uint32_t, int32_t) {
    if (message == kWmUser) {
      // Has to come before messageBox(), which does not return until the box ends. The ticks then
      // enter this same handler again from the box's loop.
      loop.setTimer(target, 1, 1);
      boxAnswer = ui_->messageBox(w.get(), "Waiting", "Test", kMbOk | kMbIconExclamation);
      boxReturned = true;
    } else if (message == kWmTimer) {
      ++ticks;
      if (ticks == 2) {
        char c = 'x';
        // One byte makes fds[0] readable while the box is open, so socketEvents, which counts
        // bytes, must end at 1.
        EXPECT_EQ(write(fds[1], &c, 1), 1);
      }
      // Both conditions together show that timers and sockets ran during the box. quit(7) ends the
      // box, which answers kIdCancel, as well as run(), which returns 7.
      if (ticks >= 5 && socketEvents > 0) {
        loop.quit(7);
      }
    }
    return intptr_t{0};
  });
  loop.watchFd(fds[0], 1 /* EPOLLIN */, [&](uint32_t) {
    char c = 0;
    while (read(fds[0], &c, 1) == 1) {
      ++socketEvents;
    }
  });
  QTimer guard;  // ends a hanging test instead of blocking the run
  guard.setSingleShot(true);
  // Code 99 fails the comparison with 7, so a timeout is not taken for the regular end.
  QObject::connect(&guard, &QTimer::timeout, [&] { loop.quit(99); });
  guard.start(20000);
  loop.post(target, kWmUser, 0, 0);
  int code = ui_->run();
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(boxReturned);
  EXPECT_EQ(boxAnswer, kIdCancel);
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(socketEvents, 1);
  // Watching stops before close(), since the system may reuse the number of a closed descriptor.
  loop.unwatchFd(fds[0]);
  close(fds[0]);
  close(fds[1]);
}

// With the main window hidden, closing a box leaves the program running.
TEST_F(QtUiTest, ClosingABoxWhileTheWindowIsHiddenDoesNotEndTheProgram) {
  EventLoop::reset(false);
  EventLoop& loop = EventLoop::instance();
  auto w = makeWindow();
  // By default Qt quits when the last visible window closes. With the owner hidden, the box is
  // that window, and closing it could end run() early.
  w->show(kSwHide);
  int ticks = 0;
  bool boxClosed = false;
  Handle target = loop.registerTarget([&](uint32_t message, uint32_t, int32_t) {
    if (message == kWmUser) {
      // Scheduled first because messageBox() blocks; it fires in the box's own loop, where the box
      // is the active modal widget.
      QTimer::singleShot(1, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
          box->close();
        }
      });
      ui_->messageBox(w.get(), "Hidden owner", "Test", kMbOk);
      boxClosed = true;
      // The timer starts only once the box is gone, so three ticks show that the loop outlived it.
      loop.setTimer(target, 1, 1);
    } else if (message == kWmTimer && ++ticks == 3) {
      loop.quit(3);
    }
    return intptr_t{0};
  });
  loop.post(target, kWmUser, 0, 0);
  EXPECT_EQ(ui_->run(), 3);
  EXPECT_TRUE(boxClosed);
  EXPECT_EQ(ticks, 3);
}

// The open box is what the front end asks delivery about: its title while it is open, none
// before or after, and a raise request reaches it.
TEST_F(QtUiTest, ModalTitleNamesTheOpenBoxOnly) {
  EventLoop::reset(false);
  auto w = makeWindow();
  EXPECT_EQ(ui_->modalTitle(), "");
  ui_->raiseModal();  // nothing open: nothing happens
  std::string seen;
  // Runs while messageBox() below is blocking, so seen is still in scope. The title is read before
  // the box closes, as it is empty afterwards.
  QTimer::singleShot(1, [this, &seen] {
    seen = ui_->modalTitle();
    ui_->raiseModal();
    if (QWidget* box = QApplication::activeModalWidget()) {
      box->close();
    }
  });
  ui_->messageBox(w.get(), "Pick one", "Choose Your Internet Explorer", kMbOk);
  EXPECT_EQ(seen, "Choose Your Internet Explorer");
  EXPECT_EQ(ui_->modalTitle(), "");
}

// The About box shows its non-empty texts, centred over its owner, and ends with OK.
TEST_F(QtUiTest, AboutBoxShowsItsTextsCentredOverItsOwner) {
  auto w = makeWindow();
  w->setClientSize(Size{300, 200});
  w->move(Point{100, 80});
  w->show(kSwShowNormal);
  // The last text is empty and must not produce a label, which leaves four labels besides the
  // title.
  AboutInfo info{"About Test", "Test Agent", "Version 1.2.3", "Copyright", "Corvia", ""};
  std::vector<std::string> labels;
  std::string title;
  QRect box;
  // A delay of 0 runs this on an early turn of the dialog's loop. Texts and position are copied
  // out before the click that ends the dialog.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle().toStdString();
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      labels.push_back(label->text().toStdString());
    }
    box = QRect(dialog->pos(), dialog->size());
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  EXPECT_EQ(ui_->aboutBox(w.get(), info), kIdOk);
  EXPECT_EQ(title, "About Test");
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Test Agent", "Version 1.2.3", "Copyright", "Corvia"}));
  QRect owner = qtFrameWidget(*w)->frameGeometry();
  // Centred on the outer frame. An owner at x 100 that is 300 wide, with a box 200 wide, gives 100
  // + (300 - 200) / 2 = 150.
  EXPECT_EQ(box.x(), owner.x() + (owner.width() - box.width()) / 2);
  EXPECT_EQ(box.y(), owner.y() + (owner.height() - box.height()) / 2);
}

// The open-file dialog opens on the given directory, file, filter and title, and returns the
// chosen file; cancelling returns nothing.
TEST_F(QtUiTest, FileDialogOpensOnTheGivenFileAndReturnsTheChoice) {
  corvia::test::TempDir dir;
  const std::string file = dir.path() + "/iexplore.exe";
  // Creates an empty file, since accepting the dialog checks the chosen file.
  std::fclose(std::fopen(file.c_str(), "w"));
  FileChooser chooser;
  chooser.title = "Choose Your Internet Explorer";
  chooser.filters = {
      {"All Browsers", "*"}, {"Netscape", "netscape.exe"}, {"Internet Explorer", "iexplore.exe"}};
  // Counted from 0, so 2 selects the third filter.
  chooser.filterIndex = 2;
  chooser.directory = dir.path();
  chooser.fileName = "iexplore.exe";
  // Browsing elsewhere must not change the working directory, or relative paths in the program
  // would point to other files.
  const std::string before = std::filesystem::current_path().string();
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "cancelled");
    std::string title;
    std::string filter;
    std::string directory;
    QTimer::singleShot(0, [&] {
      // The cast gives null if the active box is some other kind of dialog.
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle().toStdString();
      filter = dialog->selectedNameFilter().toStdString();
      directory = dialog->directory().absolutePath().toStdString();
      QDialog* box = dialog;  // accept is public on QDialog and checks the file
      if (accept) {
        box->accept();
      } else {
        box->reject();
      }
    });
    std::optional<std::string> chosen = ui_->chooseFile(nullptr, chooser);
    EXPECT_EQ(title, "Choose Your Internet Explorer");
    EXPECT_EQ(filter, "Internet Explorer (iexplore.exe)");
    EXPECT_EQ(directory, dir.path());
    if (accept) {
      ASSERT_TRUE(chosen.has_value());
      EXPECT_EQ(*chosen, file);
    } else {
      EXPECT_FALSE(chosen.has_value());
    }
  }
  EXPECT_EQ(std::filesystem::current_path().string(), before);
}

TEST_F(QtUiTest, StartupPictureIsShownUntilItIsClosed) {
  corvia::test::TempDir dir;
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::blue);
  std::string path = dir.path() + "/picture.png";
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  // Counts visible top-level labels whose pixmap is 40 by 20, the size of the image made above, so
  // other labels do not matter.
  auto shownPictures = [] {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* label = qobject_cast<QLabel*>(widget);
      if (label != nullptr && label->isVisible() && label->pixmap().size() == QSize(40, 20)) {
        ++count;
      }
    }
    return count;
  };
  // A missing file shows nothing and does not keep the next call from working.
  ui_->showStartupPicture(dir.path() + "/missing.png");
  EXPECT_EQ(shownPictures(), 0);
  ui_->showStartupPicture(path);
  EXPECT_EQ(shownPictures(), 1);
  ui_->closeStartupPicture();
  EXPECT_EQ(shownPictures(), 0);
}

TEST_F(QtUiTest, PainterShapesExcludeTheirEndPoints) {
  auto w = makeWindow();
  w->setClientSize(Size{60, 40});
  const int x = 20;
  const int y = 10;
  // Set before show(), because without it WM_PAINT goes to the default handling and nothing is
  // drawn.
  onPaint_ = [&](Painter& p) {
    // With x 20 and y 10 this runs from (15, 9) to (26, 20). Right and bottom are excluded, so the
    // last dark corner is (25, 19).
    p.drawRectangle(Rect{x - 5, y - 1, x + 6, y + 10});
    // Goes from x 17 to 24 at y 14 without its end point, so 23 is the last dark pixel. The
    // vertical line likewise ends at y 11.
    p.drawLine(x - 3, y + 4, x + 4, y + 4);
    p.drawLine(40, 5, 40, 12);
  };
  w->show(kSwShowNormal);
  QImage image = corvia::test::clientImage(*w);
  ASSERT_FALSE(image.isNull());
  using corvia::test::isDark;
  EXPECT_TRUE(isDark(image, x - 5, y - 1));
  EXPECT_TRUE(isDark(image, x + 5, y + 9));
  EXPECT_FALSE(isDark(image, x + 6, y + 9));
  EXPECT_FALSE(isDark(image, x + 5, y + 10));
  EXPECT_FALSE(isDark(image, x - 4, y));  // not filled
  EXPECT_TRUE(isDark(image, x + 3, y + 4));
  EXPECT_FALSE(isDark(image, x + 4, y + 4));
  EXPECT_TRUE(isDark(image, 40, 11));
  EXPECT_FALSE(isDark(image, 40, 12));
  EXPECT_EQ(w->beginPaint(), nullptr);  // only during WM_PAINT
}

TEST_F(QtUiTest, MeasurerGivesTheFontsMetrics) {
  auto w = makeWindow();
  const TextMeasurer& m = w->measurer();
  // Sizes depend on the installed font, so only their relations are tested; external leading may
  // be 0.
  EXPECT_GT(m.textHeight(), 0);
  EXPECT_GT(m.averageCharWidth(), 0);
  EXPECT_GE(m.externalLeading(), 0);
  EXPECT_GT(m.textWidth("MMMM"), m.textWidth("M"));
  EXPECT_EQ(m.textWidth(""), 0);
  EXPECT_GT(m.logicalDpiX(), 0);
}

TEST_F(QtUiTest, PlacementFollowsMovesAndShowState) {
  auto w = makeWindow();
  w->setClientSize(Size{100, 50});
  // Moved before it is shown: placement() must report this position unchanged afterwards.
  w->move(Point{30, 40});
  w->show(kSwShowNormal);
  WindowPlacement p = w->placement();
  EXPECT_EQ(p.showCmd, kSwShowNormal);
  EXPECT_EQ(p.normalPosition.left, 30);
  EXPECT_EQ(p.normalPosition.top, 40);
  Rect work = ui_->workArea();
  EXPECT_GT(work.width(), 0);
  EXPECT_GT(work.height(), 0);
}

TEST_F(QtUiTest, WindowImageIsSavedAsPng) {
  corvia::test::TempDir dir;
  auto w = makeWindow(sampleMenu());
  w->setClientSize(Size{80, 30});
  w->show(kSwShowNormal);
  std::string path = dir.path() + "/w.png";
  ASSERT_TRUE(saveWindowImage(*w, path));
  QImage image(QString::fromStdString(path));
  EXPECT_FALSE(image.isNull());
  // The picture covers the whole frame, so the menu bar can add rows to the 30 of the client area.
  EXPECT_EQ(image.width(), qtFrameWidget(*w)->width());
  EXPECT_GE(image.height(), 30);
}

TEST_F(QtUiTest, NumbersAreFormattedInTheCLocaleOnceTheUiExists) {
  char text[16];
  // On Unix QApplication adopts the locale of the environment, and one with a decimal comma would
  // give "1,5". SetUp() has already fetched the Ui, so this sees the state after that.
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  EXPECT_STREQ(text, "1.5");
}

// Offscreen without a display; with one, its platform first and offscreen as the fallback.
TEST(QtPlatformTest, OffscreenWithoutADisplayAndAfterANamedOne) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* asked;     // QT_QPA_PLATFORM before, or null
    const char* expected;  // QT_QPA_PLATFORM afterwards, or null
  };

  // An empty variable counts as unset. Qt tries the names from left to right, so with both
  // displays present Wayland comes before xcb, and offscreen is the last resort. A platform
  // already asked for is left alone.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "offscreen"},
      {"", "", nullptr, "offscreen"},
      {":0", nullptr, nullptr, "xcb;offscreen"},
      {nullptr, "wayland-0", nullptr, "wayland;offscreen"},
      {":0", "wayland-0", nullptr, "wayland;xcb;offscreen"},
      {":0", nullptr, "xcb", "xcb"},
  };
  // The environment is put back afterwards, so that tests after this one in the same
  // process (the run under Xvfb) still find their display.
  auto save = [](const char* name) -> std::optional<std::string> {
    // Copied into a string because later setenv calls may invalidate the pointer. An empty
    // optional keeps "not set" apart from "set to nothing".
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  auto restore = [](const char* name, const std::optional<std::string>& value) {
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  };
  std::optional<std::string> platform = save("QT_QPA_PLATFORM");
  std::optional<std::string> display = save("DISPLAY");
  std::optional<std::string> wayland = save("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.display != nullptr ? c.display : "(no DISPLAY)") + " " +
                 (c.asked != nullptr ? c.asked : "(none asked)"));
    // Null entries are removed explicitly, or a value from the row before, such as the one
    // chooseQtPlatform() itself wrote, would carry over.
    c.asked != nullptr ? setenv("QT_QPA_PLATFORM", c.asked, 1) : unsetenv("QT_QPA_PLATFORM");
    c.display != nullptr ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
    c.wayland != nullptr ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
    chooseQtPlatform();
    const char* now = std::getenv("QT_QPA_PLATFORM");
    if (c.expected == nullptr) {
      EXPECT_EQ(now, nullptr);
    } else {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, c.expected);
    }
  }
  restore("QT_QPA_PLATFORM", platform);
  restore("DISPLAY", display);
  restore("WAYLAND_DISPLAY", wayland);
}

}  // namespace
}  // namespace platform
