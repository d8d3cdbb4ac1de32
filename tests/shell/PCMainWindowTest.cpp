// The main window on Qt's offscreen platform, with a client that records what the window
// asks of the application and a Ui whose boxes answer at once.
#include "shell/PCMainWindow.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

#include "browsers/XExplorerBrowser.h"
#include "browsers/XNetscapeBrowser.h"
#include "platform/EventLoop.h"
#include "platform/window/QtWindowAccess.h"
#include "shell/PCApplication.h"
#include "shell/PCMonitorLayout.h"
#include "shell/PCVersion.h"
#include "shell/ShellEvents.h"
#include "tests/support/FixedMeasurer.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/window/RecordingUi.h"
#include "tests/support/window/WindowSnapshot.h"

namespace corvia {
namespace {

using platform::EventLoop;
using platform::Point;
using platform::Rect;
using platform::Size;

// Takes the application's place behind the window: it counts or stores every request and decides
// the timer period through its state field.
class RecordingClient : public PCMainWindowClient {
 public:
  void paintMonitor(platform::Window&) override { ++paints; }

  // The time comes from the event loop's clock, which the tests advance by hand, so tick distances
  // can be compared exactly.
  void tick() override { tickTimes.push_back(EventLoop::instance().nowMs()); }

  int sessionState() const override { return state; }

  void onCommand(uint32_t id) override { commands.push_back(id); }

  void storePlacement(int32_t left, int32_t top, int32_t showCmd) override {
    placements.push_back({left, top, showCmd});
  }

  void endSession() override { ++sessionEnds; }

  // State 8 selects the short timer period of 30 ms unless a test changes it.
  int state = 8;
  int paints = 0;
  int sessionEnds = 0;
  std::vector<uint64_t> tickTimes;
  std::vector<uint32_t> commands;
  std::vector<std::vector<int32_t>> placements;
};

class PCMainWindowTest : public test::LoopTest {
 protected:
  void SetUp() override {
    // The recording Ui wraps the shared Qt one: windows are real, while message boxes, the about
    // box and opened files are recorded.
    ui_ = std::make_unique<test::RecordingUi>(test::sharedQtUi());
    main_ = std::make_unique<PCMainWindow>(*ui_, "VelkoCls", "Velko", dir_.path());
    main_->setClient(&client_);
  }

  void TearDown() override {
    // The window goes first because it was built with a reference to the Ui.
    main_.reset();
    ui_.reset();
  }

  void click(int x, int y) {
    // The click goes to the client widget, so the coordinates are client coordinates and match
    // those of the monitor layout.
    QTest::mouseClick(platform::qtClientWidget(main_->window()), Qt::LeftButton, Qt::NoModifier,
                      QPoint(x, y));
  }

  test::TempDir dir_;
  std::unique_ptr<test::RecordingUi> ui_;
  RecordingClient client_;
  std::unique_ptr<PCMainWindow> main_;
};

// The menu bar as (path, text, id) lines, walked through Qt's own widgets.
void collectMenu(QMenu* menu, const std::string& path, std::vector<std::string>& out) {
  // Submenus are followed recursively, with their text added to the path. The command ids are left
  // out of these lines, which is why the caller strips them from its expected texts.
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      out.push_back(path + "|-");
    } else if (a->menu() != nullptr) {
      collectMenu(a->menu(), path + "|" + a->text().toStdString(), out);
    } else {
      out.push_back(path + "|" + a->text().toStdString());
    }
  }
}

// The menu as the window is built from it, as (path, text, id) lines.
void collectMenu(const platform::Menu& items,
                 const std::string& path,
                 std::vector<std::string>& out) {
  for (const platform::MenuItem& item : items) {
    std::string line = path.empty() ? item.text : path + "|" + item.text;
    // Children are tested before the id, so that a submenu is not taken for a separator if its id
    // is 0.
    if (!item.items.empty()) {
      collectMenu(item.items, line, out);
    } else if (item.id == 0) {
      out.push_back(path + "|-");
    } else {
      out.push_back(line + "=" + std::to_string(item.id));
    }
  }
}

