/*
 * Exercises the delivery controller Status through the calls its owner makes: onLoad first, then
 * onCommand and onTick, and onClose. Fakes take the place of both windows, the delivery launcher
 * and the delivery link and record what they are asked, so the tests compare recorded strings and
 * command lines. Settings, registry and delivery pages live in a temporary directory, and settings
 * text has to be written before the controller loads. Time comes from a fixture member that tests
 * move by hand, which lets the schedule tests run through weeks at once.
 */
#include "downloader/Status.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/DownloaderSettings.h"
#include "downloader/KeshRegistry.h"
#include "downloader/MainWindowPort.h"
#include "platform/Registry.h"
#include "tests/support/FakeDeliveryLauncher.h"
#include "tests/support/FakeDeliveryLink.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

using Strings = std::vector<std::string>;

// Command lines are compared as whole strings, so the leading blank and the letter case count:
// kLocal spells pc_setPrefs with a capital P, the other two do not.
constexpr const char* kTimestamping = " -bn -h proxycache=pc_setprefs&pc_timestamping=top";
constexpr const char* kOnline = " -bn -h proxycache=pc_setprefs&pc_online=online";
constexpr const char* kLocal = " -bn -h proxycache=pc_setPrefs&pc_onlinetype=Local";

// A main window that records what the controller asks of it.
class FakeMainWindow : public MainWindowPort {
 public:
  bool isLoaded() const override { return loaded; }

  // A second load without a close in between fails the test, so the controller has to ask
  // isLoaded() first.
  void load() override {
    EXPECT_FALSE(loaded);
    loaded = true;
    calls.emplace_back("load");
  }

  void show() override {
    EXPECT_TRUE(loaded);
    shown = true;
    calls.emplace_back("show");
  }

  void close() override {
    EXPECT_TRUE(loaded);
    loaded = false;
    shown = false;
    calls.emplace_back("close");
  }

  // The page name is added only when there is one: a list gives "deliver 1", a named page "deliver
  // 5 NEWS".
  void deliver(int kind, const std::string& pageName) override {
    EXPECT_TRUE(loaded);
    calls.push_back("deliver " + std::to_string(kind) + (pageName.empty() ? "" : " " + pageName));
  }

  void dropUrl(int list, const std::string& url) override {
    EXPECT_TRUE(loaded);
    calls.push_back("drop " + std::to_string(list) + " " + url);
  }

  // Left out of calls, so tests that compare the whole call list need not account for button
  // updates.
  void setDeliverButtonStop(bool stop) override { stopShown = stop; }

  bool loaded = false;
  bool shown = false;
  bool stopShown = false;
  Strings calls;
};

// The label is kept twice: label is the text on show now, labels the history, which catches a text
// that is set and then emptied within one command. Splash and end share one list so that their
// order shows.
class FakeStatusWindow : public StatusWindow {
 public:
  void placeLowerRight() override { placed = true; }

  void setProgress(const std::string& text) override {
    label = text;
    labels.push_back(text);
  }

  std::string progress() const override { return label; }

  void show() override { shown = true; }

  void hide() override { shown = false; }

  void messageBox(const std::string& text) override { boxes.push_back(text); }

  void showSplash() override { events.emplace_back("splash"); }

  void closeSplash() override { events.emplace_back("splash closed"); }

  void endProgram() override { events.emplace_back("end"); }

  bool placed = false;
  bool shown = false;
  std::string label;
  Strings labels;
  Strings boxes;
  Strings events;
};

