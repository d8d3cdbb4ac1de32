// The browser-session state machine of the application object, stepped by tick, the browser
// menu commands and the command-line words, against a browser manager that stands in for the
// browsers; and the due subscriptions that every tick queues.
#include "shell/PCBrowserSession.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "browsers/XBrowserManager.h"
#include "browsers/XExplorerBrowser.h"
#include "browsers/XNetscapeBrowser.h"
#include "platform/EventLoop.h"
#include "shell/PCApplication.h"
#include "shell/PCApplicationActions.h"
#include "shell/PCMainWindow.h"
#include "shell/PCOemConfig.h"
#include "shell/PCPreferences.h"
#include "tests/support/FakeSiteRunner.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/PerUserPlaces.h"
#include "tests/support/TempDir.h"
#include "tests/support/window/RecordingUi.h"
#include "tests/support/window/WindowSnapshot.h"

namespace corvia {
namespace {

using State = BrowserSessionState;

// A browser manager that records the session's calls and answers from its fields.
class FakeManager : public XBrowserManager {
 public:
  // The log belongs to the fixture, so one list records the order of all calls. The manager keeps
  // a reference to it, so the log must outlive the manager.
  explicit FakeManager(std::vector<std::string>& log) : log_(log) {
    addBrowser(std::make_unique<XNetscapeBrowser>(), kCmdBrowserNetscape);
    addBrowser(std::make_unique<XExplorerBrowser>(), kCmdBrowserExplorer);
  }

  // Logs before deciding, so a failed selection still shows: with an empty path the entry is
  // "select NETNAVIG " with the trailing space. Only a successful selection makes a browser
  // current and copies newRunning into running; a test that changes newRunning sees no effect
  // until the next selection.
  void selectBrowser(const RWCString& typeId, const RWCString& path) override {
    log_.push_back("select " + typeId.str() + " " + path.str());
    if (selectable && !typeId.isNull()) {
      current = true;
      running = newRunning;
    }
  }

  bool hasBrowser() const override { return current; }

  // The running flag counts only while a browser is current. A case can therefore set running to
  // true with none current, and the answer stays false until a selection succeeds.
  bool isBrowserRunning() override { return current && running; }

  // Writes the upstream address through the reference, as startSession does; only the log entry
  // tells the two calls apart.
  void useProxy(XURL& upstream) override {
    log_.push_back("useProxy");
    upstream.set("http://up:8080", XURL::kSetText);
  }

  void startSession(XURL& upstream) override {
    log_.push_back("startSession");
    upstream.set("http://up:8080", XURL::kSetText);
  }

  // Clears current but leaves running as it was. isBrowserRunning then answers false anyway,
  // because it needs a current browser.
  void restoreBrowser() override {
    log_.push_back("restore");
    current = false;
  }

  // Logs the type as it was passed in, before the choice overwrites it, so the tests can see which
  // browser was offered first. A cancelled choice returns false and leaves both arguments
  // untouched.
  bool chooseBrowser(platform::Window*, RWCString& typeId, RWCString& path) override {
    log_.push_back("choose " + typeId.str());
    if (!choice) {
      return false;
    }
    typeId = choice->first.c_str();
    path = choice->second.c_str();
    return true;
  }

  bool current = false;
  bool running = false;
  bool newRunning = false;  // whether a browser selected from now on runs
  // When false, selectBrowser still logs but leaves current unset, which is how a test makes a
  // selection fail.
  bool selectable = true;
  // Empty stands for a cancelled choice; otherwise the pair holds the type id and the path.
  std::optional<std::pair<std::string, std::string>> choice;

 private:
  std::vector<std::string>& log_;
};

// Three subscriptions due at the given times of the loop's clock (ms); a delivered one is due
// again a day later.
class FakeSubscriptions : public PCSubscriptions {
 public:
  int32_t siteCount() const override { return 3; }

  USite* siteAt(int32_t i) const override { return site(i); }

  USite* findSite(const RWCString&) const override { return nullptr; }

  // Counts the call before looking at the times, so asked shows that the due step ran even when
  // nothing was due.
  bool anyDue() override {
    ++asked;
    for (uint64_t due : dueAt) {
      if (due <= platform::EventLoop::instance().nowMs()) {
        return true;
      }
    }
    return false;
  }