TEST_F(PCMainWindowTest, MenuHasItsItemsInOrder) {
  const std::vector<std::string> expected = {
      "&File|&Run Velko in Browser\tF5=40026",
      "&File|E&xit=40007",
      "&Options|&Browser|Microsoft Internet Explorer=40022",
      "&Options|&Browser|Netscape Navigator=40019",
      "&Options|&Run Velko in Browser on Startup=40027",
      "&Help|&Contents=40014",
      "&Help|&Search for Help On...=40015",
      "&Help|&How to Use Help=40016",
      "&Help|-",
      "&Help|&About Velko...=40017",
  };
  std::vector<std::string> built;
  collectMenu(mainMenu(), "", built);
  EXPECT_EQ(built, expected);

  // The window shows the same texts.
  std::vector<std::string> lines;
  for (QAction* top : platform::qtFrameWidget(main_->window())->menuBar()->actions()) {
    collectMenu(top->menu(), top->text().toStdString(), lines);
  }
  std::vector<std::string> texts;
  for (const std::string& line : expected) {
    // "&File|E&xit=40007" becomes "&File|E&xit". A separator line has no "=", so find returns npos
    // and substr keeps the whole line.
    texts.push_back(line.substr(0, line.find('=')));
  }
  EXPECT_EQ(lines, texts);
  EXPECT_EQ(main_->window().title(), "Velko Agent - Starting Up");

  // Each command id sits in its submenu.
  struct Item {
    int submenu;
    uint32_t id;
  };

  // The numbers 0, 1 and 2 stand for File, Options and Help. The two browser items lie one level
  // deeper but are still reached through Options.
  for (Item item : {Item{0, 40026}, Item{0, 40007}, Item{1, 40022}, Item{1, 40019}, Item{1, 40027},
                    Item{2, 40014}, Item{2, 40015}, Item{2, 40016}, Item{2, 40017}}) {
    SCOPED_TRACE(item.id);
    EXPECT_TRUE(main_->window().checkMenuItem(item.submenu, item.id, false));
    // The next menu, wrapping from 2 to 0, does not contain the item, and the call has to say so
    // by returning false.
    EXPECT_FALSE(main_->window().checkMenuItem((item.submenu + 1) % 3, item.id, false));
  }
}

TEST_F(PCMainWindowTest, F5AndTheMenuItemBothRunTheBrowserCommand) {
  main_->sizePlaceAndShow(-1, -1, platform::kSwShowNormal);
  QMainWindow* frame = platform::qtFrameWidget(main_->window());
  frame->activateWindow();
  // Qt delivers a shortcut to the active window, so the key press would be lost if it were sent
  // before the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  QTest::keyClick(frame, Qt::Key_F5);
  // The first entry of the first menu is the item that carries F5. The key and the item must send
  // the same command, once each.
  frame->menuBar()->actions()[0]->menu()->actions()[0]->trigger();
  EXPECT_EQ(client_.commands, (std::vector<uint32_t>{kCmdRunInBrowser, kCmdRunInBrowser}));
}

TEST_F(PCMainWindowTest, ClickOnTheToggleBoxCollapsesAndExpands) {
  main_->sizePlaceAndShow(-1, -1, platform::kSwShowNormal);
  const PCMonitorLayout& l = main_->layout();
  ASSERT_TRUE(main_->collapsed());
  EXPECT_EQ(main_->window().clientSize(), monitorClientSize(l, true));

  click(l.r0.left, l.r0.bottom);
  EXPECT_FALSE(main_->collapsed());
  EXPECT_EQ(main_->window().clientSize(), monitorClientSize(l, false));
  // This is the last pixel inside the box at its lower right. With mx 6, my 3 and R0 ending at y
  // 39, it would be x 6 + 6 - 1 = 11 and y 39 + 9 - 1 = 47.
  click(l.r0.left + l.mx - 1, l.r0.bottom + 3 * l.my - 1);
  EXPECT_TRUE(main_->collapsed());
  EXPECT_EQ(main_->window().clientSize(), monitorClientSize(l, true));

  // One pixel outside on each side changes nothing.
  for (Point p : {Point{l.r0.left - l.mx, l.r0.bottom}, Point{l.r0.left + l.mx, l.r0.bottom},
                  Point{l.r0.left, l.r0.bottom - l.my}, Point{l.r0.left, l.r0.bottom + 3 * l.my}}) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // With the same metrics the four points have x 0 or 12, or y 36 or 48, each just past one
    // edge. The window is collapsed before the loop, so a wrong hit would expand it and fail the
    // check.
    click(p.x, p.y);
    EXPECT_TRUE(main_->collapsed());
  }
  test::saveSnapshotIfAsked(main_->window(), "main-window-collapsed");
}