// A local time on the test's clock.
std::chrono::system_clock::time_point localTime(
    int year, int month, int day, int hour, int minute) {
  // std::tm counts years from 1900 and months from 0, so 5 January 2026 becomes 126, 0, 5. The -1
  // leaves it to mktime to decide whether daylight saving applies on that date.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The controller works on the fixture's own members, so status_ is declared last: it is destroyed
// first, while the fakes, settings and registry still exist.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() + "/program";
    std::filesystem::create_directories(program_ + "/delivery/USER");
    std::filesystem::create_directories(program_ + "/delivery/TEMPLATE");
    // Set before the registry object is made, so the temporary directory is in force from its
    // first use. The final 1 overwrites a value inherited from the environment.
    setenv("CORVIA_REGISTRY_DIR", (dir_.path() + "/registry").c_str(), 1);
    paths_.programDir = program_;
    registry_ = std::make_unique<KeshRegistry>();
    // A browser was offered before, unless a test says otherwise.
    writeSettings("[Options]\r\nBrowser= 0\r\n");
  }

  // The variable belongs to the whole process; without this the next test would inherit a
  // directory that is not its own.
  void TearDown() override { unsetenv("CORVIA_REGISTRY_DIR"); }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before a controller reads it, and binary mode keeps the CR LF pairs as given.
  void writeSettings(const std::string& text) {
    std::ofstream(paths_.settingsFile(), std::ios::binary) << text;
  }

  // Stores the 4-byte number `value` as `name` of the registry key `key`.
  static void setNumber(const char* key, const char* name, uint32_t value) {
    const std::optional<platform::RegKey> k =
        platform::RegKey::create(platform::RegRoot::kCurrentUser, KeshRegistry::keyPath(key));
    ASSERT_TRUE(k);
    std::string bytes;
    // The least significant byte goes first: 1 is stored as 01 00 00 00.
    for (int i = 0; i < 4; ++i) {
      bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    ASSERT_TRUE(k->setValue(name, platform::RegValue{platform::kRegDword, bytes}));
  }

  static void setUseLocal(uint32_t value) { setNumber("Internet", "UseLocal", value); }

  // A controller over the fakes, loaded; what load started is forgotten.
  Status& loaded() {
    // The returned reference lasts until the next call, which replaces the controller. The clock
    // lambda reads now_ each time it is asked, so a test changes the time by assigning that
    // member.
    status_ = std::make_unique<Status>(
        paths_, settings_, *registry_, launcher_, link_, [this] { return now_; }, main_, window_);
    status_->onLoad();
    // Load itself starts several commands; dropping them lets a test compare just what its own
    // command or tick started. The window fakes are not reset here.
    launcher_.started.clear();
    return *status_;
  }

  test::TempDir dir_;
  std::string program_;
  DownloaderPaths paths_;
  DownloaderSettings settings_;
  std::unique_ptr<KeshRegistry> registry_;
  test::FakeDeliveryLauncher launcher_;
  test::FakeDeliveryLink link_;
  FakeMainWindow main_;
  FakeStatusWindow window_;
  // Before 8:00, the hour that several schedule tests choose, so that hour is still ahead when the
  // controller loads.
  std::chrono::system_clock::time_point now_ = localTime(2026, 1, 5, 7, 30);
  std::unique_ptr<Status> status_;
};