  // Goes from the last subscription to the first and moves the time on before calling queue, so a
  // nested call finds that one no longer due. At 5000 ms it queues index 1 (due 2000), then index
  // 0 (due 1000), whose next time becomes 86401000.
  void deliverDue(const std::function<void(USite*)>& queue) override {
    // The test compares i before lowering it, so the body sees 2, 1, 0 and the unsigned index is
    // never used after wrapping.
    for (size_t i = dueAt.size(); i-- > 0;) {
      if (dueAt[i] <= platform::EventLoop::instance().nowMs()) {
        dueAt[i] += 86400000;
        queue(site(static_cast<int32_t>(i)));
      }
    }
  }

  USite* site(int32_t i) const { return &sites_[static_cast<size_t>(i)]; }

  // The first two fall due once a test moves the clock on by 5000 ms. The third is more than
  // eleven days away and stays undelivered unless a command asks for it.
  std::vector<uint64_t> dueAt = {1000, 2000, 1000000000};
  int asked = 0;

 private:
  // Mutable because siteAt and site are const yet hand out non-const pointers. The tests compare
  // these pointers with the queued ones, so the sites must stay at fixed addresses.
  mutable USite sites_[3];
};

// Members are destroyed in reverse order, so app_, declared last, goes first, while the log, the
// subscriptions and the runner it was given still exist.
class PCBrowserSessionTest : public test::LoopTest {
 protected:
  void SetUp() override {
    ui_ = std::make_unique<test::RecordingUi>(test::sharedQtUi());
    main_ = std::make_unique<PCMainWindow>(*ui_, "VelkoCls", "Velko", dir_.path());
    auto manager = std::make_unique<FakeManager>(log_);
    // The plain pointer is taken before the move, since the application owns the manager
    // afterwards; the tests steer the fake through it.
    manager_ = manager.get();
    app_.setBrowserManager(std::move(manager));
    app_.setMainWindow(main_.get());
    app_.setUi(ui_.get());
    app_.setSubscriptions(&subscriptions_);
    app_.setSiteRunner(&runner_);
  }

  // The application outlives the window, so it is detached before the window is destroyed. The
  // window was built on ui_ and therefore goes before it.
  void TearDown() override {
    app_.setMainWindow(nullptr);
    main_.reset();
    ui_.reset();
  }

  // Gives the captions in the order the boxes were shown since the list was last cleared, so a
  // comparison checks number and order together.
  std::vector<std::string> captions() const {
    std::vector<std::string> out;
    for (const test::ScriptedUi::Box& box : ui_->boxes) {
      out.push_back(box.caption);
    }
    return out;
  }

  bool runEnabled() { return main_->window().menuItemState(kCmdRunInBrowser)->enabled; }