TEST_F(PCMainWindowTest, StartUpPutsTheWindowAtTheBottomRightOfTheWorkArea) {
  main_->sizePlaceAndShow(-1, -1, platform::kSwShowNormal);
  // The placement is the outer rectangle with frame and menu, and this is what has to touch the
  // edges of the work area, not the client area.
  Rect outer = main_->window().placement().normalPosition;
  EXPECT_EQ(outer.right, ui_->work.right);
  EXPECT_EQ(outer.bottom, ui_->work.bottom);
  Size client = main_->window().clientSize();
  Size extra = main_->window().frameExtra();
  EXPECT_EQ(outer.width(), client.width + extra.width);
  EXPECT_EQ(outer.height(), client.height + extra.height);
}

// Placed at the bottom right while collapsed, the window moves up as it expands, so that all
// of it stays in the work area; collapsing again leaves it where it is.
TEST_F(PCMainWindowTest, ExpandingKeepsTheWholeWindowInsideTheWorkArea) {
  main_->sizePlaceAndShow(-1, -1, platform::kSwShowNormal);
  const PCMonitorLayout& l = main_->layout();
  // The window already touches the bottom edge, so the added height has to go upwards: the bottom
  // stays and the top moves.
  click(l.r0.left, l.r0.bottom);
  ASSERT_FALSE(main_->collapsed());
  Rect outer = main_->window().placement().normalPosition;
  Size client = main_->window().clientSize();
  Size extra = main_->window().frameExtra();
  EXPECT_EQ(outer.height(), client.height + extra.height) << "expanded";
  EXPECT_EQ(outer.bottom, ui_->work.bottom);
  EXPECT_EQ(outer.right, ui_->work.right);
  EXPECT_GE(outer.top, ui_->work.top);
  click(l.r0.left, l.r0.bottom);
  ASSERT_TRUE(main_->collapsed());
  // Collapsing shrinks the window from below and does not move it back down, so the top is the one
  // reached by expanding.
  EXPECT_EQ(main_->window().placement().normalPosition.top, outer.top);
}