// Verbs match in any letter case and with blanks around them. The number after "start," is the
// delivery kind, while text before a bar is a page name delivered as kind 5.
TEST_F(StatusTest, CommandsRunByTheTable) {
  struct Case {
    const char* name;
    const char* command;
    bool mainLoaded;
    Strings mainCalls;
    Strings started;
    Strings events;
  };

  // A page name with "&" or a path in it is refused as a whole, not trimmed to a usable part. The
  // report rows end in text that would match the bar and comma rules, which shows that reports are
  // recognised before those rules are tried.
  const Case cases[] = {
      {"start in any case delivers the Daily list",
       "start,1",
       false,
       {"load", "deliver 1"},
       {},
       {}},
      {"a blank after the comma", "START, 2", false, {"load", "deliver 2"}, {}, {}},
      {"the search page", "  START,4  ", true, {"deliver 4"}, {}, {}},
      {"another verb", "stop,1", false, {}, {}, {}},
      {"a page name is upper-cased", "news|x", false, {"load", "deliver 5 NEWS"}, {}, {}},
      {"a page name that carries a command", "news&pc_package=all|x", false, {}, {}, {}},
      {"a page name with a path", "../x|y", false, {}, {}, {}},
      {"off", "off", false, {}, {" -bn -bu", kTimestamping}, {}},
      {"on", " On ", false, {}, {" -bn -bc", kTimestamping, kOnline}, {"splash", "splash closed"}},
      {"the idle caption", "MessageCatcher", false, {}, {}, {}},
      {"anything else", "hello", false, {}, {}, {}},
      {"a report never reaches the other rules",
       "-a pc_delivery_complete -e 0 -p x -pcat news|x",
       false,
       {},
       {},
       {}},
      {"a report with a comma",
       "-a pc_delivery_complete -e 0 -p x -pcat start,1",
       false,
       {},
       {},
       {}},
      {"exit closes the main window first",
       "exit",
       true,
       {"close"},
       {" -bn -bu", " -bn -x"},
       {"end"}},
      {"exit without a main window", "EXIT", false, {}, {" -bn -bu", " -bn -x"}, {"end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning to the fakes keeps their addresses, so what the controller was given stays valid
    // while the records start empty.
    main_ = FakeMainWindow();
    window_ = FakeStatusWindow();
    Status& status = loaded();
    // Set directly and after loading, so no "load" lands in the expected calls; a row with a
    // loaded window then shows that it is not loaded again.
    main_.loaded = c.mainLoaded;
    status.onCommand(c.command);
    EXPECT_EQ(main_.calls, c.mainCalls);
    EXPECT_EQ(launcher_.started, c.started);
    EXPECT_EQ(window_.events, c.events);
  }
}

TEST_F(StatusTest, OnAndOffSetTheBrowseThroughProxyFlag) {
  Status& status = loaded();
  // No UseLocal value is stored in this test, and load then leaves the flag off.
  EXPECT_FALSE(status.browseThroughProxy());
  status.onCommand("on");
  EXPECT_TRUE(status.browseThroughProxy());
  status.onCommand("off");
  EXPECT_FALSE(status.browseThroughProxy());
}

// The command merely notes the wish; the window opens in the following onTick. Once it is loaded,
// a further "show" brings it up without a second load.
TEST_F(StatusTest, ShowOpensTheMainWindowOnTheNextTick) {
  Status& status = loaded();
  status.onCommand("show");
  EXPECT_FALSE(main_.shown);
  status.onTick();
  EXPECT_EQ(main_.calls, (Strings{"load", "show"}));
  status.onCommand("SHOW");
  status.onTick();
  EXPECT_EQ(main_.calls, (Strings{"load", "show", "show"}));
}

// The plain " -bn" comes first, since the preferences that follow are sent to a running delivery.
// A UseLocal of 1 hands the browser over with " -bn -bc" and adds the online preference; 0 gives
// it back with " -bn -bu".
TEST_F(StatusTest, LoadStartsAndConfiguresDelivery) {
  struct Case {
    const char* name;
    uint32_t useLocal;
    Strings started;
  };

  const Case cases[] = {
      {"browsing through the proxy", 1, {" -bn", kLocal, " -bn -bc", kOnline, kTimestamping}},
      {"browsing without it", 0, {" -bn", kLocal, " -bn -bu", kTimestamping}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The controller takes its flag from this value in onLoad, so it has to be stored before the
    // controller loads.
    setUseLocal(c.useLocal);
    launcher_.started.clear();
    // The link fake is shared by both cases and counts up, so it is reset to show one hide per
    // load.
    link_.hidden = 0;
    Status status(
        paths_, settings_, *registry_, launcher_, link_, [this] { return now_; }, main_, window_);
    status.onLoad();
    EXPECT_EQ(launcher_.started, c.started);
    EXPECT_EQ(status.browseThroughProxy(), c.useLocal != 0);
    EXPECT_TRUE(window_.placed);
    EXPECT_EQ(link_.hidden, 1);
    EXPECT_TRUE(window_.boxes.empty());
  }
}

// An empty settings file means that no browser was offered yet. The first load shows the message
// and starts " -bn -bs" ahead of the preferences; the second finds the offer recorded and skips
// both.
TEST_F(StatusTest, FirstRunOffersTheBrowserChoiceOnce) {
  writeSettings("");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    launcher_.started.clear();
    window_.boxes.clear();
    // New settings for each run, so the second run cannot know of the offer from this object and
    // has to find it in what the first left stored.
    DownloaderSettings settings;
    Status status(
        paths_, settings, *registry_, launcher_, link_, [this] { return now_; }, main_, window_);
    status.onLoad();
    if (run == 0) {
      EXPECT_EQ(
          window_.boxes,
          Strings{"No browser was specified for offline browsing\n\nPlease Select a browser."});
      EXPECT_EQ(launcher_.started,
                (Strings{" -bn", " -bn -bs", kLocal, " -bn -bu", kTimestamping}));
    } else {
      EXPECT_TRUE(window_.boxes.empty());
      EXPECT_EQ(launcher_.started, (Strings{" -bn", kLocal, " -bn -bu", kTimestamping}));
    }
  }
}

// The controller adds a section of its own and leaves the rest byte for byte: the LF line ends
// above it stay, while its own lines end in CR LF. Loading again must not add the section twice.
TEST_F(StatusTest, LoadWritesTheLoggerCommandAndKeepsTheRestOfOemCfg) {
  const std::string oem = paths_.oemConfig();
  const std::string before =
      "; the product's settings\nproxyport=8384\nproductclass=CorviaDownloaderCls\n";
  std::ofstream(oem, std::ios::binary) << before;
  loaded();
  const std::string expected =
      before + "[CorviaDownloader]\r\nloggercommandline=\"" + program_ + "/corviarun\"\r\n";
  EXPECT_EQ(test::readFileBytes(oem), expected);
  // A second run replaces its own line only.
  loaded();
  EXPECT_EQ(test::readFileBytes(oem), expected);
}

// Delivery has to be running still when it is told to release the browser, so " -bn -bu" precedes
// " -bn -x". The "exit" command uses the same order.
TEST_F(StatusTest, CloseGivesTheBrowserBackBeforeDeliveryQuits) {
  Status& status = loaded();
  status.onClose();
  EXPECT_EQ(launcher_.started, (Strings{" -bn -bu", " -bn -x"}));
}

// A logger report of a package recorded in the browser, as delivery writes it.
std::string recordedReport(const std::string& page, const std::string& category) {
  return "-a pc_specify -e 200 -p http%3A%2F%2Fcorvia.local%2FUSER%2F" + page + " -pcat " +
         category;
}

// The category in the report picks the list, in any letter case: once is 0, daily 1, weekly 2. The
// page says Daily in every case, so the "drop 0" and "drop 2" rows show that its own category is
// not used. A category without a list still has its package unsubscribed and its page deleted.
TEST_F(StatusTest, AdoptsARecordedPackage) {
  struct Case {
    const char* name;
    const char* category;
    Strings mainCalls;
  };

  const Case cases[] = {
      {"daily", "Daily", {"load", "drop 1 http://example.test/a.htm", "close"}},
      {"once", "once", {"load", "drop 0 http://example.test/a.htm", "close"}},
      {"weekly", "WEEKLY", {"load", "drop 2 http://example.test/a.htm", "close"}},
      {"another category adds nothing", "News", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = paths_.userDir() + "/qspec3.htm";
    // The page as delivery writes it: lines ended by LF alone.
    std::ofstream(page, std::ios::binary)
        << "<cachesite  name=\"Recorded site\" category=Daily>\n"
           "\t<cacheitem href=http://example.test/a.htm diglevel=1>\n"
           "</cachesite>\n";
    // The window starts unloaded, so the controller loads it for the drop and closes it again
    // afterwards.
    main_ = FakeMainWindow();
    window_ = FakeStatusWindow();
    Status& status = loaded();
    status.onCommand(recordedReport("qspec3.htm", c.category));
    EXPECT_EQ(main_.calls, c.mainCalls);
    EXPECT_EQ(launcher_.started, Strings{" -bn -h proxycache=pc_unsubscribe&pc_package="
                                         "http%3A%2F%2Fcorvia.local%2FUSER%2Fqspec3.htm"});
    EXPECT_FALSE(std::filesystem::exists(page));
    // The label is emptied at the end, also when no URL was added.
    EXPECT_EQ(window_.labels, (Strings{"Adding URL", ""}));
  }
}

// No qspec9.htm was written, so there is no URL to add and the main window is not even loaded. The
// unsubscribe still goes out, or delivery would keep the package.
TEST_F(StatusTest, AdoptionOfAnUnreadablePageStillUnsubscribes) {
  Status& status = loaded();
  status.onCommand(recordedReport("qspec9.htm", "Daily"));
  EXPECT_TRUE(main_.calls.empty());
  EXPECT_EQ(launcher_.started, Strings{" -bn -h proxycache=pc_unsubscribe&pc_package="
                                       "http%3A%2F%2Fcorvia.local%2FUSER%2Fqspec9.htm"});
}

TEST_F(StatusTest, ReportsNamingOtherFilesDeleteNothing) {
  const std::string victim = paths_.deliveryDir() + "/victim";
  std::ofstream(victim) << "keep me";
  // A real page with an item, so a report wrongly taken for a recorded package would have
  // something to add and delete, and the checks below would notice.
  std::ofstream(paths_.userDir() + "/qspec1.htm") << "<cacheitem href=http://x/>";
  const char* reports[] = {
      "-a pc_delivery_complete -e 0 -p http%3A%2F%2Fcorvia.local%2FUSER%2Fqspec1.htm -pcat x "
      "pc_specify QSPEC/../../victim",
      "-a pc_specify -e 200 -p http%3A%2F%2Fcorvia.local%2FUSER%2F..%2Fvictim -pcat Daily",
      "-a pc_specify -e 200 -p http%3A%2F%2Fcorvia.local%2FUSER%2Fqspec1.htm%2F..%2F..%2Fvictim "
      "-pcat Daily",
      "-a pc_specify -e 200 -p http%3A%2F%2Fother.host%2FUSER%2Fqspec1.htm -pcat Daily",
      "x -a pc_specify -e 200 -p http%3A%2F%2Fcorvia.local%2FUSER%2Fqspec1.htm -pcat Daily",
  };
  Status& status = loaded();
  for (const char* report : reports) {
    SCOPED_TRACE(report);
    status.onCommand(report);
    EXPECT_TRUE(launcher_.started.empty());
    EXPECT_TRUE(main_.calls.empty());
  }
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_TRUE(std::filesystem::exists(paths_.userDir() + "/qspec1.htm"));
}

// The search stops at the first CR, not at LF. A page with LF line ends is therefore searched
// whole, while one with CR LF gives just "<cachesite>" and so no URL. An unquoted address ends at
// a blank or ">", a quoted one may contain blanks.
TEST_F(StatusTest, FirstItemUrlOfAPage) {
  struct Case {
    const char* name;
    const char* page;
    const char* url;
  };

  const Case cases[] = {
      {"lines ended by LF", "<cachesite>\n\t<cacheitem href=http://a/b.htm>\n</cachesite>\n",
       "http://a/b.htm"},
      {"with keywords after it", "<cacheitem href=http://a/ diglevel=2>", "http://a/"},
      {"quoted", "<cacheitem href=\"http://a/x y\">", "http://a/x y"},
      {"only the first line up to a CR counts", "<cachesite>\r\n<cacheitem href=http://a/>\r\n",
       ""},
      {"no item", "<cachesite name=x>\n</cachesite>\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Status::firstItemUrl(c.page), c.url);
  }
}

// One title is used per tick. With a count, the text after the hyphen becomes the label, leading
// blank included: "Corvia - 2 to go" gives " 2 to go". A title without a count ends the display,
// and so does having no title.
TEST_F(StatusTest, TickFollowsDeliverysTitle) {
  Status& status = loaded();
  // Set by hand, so this window was not loaded by the controller for a delivery.
  main_.loaded = true;
  link_.titles = {std::string("Corvia - 2 to go"), std::string("Corvia"), std::nullopt};
  link_.hidden = 0;

  status.onTick();
  EXPECT_TRUE(window_.shown);
  EXPECT_EQ(window_.label, " 2 to go");
  EXPECT_TRUE(main_.stopShown);
  EXPECT_EQ(link_.hidden, 1);

  status.onTick();
  EXPECT_FALSE(window_.shown);
  EXPECT_FALSE(main_.stopShown);
  EXPECT_EQ(link_.hidden, 2);

  // The tick before has already hidden the window; showing it again makes the hiding by this tick
  // visible. With no title there is nothing to hide on delivery's side, so that count stays at 2.
  window_.shown = true;
  status.onTick();
  EXPECT_FALSE(window_.shown);
  EXPECT_EQ(link_.hidden, 2);
}

// The start command loaded the window itself, so the controller closes it as well, once a title
// with a count has been followed by one without.
TEST_F(StatusTest, MainWindowLoadedForADeliveryClosesWhenItEnds) {
  Status& status = loaded();
  link_.titles = {std::string("Corvia - 1 to go"), std::string("Corvia")};
  status.onCommand("start,1");
  EXPECT_EQ(main_.calls, (Strings{"load", "deliver 1"}));
  status.onTick();
  EXPECT_TRUE(main_.loaded);
  status.onTick();
  EXPECT_EQ(main_.calls, (Strings{"load", "deliver 1", "close"}));
}

TEST_F(StatusTest, MainWindowLoadedForADeliveryThatNeverShowsACountClosesAfterTheGrace) {
  Status& status = loaded();
  status.onCommand("start,2");
  // With no title to go by, the window stays through kCloseGraceTicks ticks and closes on the one
  // after, which leaves a slow delivery time to show its first count.
  for (int i = 0; i < Status::kCloseGraceTicks; ++i) {
    status.onTick();
  }
  EXPECT_TRUE(main_.loaded);
  status.onTick();
  EXPECT_FALSE(main_.loaded);
}

// The schedules: the deliveries that ticks every few minutes start between two times, each
// as "<day> <hour> <kind>".
class StatusScheduleTest : public StatusTest {
 protected:
  // Ticks come every 7 minutes and the end time is excluded. From 7:30 the sixth tick is at 8:05,
  // the first inside hour 8. The loop moves now_ itself and leaves it at the first step not before
  // the end, so a following run can go on from there.
  Strings run(Status& status,
              std::chrono::system_clock::time_point from,
              std::chrono::system_clock::time_point to) {
    Strings fired;
    for (now_ = from; now_ < to; now_ += std::chrono::minutes(7)) {
      // Cleared per tick so that a delivery is put down to the tick that started it. Loads and
      // closes land in calls too and are passed over.
      main_.calls.clear();
      status.onTick();
      for (const std::string& call : main_.calls) {
        if (call.rfind("deliver", 0) == 0) {
          const std::time_t t = std::chrono::system_clock::to_time_t(now_);
          std::tm tm{};
          localtime_r(&t, &tm);
          // "deliver " is eight characters long, so the rest of the call is the kind.
          fired.push_back(std::to_string(tm.tm_mday) + " " + std::to_string(tm.tm_hour) + " " +
                          call.substr(8));
        }
      }
    }
    return fired;
  }

  // Changes the settings object in use, not the file, as a choice in the main window would. Hours
  // run from 1 to 24 and are stored one lower: 14 sets index 13.
  void chooseHours(std::initializer_list<int> hours) {
    settings_.hours.fill(false);
    for (int h : hours) {
      settings_.hours[static_cast<size_t>(h - 1)] = true;
    }
  }
};

// Eight ticks fall within each 8:00 hour, from 8:05 to 8:54 on the first day, yet each day has one
// delivery. The run ends at 7:00 on the 8th, before that day's turn.
TEST_F(StatusScheduleTest, DailyAtTheChosenHourOnEveryDay) {
  // Monday 5 January 2026, 7:30.
  writeSettings("[Options]\r\nBrowser= 0\r\n[Hours]\r\nHour8=-1\r\n");
  Status& status = loaded();
  EXPECT_EQ(run(status, now_, localTime(2026, 1, 8, 7, 0)), (Strings{"5 8 1", "6 8 1", "7 8 1"}));
}

// Day2 is Monday. The Weekly list goes out at the first chosen hour of that day, after the Daily
// list, and not again at 20:00.
TEST_F(StatusScheduleTest, WeeklyOnTheChosenDayAtTheFirstChosenHour) {
  writeSettings(
      "[Options]\r\nBrowser= 0\r\n[Hours]\r\nHour8=-1\r\nHour20=-1\r\n[Days]\r\nDay2=-1\r\n");
  Status& status = loaded();
  EXPECT_EQ(run(status, now_, localTime(2026, 1, 7, 0, 0)),
            (Strings{"5 8 1", "5 8 2", "5 20 1", "6 8 1", "6 20 1"}));
  // Three weeks: the Weekly list on each Monday only.
  Strings weekly;
  // Continues from where the first run stopped, so Monday the 5th is not repeated.
  for (const std::string& f : run(status, now_, localTime(2026, 1, 27, 0, 0))) {
    if (f.back() == '2') {
      weekly.push_back(f);
    }
  }
  EXPECT_EQ(weekly, (Strings{"12 8 2", "19 8 2", "26 8 2"}));
}

TEST_F(StatusScheduleTest, TheHourCurrentAtLoadCountsAsServed) {
  writeSettings("[Options]\r\nBrowser= 0\r\n[Hours]\r\nHour8=-1\r\n[Days]\r\nDay2=-1\r\n");
  // Has to be set before loading, since the controller notes the current hour as served at load.
  // Both lists are due on this Monday at 8:00 and neither goes out; on Tuesday just the Daily list
  // is due.
  now_ = localTime(2026, 1, 5, 8, 10);
  Status& status = loaded();
  EXPECT_EQ(run(status, now_, localTime(2026, 1, 6, 9, 0)), (Strings{"6 8 1"}));
}

// Hour24 covers 0:00 to 0:59 and belongs to the day that has just begun, so starting on the 5th
// the first delivery is dated the 6th.
TEST_F(StatusScheduleTest, Hour24IsTheHourAfterMidnight) {
  writeSettings("[Options]\r\nBrowser= 0\r\n[Hours]\r\nHour24=-1\r\n");
  Status& status = loaded();
  EXPECT_EQ(run(status, now_, localTime(2026, 1, 7, 12, 0)), (Strings{"6 0 1", "7 0 1"}));
}

TEST_F(StatusScheduleTest, AChangeOfTheChosenHoursCountsFromTheNextTick) {
  writeSettings("[Options]\r\nBrowser= 0\r\n[Hours]\r\nHour8=-1\r\n");
  Status& status = loaded();
  EXPECT_EQ(run(status, now_, localTime(2026, 1, 5, 12, 0)), (Strings{"5 8 1"}));
  // The user picks 14:00 instead of 8:00 in the main window.
  chooseHours({14});
  EXPECT_EQ(run(status, now_, localTime(2026, 1, 7, 12, 0)), (Strings{"5 14 1", "6 14 1"}));
  // And 8:00 again besides: it is not served yet today.
  chooseHours({8, 14});
  // The change comes at noon on the 7th, when 8:00 has already passed; that hour is not made up,
  // and first delivers on the 8th.
  EXPECT_EQ(run(status, now_, localTime(2026, 1, 8, 0, 0)), (Strings{"7 14 1"}));
  EXPECT_EQ(run(status, now_, localTime(2026, 1, 8, 9, 0)), (Strings{"8 8 1"}));
}

// A chosen day has an effect only through a chosen hour. The run covers Monday the 5th to Sunday
// the 11th, so the chosen days all come up.
TEST_F(StatusScheduleTest, NoHourChosenDeliversNothing) {
  writeSettings("[Options]\r\nBrowser= 0\r\n[Days]\r\nDay1=-1\r\nDay2=-1\r\nDay3=-1\r\n");
  Status& status = loaded();
  EXPECT_TRUE(run(status, now_, localTime(2026, 1, 12, 0, 0)).empty());
}

}  // namespace
}  // namespace corvia