  test::TempDir dir_;
  std::unique_ptr<test::RecordingUi> ui_;
  std::unique_ptr<PCMainWindow> main_;
  std::vector<std::string> log_;
  FakeManager* manager_ = nullptr;
  FakeSubscriptions subscriptions_;
  test::FakeSiteRunner runner_;
  PCApplication app_;
};

// Start-up shows the stored choices in the menus: the start-up item checked when AutoLaunch
// is set, and the chosen browser's item.
TEST_F(PCBrowserSessionTest, StartUpShowsTheStartUpChoiceAndTheChosenBrowser) {
  namespace fs = std::filesystem;
  // The working directory belongs to the whole process, so it is noted here and put back at the
  // end. The checks in between use EXPECT, which carries on after a failure, so the restoring line
  // is still reached.
  const fs::path saved = fs::current_path();
  const std::string program = dir_.path() + "/program";
  fs::create_directories(program + "/TEMPLATE");
  const test::PerUserPlaces places(dir_.path());
  PCOemConfig config;
  {
    // A separate preferences object writes the choices and goes out of scope before start-up. The
    // application's own preferences are not touched, so the checked items below must come from
    // what was stored.
    PCPreferences p;
    p.autoLaunch() = true;
    p.browserType() = "MSEXPLOR";
    p.browserPath() = "/b/iexplore.exe";
    p.save(config.registryPath());
  }
  app_.startup(program, &config, false);
  EXPECT_TRUE(main_->window().menuItemState(kCmdRunOnStartup)->checked);
  EXPECT_TRUE(main_->window().menuItemState(kCmdBrowserExplorer)->checked);
  EXPECT_FALSE(main_->window().menuItemState(kCmdBrowserNetscape)->checked);
  fs::current_path(saved);
}

// All cases share one application and manager, so the loop sets every input again before its
// single tick. The number that opens a case name goes with its starting state.
TEST_F(PCBrowserSessionTest, EachTickTakesOneStepByState) {
  struct Case {
    const char* name;
    State from;
    // In the choosing state an empty path leads to the choice dialog. In the starting state it
    // does not: "1, none selectable" hands the empty path straight to selectBrowser and goes idle
    // when that fails.
    const char* path;  // preference Browser
    bool current;
    // Serves both as the present answer and as the answer after a selection. In "0, chosen and
    // running" no browser is current at first, so the box appears only once the chosen one has
    // been selected.
    bool running;
    bool selectable;
    bool choose;  // the choice gives MSEXPLOR /b/iexplore.exe
    // The complete list in order; an extra call fails the case as surely as a lacking one.
    std::vector<std::string> calls;
    State to;
    std::vector<std::string> boxes;
  };

  const char* kRunning = kAlreadyRunningCaption;
  // Longer paths show up as separate rows, because a tick takes one step. Switching, for example,
  // needs two ticks: "5, old one ended" restores and stays in the same state, then "5, none
  // current" selects the new browser, starts the session and reaches kLaunched. Likewise "0,
  // chosen" only selects, and the session starts on a later tick.
  const Case cases[] = {
      {"0, browser set",
       State::kChooseBrowser,
       "/b/netscape.exe",
       false,
       false,
       true,
       false,
       {"select NETNAVIG /b/netscape.exe"},
       State::kStartSession,
       {}},
      {"0, choice cancelled",
       State::kChooseBrowser,
       "",
       false,
       false,
       true,
       false,
       {"choose NETNAVIG"},
       State::kIdle,
       {}},
      {"0, chosen",
       State::kChooseBrowser,
       "",
       false,
       false,
       true,
       true,
       {"choose NETNAVIG", "select MSEXPLOR /b/iexplore.exe"},
       State::kStartSession,
       {}},
      {"0, chosen and running",
       State::kChooseBrowser,
       "",
       false,
       true,
       true,
       true,
       {"choose NETNAVIG", "select MSEXPLOR /b/iexplore.exe"},
       State::kStartSession,
       {kRunning}},
      {"1, running",
       State::kStartSession,
       "/b/netscape.exe",
       true,
       true,
       true,
       false,
       {},
       State::kStartSession,
       {}},
      {"1, not running",
       State::kStartSession,
       "/b/netscape.exe",
       true,
       false,
       true,
       false,
       {"startSession"},
       State::kLaunched,
       {}},
      {"1, none current",
       State::kStartSession,
       "/b/netscape.exe",
       false,
       false,
       true,
       false,
       {"select NETNAVIG /b/netscape.exe", "startSession"},
       State::kLaunched,
       {}},
      {"1, none selectable",
       State::kStartSession,
       "",
       false,
       false,
       false,
       false,
       {"select NETNAVIG "},
       State::kIdle,
       {}},
      {"2, not yet running",
       State::kLaunched,
       "",
       true,
       false,
       true,
       false,
       {},
       State::kLaunched,
       {}},
      {"2, running", State::kLaunched, "", true, true, true, false, {}, State::kBrowserRunning, {}},
      {"3, running",
       State::kBrowserRunning,
       "",
       true,
       true,
       true,
       false,
       {},
       State::kBrowserRunning,
       {}},
      {"3, ended",
       State::kBrowserRunning,
       "",
       true,
       false,
       true,
       false,
       {"restore"},
       State::kIdle,
       {}},
      {"5, old one runs",
       State::kSwitchPending,
       "",
       true,
       true,
       true,
       false,
       {},
       State::kSwitchPending,
       {}},
      {"5, old one ended",
       State::kSwitchPending,
       "",
       true,
       false,
       true,
       false,
       {"restore"},
       State::kSwitchPending,
       {}},
      {"5, none current",
       State::kSwitchPending,
       "/b/netscape.exe",
       false,
       false,
       true,
       false,
       {"select NETNAVIG /b/netscape.exe", "startSession"},
       State::kLaunched,
       {}},
      {"6, running",
       State::kWaitToConnect,
       "",
       true,
       true,
       true,
       false,
       {},
       State::kWaitToConnect,
       {}},
      {"6, ended",
       State::kWaitToConnect,
       "",
       true,
       false,
       true,
       false,
       {"useProxy"},
       State::kIdle,
       {}},
      {"7",
       State::kMessageShown,
       "/b/netscape.exe",
       false,
       false,
       true,
       false,
       {},
       State::kMessageShown,
       {}},
      {"8", State::kIdle, "/b/netscape.exe", false, false, true, false, {}, State::kIdle, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    ui_->boxes.clear();
    subscriptions_.asked = 0;
    // Earlier cases change these preferences: a choice stores MSEXPLOR and a session start alters
    // agent and proxy. The agent is made non-empty and the proxy empty so that the checks below
    // can see the change.
    app_.preferences().browserType() = "NETNAVIG";
    app_.preferences().browserPath() = c.path;
    app_.preferences().browserAgent() = "Agent/1";
    app_.preferences().httpProxy().clear();
    manager_->current = c.current;
    manager_->running = c.running;
    manager_->newRunning = c.running;
    manager_->selectable = c.selectable;
    manager_->choice.reset();
    if (c.choose) {
      manager_->choice = std::make_pair("MSEXPLOR", "/b/iexplore.exe");
    }
    // Puts the item in the condition that fits the starting state. "2, running" must then disable
    // it, "3, ended" must enable it again, and the other cases must leave it alone.
    main_->window().enableMenuItem(kFileMenu, kCmdRunInBrowser, c.from != State::kBrowserRunning);
    app_.setSessionState(c.from);

    app_.tick();
    EXPECT_EQ(log_, c.calls);
    EXPECT_EQ(app_.browserSessionState(), c.to);
    EXPECT_EQ(captions(), c.boxes);
    EXPECT_EQ(subscriptions_.asked, 1) << "the due step runs in every state";
    EXPECT_EQ(runEnabled(), c.to != State::kBrowserRunning);
    // A choice must reach three places: the stored type, the stored path and the check mark in the
    // browser menu.
    if (c.choose) {
      EXPECT_EQ(app_.preferences().browserType(), "MSEXPLOR");
      EXPECT_EQ(app_.preferences().browserPath(), "/b/iexplore.exe");
      EXPECT_TRUE(main_->window().menuItemState(kCmdBrowserExplorer)->checked);
    }
    // Picks the cases by their expected calls, not by the log. The proxy text is the one the fake
    // wrote into the address passed to startSession, which shows that the session passes the
    // preference itself or copies the result back.
    if (std::find(c.calls.begin(), c.calls.end(), "startSession") != c.calls.end()) {
      EXPECT_EQ(app_.preferences().browserAgent(), "") << "emptied at each start";
      EXPECT_EQ(app_.preferences().httpProxy().text(), "http://up:8080");
    }
  }
}

// No starting state is set, so the test relies on a new application beginning in the state that
// asks for a browser.
TEST_F(PCBrowserSessionTest, TicksDuringTheBoxTakeNoStepButQueueDeliveries) {
  app_.preferences().browserPath() = "";
  manager_->choice = std::make_pair("MSEXPLOR", "/b/iexplore.exe");
  // The chosen browser counts as running once selected, which is what brings up the box.
  manager_->newRunning = true;
  std::vector<State> seen;
  // Called while the box is open, so the tick inside is nested in the outer one. If it took a step
  // and opened another box, seen would get a second entry.
  ui_->onBox = [this, &seen] {
    seen.push_back(app_.browserSessionState());
    EXPECT_TRUE(app_.modalOpen());
    app_.tick();  // timer 1 goes on inside the box
  };
  // Makes two subscriptions due before the outer tick. Whichever tick queues them moves their
  // times on by a day, so the other adds nothing and the total stays at two.
  platform::EventLoop::instance().advanceClock(5000);
  app_.tick();
  EXPECT_EQ(seen, std::vector<State>{State::kMessageShown});
  // The outer tick carries on after the box closes and replaces kMessageShown; otherwise the
  // session would stay there, as that state takes no step of its own.
  EXPECT_EQ(app_.browserSessionState(), State::kStartSession);
  EXPECT_FALSE(app_.modalOpen());
  EXPECT_EQ(app_.activeDeliveries().entries(), 2u);
}

// The idle state takes no session step, so only the due step can change the queue. The first tick
// expects nothing, so the clock must start below 1000 ms.
TEST_F(PCBrowserSessionTest, TheTickQueuesTheDueSubscriptionsLastFirst) {
  app_.setSessionState(State::kIdle);
  app_.tick();
  EXPECT_EQ(app_.activeDeliveries().entries(), 0u);
  platform::EventLoop::instance().advanceClock(5000);
  app_.tick();
  // ASSERT, because the next two lines index the queue and must not run if it is shorter.
  ASSERT_EQ(app_.activeDeliveries().entries(), 2u);
  EXPECT_EQ(app_.activeDeliveries()[0], subscriptions_.site(1));
  EXPECT_EQ(app_.activeDeliveries()[1], subscriptions_.site(0));
  app_.tick();
  EXPECT_EQ(app_.activeDeliveries().entries(), 2u) << "their schedules moved on";

  // The menu's delivery commands name positions from 50001.
  app_.onCommand(50003);
  // 50003 is the third position, index 2, whose time has not come: the command queues it
  // regardless of the schedule. All three are in the queue, but the runner has been started for
  // two.
  EXPECT_EQ(app_.activeDeliveries().entries(), 3u);
  EXPECT_EQ(runner_.starts.size(), 2u) << "the third waits";
  app_.onCommand(50004);
  // 50004 would be index 3, past the three subscriptions, so the command changes nothing.
  EXPECT_EQ(app_.activeDeliveries().entries(), 3u);
}

// Each case issues one menu command and no tick, so the results are those of the command alone.
// The type offered is MSEXPLOR every time because it comes from the menu item.
TEST_F(PCBrowserSessionTest, BrowserMenuChoicesSwitchOrStartOrIdle) {
  struct Case {
    const char* name;
    State from;
    bool current;
    bool oldRunning;
    // Kept apart from oldRunning because the command asks twice: about the current browser before
    // switching, and about the new one after selectBrowser has copied this value.
    bool newRunning;
    bool chosen;
    std::vector<std::string> calls;
    State to;
    std::vector<std::string> boxes;
  };

  // A running old browser puts the switch off: no restore or select is logged, and the ticks in
  // kSwitchPending do that later. Otherwise a current browser is restored before the new one is
  // selected. The state afterwards is kStartSession if the new browser already runs or a session
  // was wanted before; from kIdle it stays idle. Cancelling changes neither state nor browser.
  const Case cases[] = {
      {"old one still runs",
       State::kBrowserRunning,
       true,
       true,
       false,
       true,
       {"choose MSEXPLOR"},
       State::kSwitchPending,
       {kPreviousSessionCaption}},
      {"new one runs already",
       State::kIdle,
       false,
       false,
       true,
       true,
       {"choose MSEXPLOR", "select MSEXPLOR /b/iexplore.exe"},
       State::kStartSession,
       {kAlreadyRunningCaption}},
      {"session wanted",
       State::kStartSession,
       true,
       false,
       false,
       true,
       {"choose MSEXPLOR", "restore", "select MSEXPLOR /b/iexplore.exe"},
       State::kStartSession,
       {}},
      {"no session",
       State::kIdle,
       false,
       false,
       false,
       true,
       {"choose MSEXPLOR", "select MSEXPLOR /b/iexplore.exe"},
       State::kIdle,
       {}},
      {"cancelled",
       State::kBrowserRunning,
       true,
       true,
       false,
       false,
       {"choose MSEXPLOR"},
       State::kBrowserRunning,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    ui_->boxes.clear();
    manager_->current = c.current;
    manager_->running = c.oldRunning;
    manager_->newRunning = c.newRunning;
    manager_->choice.reset();
    if (c.chosen) {
      manager_->choice = std::make_pair("MSEXPLOR", "/b/iexplore.exe");
    }
    app_.setSessionState(c.from);
    app_.onCommand(kCmdBrowserExplorer);
    EXPECT_EQ(log_, c.calls);
    EXPECT_EQ(app_.browserSessionState(), c.to);
    EXPECT_EQ(captions(), c.boxes);
  }
}

TEST_F(PCBrowserSessionTest, RunAndStartUpCommandsAndCommandLineWords) {
  // Run in the browser while it runs: the box with "!", then a session is wanted.
  app_.preferences().browserType() = "NETNAVIG";
  app_.preferences().browserPath() = "/b/netscape.exe";
  // The Run command selects the browser first, and this makes it count as running from then on.
  manager_->newRunning = true;
  app_.setSessionState(State::kIdle);
  app_.onCommand(kCmdRunInBrowser);
  EXPECT_EQ(captions(), std::vector<std::string>{kAlreadyRunningRunCaption});
  EXPECT_EQ(ui_->boxes[0].text,
            "The browser you have chosen is already running. Quit the browser. Velko will then "
            "be available.");
  EXPECT_EQ(app_.browserSessionState(), State::kStartSession);

  // The starting value is read, not assumed, so the check holds for either default: the command
  // must flip the preference and the check mark together.
  const bool autoLaunch = app_.preferences().autoLaunch();
  app_.onCommand(kCmdRunOnStartup);
  EXPECT_EQ(app_.preferences().autoLaunch(), !autoLaunch);
  EXPECT_EQ(main_->window().menuItemState(kCmdRunOnStartup)->checked, !autoLaunch);

  // The command-line words.
  PCApplicationActions actions(app_);
  ui_->boxes.clear();
  // Drops the selection made by the Run command, so the list compared at the end holds only what
  // the command-line words caused.
  log_.clear();
  runCommandLine("-bn", actions);
  EXPECT_EQ(app_.browserSessionState(), State::kIdle);
  // Two words in one line: -bi takes the next word as the path, and -bo then asks for a session.
  runCommandLine("-bi /opt/x/netscape.exe -bo", actions);
  EXPECT_EQ(app_.preferences().browserPath(), "/opt/x/netscape.exe");
  EXPECT_EQ(app_.browserSessionState(), State::kStartSession);
  runCommandLine("-bc", actions);  // the browser runs: box, then wait for it to end
  EXPECT_EQ(captions(), std::vector<std::string>{kAlreadyRunningCaption});
  EXPECT_EQ(app_.browserSessionState(), State::kWaitToConnect);
  // This reaches the fake only through a new selection, so the next -bc has to select the browser
  // again before it can find it not running and call useProxy without waiting.
  manager_->newRunning = false;
  runCommandLine("-bc", actions);
  runCommandLine("-bu", actions);
  runCommandLine("-bx", actions);
  EXPECT_EQ(app_.browserSessionState(), State::kIdle);
  manager_->choice = std::make_pair("MSEXPLOR", "/b/iexplore.exe");
  // The type is passed to the chooser as typed, in lower case, while the preference takes the
  // spelling the choice returns. Unlike the menu command, this word stores the choice without
  // selecting the browser, so the log ends with the choice.
  runCommandLine("-bs msexplor", actions);
  EXPECT_EQ(app_.preferences().browserType(), "MSEXPLOR");
  EXPECT_EQ(app_.browserSessionState(), State::kIdle);
  // Covers all the words since the log was cleared. The first -bn adds no entry, and two restores
  // are expected although the first already leaves no browser current.
  EXPECT_EQ(log_, (std::vector<std::string>{"select NETNAVIG /opt/x/netscape.exe",
                                            "select NETNAVIG /opt/x/netscape.exe", "useProxy",
                                            "restore", "restore", "choose msexplor"}));
}

}  // namespace
}  // namespace corvia