TEST(PCMainWindowPlacementTest, KeptInsideMovesUpAndLeftOnlyAsFarAsNeeded) {
  struct Case {
    const char* name;
    Size outer;
    Point at;
    Point expected;
  };

  const Rect work{0, 0, 800, 570};  // a panel of 30 pixels below
  // The second case ends at 501 + 204 = 705, which is 135 below 570, so it moves up to 501 - 135 =
  // 366. The third ends at 700 + 220 = 920 and moves left to 800 - 220 = 580. The last would need
  // a top of 570 - 600 = -30; it is held at 0, so a window that is too tall keeps its upper part
  // visible.
  const Case cases[] = {
      {"inside", {220, 204}, {100, 100}, {100, 100}},
      {"135 pixels below", {220, 204}, {580, 501}, {580, 366}},
      {"off the right", {220, 204}, {700, 10}, {580, 10}},
      {"taller than the work area", {220, 600}, {0, 400}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Point p = keptInside(work, c.outer, c.at);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

TEST_F(PCMainWindowTest, ClosingSavesThePlacementAndQuitsLikeExit) {
  // A position inside the work area is used as given, so the stored values can be compared with 30
  // and 40.
  main_->sizePlaceAndShow(30, 40, platform::kSwShowNormal);
  // The placement has to be read while the window still exists; afterwards it is destroyed and the
  // loop is asked to quit.
  platform::qtFrameWidget(main_->window())->close();
  ASSERT_EQ(client_.placements.size(), 1u);
  EXPECT_EQ(client_.placements[0], (std::vector<int32_t>{30, 40, platform::kSwShowNormal}));
  EXPECT_TRUE(EventLoop::instance().quitRequested());
  EXPECT_TRUE(main_->window().destroyed());

  // Exit on another window does the same.
  EventLoop::reset(true);
  // The first window is destroyed by now, so Exit needs one of its own. It shares the client,
  // whose list therefore grows to two placements.
  PCMainWindow other(*ui_, "VelkoCls", "Velko", dir_.path());
  other.setClient(&client_);
  other.sizePlaceAndShow(50, 60, platform::kSwShowNormal);
  // The command goes straight to the window as a message, without the menu.
  other.window().sendMessage(platform::kWmCommand, kCmdExit, 0);
  ASSERT_EQ(client_.placements.size(), 2u);
  EXPECT_EQ(client_.placements[1], (std::vector<int32_t>{50, 60, platform::kSwShowNormal}));
  EXPECT_TRUE(EventLoop::instance().quitRequested());
}

TEST_F(PCMainWindowTest, TicksComeEveryTwoSecondsInStatesZeroAndThreeElseEvery30Ms) {
  EventLoop& loop = EventLoop::instance();
  for (int state = 0; state <= 8; ++state) {
    SCOPED_TRACE(state);
    uint32_t expected = (state == 0 || state == 3) ? 2000u : 30u;
    EXPECT_EQ(mainTimerPeriod(state), expected);
  }
  main_->startTimer();
  // The state is set after the timer was started, so the first tick still comes after the initial
  // 30 ms. During that tick the window asks for the state and changes the period.
  client_.state = 0;
  loop.advanceClock(30);
  loop.runUntilIdle();  // first tick after 30 ms; it sets the period to 2000 ms
  ASSERT_EQ(client_.tickTimes.size(), 1u);
  loop.advanceClock(1999);
  loop.runUntilIdle();
  EXPECT_EQ(client_.tickTimes.size(), 1u);
  // A new state does not shorten a period that is already running. One more millisecond completes
  // the 2000, and that tick switches back to 30 ms.
  client_.state = 8;
  loop.advanceClock(1);
  loop.runUntilIdle();  // the 2000 ms tick; the next one comes after 30 ms
  ASSERT_EQ(client_.tickTimes.size(), 2u);
  loop.advanceClock(30);
  loop.runUntilIdle();
  ASSERT_EQ(client_.tickTimes.size(), 3u);
  EXPECT_EQ(client_.tickTimes[2] - client_.tickTimes[1], 30u);
  EXPECT_EQ(client_.tickTimes[1] - client_.tickTimes[0], 2000u);

  main_->setClient(nullptr);  // no application: the tick does nothing
  loop.advanceClock(5000);
  loop.runUntilIdle();
  EXPECT_EQ(client_.tickTimes.size(), 3u);
}

TEST_F(PCMainWindowTest, RepaintsComeAtOnceButAtMostOnceAQuarterSecond) {
  EventLoop& loop = EventLoop::instance();
  main_->sizePlaceAndShow(-1, -1, platform::kSwShowNormal);
  // A requested repaint arrives as an event and not inside the call, so events are processed
  // before the count is read. The second pass handles what the first one posted.
  const auto paintsAfter = [this](const std::function<void()>& step) {
    const int before = client_.paints;
    step();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return client_.paints - before;
  };
  // Moving the clock does not run anything by itself; the loop then fires the timers that have
  // become due.
  const auto advance = [&loop](uint64_t ms) {
    loop.advanceClock(ms);
    loop.runUntilIdle();
  };
  paintsAfter([] {});  // whatever showing the window painted

  EXPECT_EQ(paintsAfter([this] { main_->requestRepaint(); }), 1) << "the first change at once";
  // Both requests fall into the interval opened by the paint before them. They are merged into a
  // single one that waits for its end.
  EXPECT_EQ(paintsAfter([this] {
              main_->requestRepaint();
              main_->requestRepaint();
            }),
            0)
      << "changes within the interval wait";
  // One millisecond before the end nothing may be painted; the next step completes the interval
  // and brings the one waiting paint.
  EXPECT_EQ(paintsAfter([&] { advance(kRepaintIntervalMs - 1); }), 0);
  EXPECT_EQ(paintsAfter([&] { advance(1); }), 1) << "and are painted once at its end";
  EXPECT_EQ(paintsAfter([&] { advance(kRepaintIntervalMs); }), 0) << "nothing new: no paint";
  EXPECT_EQ(paintsAfter([&] { advance(10 * kRepaintIntervalMs); }), 0);
  // The last interval ended without a request, so no waiting time is left over and this change is
  // painted directly.
  EXPECT_EQ(paintsAfter([this] { main_->requestRepaint(); }), 1) << "a quiet spell: at once";
}

TEST_F(PCMainWindowTest, HelpFailsWithItsBoxUnlessTheHelpFileExists) {
  // The window handles the help commands itself: each one fails with its own box, and none is
  // passed on to the client.
  for (uint32_t id : {kCmdHelpContents, kCmdHelpSearch, kCmdHelpOnHelp}) {
    main_->window().sendMessage(platform::kWmCommand, id, 0);
  }
  ASSERT_EQ(ui_->boxes.size(), 3u);
  EXPECT_EQ(ui_->boxes[0].text, "Unable to activate help");
  EXPECT_EQ(ui_->boxes[0].caption, "VelkoCls");
  EXPECT_EQ(ui_->boxes[0].style, platform::kMbIconHand | platform::kMbSystemModal);
  EXPECT_TRUE(client_.commands.empty());

  // The help file is looked for below the directory given to the window's constructor. Once it
  // exists, the same command opens it and the number of boxes stays at 3.
  std::filesystem::create_directory(dir_.path() + "/help");
  std::ofstream(dir_.path() + "/help/index.html") << "<html></html>";
  main_->window().sendMessage(platform::kWmCommand, kCmdHelpContents, 0);
  EXPECT_EQ(ui_->boxes.size(), 3u);
  EXPECT_EQ(ui_->opened, (std::vector<std::string>{dir_.path() + "/help/index.html"}));
}

TEST_F(PCMainWindowTest, AboutShowsOurVersion) {
  main_->window().sendMessage(platform::kWmCommand, kCmdAbout, 0);
  ASSERT_EQ(ui_->abouts.size(), 1u);
  EXPECT_EQ(ui_->abouts[0].title, "About Velko");
  EXPECT_EQ(ui_->abouts[0].productVersion, std::string("Version ") + programVersion());
  EXPECT_FALSE(ui_->abouts[0].legalCopyright.empty());
}

TEST_F(PCMainWindowTest, OnlyARealEndOfSessionShutsTheApplicationDown) {
  // The first parameter of this message says whether the session really ends. With 0 the end was
  // called off, so neither the client nor the loop may be told.
  main_->window().sendMessage(platform::kWmEndSession, 0, 0);
  EXPECT_EQ(client_.sessionEnds, 0);
  EXPECT_FALSE(EventLoop::instance().quitRequested());
  main_->window().sendMessage(platform::kWmEndSession, 1, 0);
  // The repeated message must not shut the application down again, hence the count of 1 below.
  main_->window().sendMessage(platform::kWmEndSession, 1, 0);
  EXPECT_EQ(client_.sessionEnds, 1);
  EXPECT_TRUE(EventLoop::instance().quitRequested());
}

TEST_F(PCMainWindowTest, SetBrowserStoresTheChoiceAndMovesTheCheckMark) {
  PCApplication app;
  // The application gets a plain pointer. It is local to the test and so gone before TearDown
  // destroys the window.
  app.setMainWindow(main_.get());
  // The browsers of the menu, as start-up gives them to the browser manager.
  app.browserManager().addBrowser(std::make_unique<XNetscapeBrowser>(), kCmdBrowserNetscape);
  app.browserManager().addBrowser(std::make_unique<XExplorerBrowser>(), kCmdBrowserExplorer);
  // This id is given in lower case and the later one in capitals. It is stored as written, and the
  // check mark still finds its item.
  app.setBrowser("msexplor", "/opt/ie/iexplore.exe");
  EXPECT_EQ(app.preferences().browserType(), RWCString("msexplor"));
  EXPECT_EQ(app.preferences().browserPath(), RWCString("/opt/ie/iexplore.exe"));
  EXPECT_TRUE(main_->window().menuItemState(kCmdBrowserExplorer)->checked);
  EXPECT_FALSE(main_->window().menuItemState(kCmdBrowserNetscape)->checked);
  app.setBrowser("NETNAVIG", "");
  EXPECT_FALSE(main_->window().menuItemState(kCmdBrowserExplorer)->checked);
  EXPECT_TRUE(main_->window().menuItemState(kCmdBrowserNetscape)->checked);
  // An id that belongs to neither browser takes the mark away and sets no new one.
  app.setBrowser("OTHER", "");
  EXPECT_FALSE(main_->window().menuItemState(kCmdBrowserNetscape)->checked);

  // Enabling and checking are separate states of an item, so each is changed and read back by
  // itself.
  app.enableMenuItem(kOptionsMenu, kCmdRunOnStartup, false);
  EXPECT_FALSE(main_->window().menuItemState(kCmdRunOnStartup)->enabled);
  app.checkMenuItem(kOptionsMenu, kCmdRunOnStartup, true);
  EXPECT_TRUE(main_->window().menuItemState(kCmdRunOnStartup)->checked);
}

TEST(PCMainWindowPlacementTest, StartupPositionKeepsOnlySavedEdgesInsideTheWorkArea) {
  struct Case {
    const char* name;
    int32_t left;
    int32_t top;
    Point expected;
  };

  const Rect work{0, 0, 1024, 740};
  const Size outer{300, 100};
  // An unsaved or outside edge falls back to the bottom right: left 1024 - 300 = 724, top 740 -
  // 100 = 640. Each edge is judged alone, so 1600, 20 gives 724, 20 and 10, -5 gives 10, 640. The
  // limits belong to the range, which is why 0, 0 and 1024, 740 are both kept.
  const Case cases[] = {
      {"never saved", -1, -1, {724, 640}},
      {"saved inside", 10, 20, {10, 20}},
      {"left outside, top kept", 1600, 20, {724, 20}},
      {"top outside, left kept", 10, -5, {10, 640}},
      {"both edges inclusive", 1024, 740, {1024, 740}},
      {"left edge of the work area", 0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startupPosition(work, outer, c.left, c.top), c.expected);
  }
  // A work area that does not start at 0 (a panel on the left and top).
  EXPECT_EQ(startupPosition(Rect{40, 30, 1024, 740}, outer, 39, 30), (Point{724, 30}));
}

TEST(PCMonitorLayoutTest, SizesAndHitAreaFollowTheFontMetrics) {
  // A measurer with fixed font sizes makes the numbers below the same on every machine.
  PCMonitorLayout l = computeMonitorLayout(test::FixedMeasurer());
  EXPECT_EQ(l.mx, 6);
  EXPECT_EQ(l.my, 3);
  EXPECT_EQ(l.lh, 18);
  EXPECT_EQ(l.r0, (Rect{6, 3, 226, 39}));
  // R1 begins one my below R0, at 39 + 3 = 42. R2 begins one mx to the right of R1, at 123 + 6 =
  // 129, and ends at the right edge of R0.
  EXPECT_EQ(l.r1, (Rect{6, 42, 123, 192}));
  EXPECT_EQ(l.r2, (Rect{129, 87, 226, 144}));
  // Width R2.right + mx; collapsed R0.bottom + my + 10; expanded R1.bottom + my.
  EXPECT_EQ(monitorClientSize(l, true), (Size{232, 52}));
  // The width is 226 + 6 = 232 in both forms. The collapsed height is 39 + 3 + 10 = 52, the
  // expanded one 192 + 3 = 195.
  EXPECT_EQ(monitorClientSize(l, false), (Size{232, 195}));

  struct Case {
    int x;
    int y;
    bool hit;
  };

  // The box reaches from x 1 to 11, less than one mx to either side of R0's left edge, and from y
  // 37 to 47, less than one my above R0's bottom and less than three below it. The rows test two
  // opposite corners and the first pixel outside each edge, for example y 39 + 9 = 48.
  const Case cases[] = {{6, 39, true},   {1, 37, true},  {11, 47, true}, {0, 39, false},
                        {12, 39, false}, {6, 36, false}, {6, 48, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(hitsToggleBox(l, c.x, c.y), c.hit);
  }
}

}  // namespace
}  // namespace corvia
