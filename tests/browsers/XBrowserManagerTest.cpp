/*
 * Tests how XBrowserManager takes over a browser's proxy settings, gives them back and lets the
 * user choose a browser. The first group uses scripted browsers that write each request to one
 * shared log, so the order of calls can be compared. The second runs the real browser classes
 * against fake browser programs and compares the user's settings before and after. In both, a
 * scripted UI stands in for the file choosers and message boxes.
 */
#include "browsers/XBrowserManager.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "browsers/XExplorerBrowser.h"
#include "browsers/XNetscapeBrowser.h"
#include "tests/support/BrowserFixture.h"
#include "tests/support/FakeDesktop.h"
#include "tests/support/ScriptedUi.h"

namespace corvia {
namespace {

// The address the manager must recognise as its own, also when it is spelled with localhost, as
// one case below does.
constexpr const char* kOurProxy = "http://127.0.0.1:384";
constexpr const char* kAutoDial =
    "registry://HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/"
    "EnableAutoDial";

// A browser that records what the manager asks of it.
class ScriptedBrowser : public XBrowser {
 public:
  // The log is held by reference and shared by both browsers, so it shows the order across them;
  // it must outlive them.
  ScriptedBrowser(const char* typeId, const char* exe, std::vector<std::string>& log)
      : typeId_(typeId), exe_(exe), log_(log) {}

  // Hands the scripted former proxy to the base class's formerProxy_, from which the expected
  // upstream comes, and marks the browser as pointing at us so that a later restore has something
  // to undo.
  void installProxy() override {
    log_.push_back(typeId_ + " install");
    formerProxy_.set(former, XURL::kSetText);
    pointsAtUs = true;
  }

  void saveSettings(const RWCString&) override { log_.push_back(typeId_ + " save"); }

  void restoreSettings(const RWCString&) override {
    log_.push_back(typeId_ + " restore");
    pointsAtUs = false;
  }

  // Ignores the address and answers from the flag, so a test can put a browser into the state a
  // broken-off run leaves behind.
  bool usesProxy(const XURL&) override { return pointsAtUs; }

  bool isBrowserExe(const RWCString& fileName) const override {
    return fileName.isEqualNoCase(exe_);
  }

  RWCString findExePath() override { return installedAt; }

  // Only the one path a test names is refused.
  bool isSupportedVersion(const RWCString& path) override { return path != unsupported; }

  bool launch() override {
    log_.push_back(typeId_ + " launch");
    return true;
  }

  void quit() override { log_.push_back(typeId_ + " quit"); }

  RWCString typeId() const override { return typeId_.c_str(); }

  // Set directly by the tests: the proxy state, the former proxy, the path of the installed
  // program and the path to refuse.
  bool pointsAtUs = false;
  std::string former;
  std::string installedAt;
  std::string unsupported;

 private:
  std::string typeId_;
  std::string exe_;
  std::vector<std::string>& log_;
};

// Declares log_ before manager_, so the log is destroyed after the browsers that refer to it.
class XBrowserManagerTest : public test::BrowserFixture {
 protected:
  XBrowserManagerTest() {
    auto nav = std::make_unique<ScriptedBrowser>("NETNAVIG", "netscape.exe", log_);
    auto ie = std::make_unique<ScriptedBrowser>("MSEXPLOR", "iexplore.exe", log_);
    // The plain pointers are taken before the browsers are moved into the manager, which owns them
    // from then on; they stay usable while manager_ lives.
    nav_ = nav.get();
    ie_ = ie.get();
    manager_.configure(kStore, kOurProxy, "http://corvia.local/", "Velko");
    // The order of registration matters: the recovery test expects the reverse of it.
    manager_.addBrowser(std::move(nav), 40019);
    manager_.addBrowser(std::move(ie), 40022);
    manager_.setUi(&ui_);
  }

  std::vector<std::string> log_;
  ScriptedBrowser* nav_;
  ScriptedBrowser* ie_;
  XBrowserManager manager_;
  test::ScriptedUi ui_;
};

// Netscape was added first and Explorer second, so Explorer must be restored first.
TEST_F(XBrowserManagerTest, RecoveryRestoresTheBrowsersLeftOnOurProxyLastFirst) {
  nav_->pointsAtUs = true;
  ie_->pointsAtUs = true;
  manager_.recoverBrowsers();
  EXPECT_EQ(log_, (std::vector<std::string>{"MSEXPLOR restore", "NETNAVIG restore"}));
  log_.clear();
  // The first recovery cleared both flags, so a second one must find nothing to do.
  manager_.recoverBrowsers();
  EXPECT_TRUE(log_.empty());
}

// A browser still on our proxy must be restored before its settings are saved; otherwise our own
// address would be saved as the user's. The upstream is the browser's former proxy, unless that is
// ourselves.
TEST_F(XBrowserManagerTest, UseProxySavesOrFirstRestoresAndNeverRelaysToItself) {
  struct Case {
    const char* name;
    bool pointsAtUs;
    const char* former;
    std::vector<std::string> calls;
    const char* upstream;
  };

  const Case cases[] = {
      {"fresh", false, "http://up:8080", {"MSEXPLOR save", "MSEXPLOR install"}, "http://up:8080"},
      {"left on our proxy",
       true,
       "http://up:8080",
       {"MSEXPLOR restore", "MSEXPLOR save", "MSEXPLOR install"},
       "http://up:8080"},
      {"former is ourselves",
       false,
       "http://localhost:384/",
       {"MSEXPLOR save", "MSEXPLOR install"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    // The type is given in lower case on purpose: it must match "MSEXPLOR" ignoring case.
    manager_.selectBrowser("msexplor", "/opt/ie/iexplore.exe");
    ASSERT_EQ(manager_.current(), ie_);
    EXPECT_EQ(manager_.currentId(), 40022u);
    // The path is split after its last slash, which stays with the directory; the argument is the
    // start page given to configure().
    EXPECT_EQ(ie_->directory(), "/opt/ie/");
    EXPECT_EQ(ie_->exeName(), "iexplore.exe");
    EXPECT_EQ(ie_->arguments(), "http://corvia.local/");
    ie_->pointsAtUs = c.pointsAtUs;
    ie_->former = c.former;
    XURL upstream;
    // Starts from a stale value, so the check proves that useProxy() overwrites the upstream, also
    // when the result is empty.
    upstream.set("http://stale", XURL::kSetText);
    manager_.useProxy(upstream);
    EXPECT_EQ(log_, c.calls);
    EXPECT_EQ(upstream.text(), c.upstream);
    // Leaves no current browser, so each case starts afresh; the calls it logs are cleared at the
    // top of the next pass.
    manager_.restoreBrowser();
    EXPECT_FALSE(manager_.hasBrowser());
  }
  // An unknown type changes nothing; without a current browser nothing happens.
  log_.clear();
  manager_.selectBrowser("OPERA", "/x/opera");
  EXPECT_FALSE(manager_.hasBrowser());
  XURL upstream;
  manager_.startSession(upstream);
  manager_.restoreBrowser();
  EXPECT_TRUE(log_.empty());
}

// A session saves first, because installing overwrites what is to be saved, and launches last, so
// the browser starts with the proxy in place. The way back quits the browser before its settings
// are restored, and the current id falls back to 0.
TEST_F(XBrowserManagerTest, RestoreBrowserQuitsAndRestoresOnlyABrowserOnOurProxy) {
  manager_.selectBrowser("NETNAVIG", "/opt/nav/netscape.exe");
  XURL upstream;
  manager_.startSession(upstream);
  EXPECT_EQ(log_,
            (std::vector<std::string>{"NETNAVIG save", "NETNAVIG install", "NETNAVIG launch"}));
  log_.clear();
  manager_.restoreBrowser();
  EXPECT_EQ(log_, (std::vector<std::string>{"NETNAVIG quit", "NETNAVIG restore"}));
  EXPECT_EQ(manager_.currentId(), 0u);
}

// Follows the user's value 1: useProxy() sets it to 0 and keeps the 1 under the manager's store
// key, and restoreBrowser() writes the 1 back and removes the kept copy. If the second useProxy()
// saved again, it would keep 0 and the user's value would be lost.
TEST_F(XBrowserManagerTest, AutoDialIsSavedOnceGivenBackAndSurvivesACrash) {
  setLong(kAutoDial, 1);
  manager_.selectBrowser("NETNAVIG", "/opt/nav/netscape.exe");
  XURL upstream;
  manager_.useProxy(upstream);
  EXPECT_EQ(text(kAutoDial), "0");
  manager_.useProxy(upstream);  // saved once: the 0 is not taken for the user's value
  manager_.restoreBrowser();
  EXPECT_EQ(text(kAutoDial), "1");
  EXPECT_EQ(text(std::string(kStore) + "AutoDial"), "<none>");

  // The run ends without giving anything back; the next one mends it at start-up.
  manager_.selectBrowser("NETNAVIG", "/opt/nav/netscape.exe");
  manager_.useProxy(upstream);
  EXPECT_EQ(text(kAutoDial), "0");
  // A second manager on the same store plays the next run. It has no browsers added, so the dial
  // setting must be mended from the stored copy alone.
  XBrowserManager next;
  next.configure(kStore, kOurProxy, "", "Velko");
  next.recoverBrowsers();
  EXPECT_EQ(text(kAutoDial), "1");
  EXPECT_EQ(text(std::string(kStore) + "AutoDial"), "<none>");
}

// Each case scripts the user's answers and compares the chooser titles and box captions that
// result, which shows how often the manager asked and for which browser.
TEST_F(XBrowserManagerTest, ChooseBrowserAsksAgainOnDoubtAndRefusesUnsupportedVersions) {
  ie_->installedAt = "/opt/ie/iexplore.exe";
  ie_->unsupported = "/old/iexplore.exe";

  // In files, nullopt is a cancelled chooser. The answers are used in order, and finalPath is
  // compared only when a browser was chosen.
  struct Case {
    const char* name;
    const char* typeId;
    std::vector<std::optional<std::string>> files;
    std::vector<int> boxAnswers;
    bool chosen;
    const char* finalType;
    const char* finalPath;
    std::vector<std::string> titles;
    std::vector<std::string> captions;
  };

  const std::string ie = "Choose Your Internet Explorer";
  const std::string nav = "Choose Your Netscape Browser";
  // In the third case /b/mozilla is not the expected netscape.exe, so a box asks: Cancel brings
  // the chooser back, and OK on the second round accepts the same file, giving two titles and two
  // captions. In the fourth the file name is right but the version is refused, so the chooser
  // returns after one box.
  const Case cases[] = {
      {"cancelled", "NETNAVIG", {std::nullopt}, {}, false, "NETNAVIG", "", {nav}, {}},
      {"no type: the installed one",
       "",
       {"/opt/ie/iexplore.exe"},
       {},
       true,
       "MSEXPLOR",
       "/opt/ie/iexplore.exe",
       {ie},
       {}},
      {"doubt cancelled, then confirmed",
       "NETNAVIG",
       {"/b/mozilla", "/b/mozilla"},
       {platform::kIdCancel, platform::kIdOk},
       true,
       "NETNAVIG",
       "/b/mozilla",
       {nav, nav},
       {"Don't Recognize Browser", "Don't Recognize Browser"}},
      {"unsupported, then the installed one",
       "MSEXPLOR",
       {"/old/iexplore.exe", "/opt/ie/iexplore.exe"},
       {},
       true,
       "MSEXPLOR",
       "/opt/ie/iexplore.exe",
       {ie, ie},
       {"Unsupported Browser Version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.fileAnswers = c.files;
    ui_.boxAnswers = c.boxAnswers;
    // The records are emptied for each case, so the lists compared below hold this case's windows
    // alone.
    ui_.choosers.clear();
    ui_.boxes.clear();
    RWCString typeId = c.typeId;
    RWCString path;
    EXPECT_EQ(manager_.chooseBrowser(nullptr, typeId, path), c.chosen);
    EXPECT_EQ(typeId, c.finalType);
    if (c.chosen) {
      EXPECT_EQ(path, c.finalPath);
    }
    std::vector<std::string> titles;
    for (const platform::FileChooser& chooser : ui_.choosers) {
      titles.push_back(chooser.title);
    }
    EXPECT_EQ(titles, c.titles);
    std::vector<std::string> captions;
    for (const test::ScriptedUi::Box& box : ui_.boxes) {
      captions.push_back(box.caption);
    }
    EXPECT_EQ(captions, c.captions);
  }
  // What remains recorded is the last case: its second chooser must point at the installed
  // /opt/ie/iexplore.exe and not at the refused file in /old, and its single box names the product
  // given to configure().
  ASSERT_FALSE(ui_.choosers.empty());
  const platform::FileChooser& last = ui_.choosers.back();
  EXPECT_EQ(last.filterIndex, 2u);
  EXPECT_EQ(last.directory, "/opt/ie");
  EXPECT_EQ(last.fileName, "iexplore.exe");
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].text,
            "The browser you have selected is unsupported. Only browsers that support HTML "
            "tables can be used with Velko.");
}

// The real browser classes against the fake browser programs: choose, point at the proxy,
// start, quit, and the user's settings back byte for byte.
class BrowserSessionTest : public test::BrowserFixture {
 protected:
  // The three environment variables lead the runtime files, the process records and the browser's
  // report into the fixture's directory. They are set before the manager is configured and, being
  // declared before manager_, are put back after it is gone.
  BrowserSessionTest()
      : runtime_("CORVIA_RUNTIME_DIR", dir_.path() + "/run"),
        processes_("CORVIA_PROCESS_DIR", dir_.path()),
        report_("CORVIA_FAKE_BROWSER_REPORT", dir_.path() + "/report.txt") {
    manager_.configure(kStore, kOurProxy, "http://corvia.local/", "Velko");
    manager_.addBrowser(std::make_unique<XNetscapeBrowser>(), 40019);
    manager_.addBrowser(std::make_unique<XExplorerBrowser>(), 40022);
    manager_.setUi(&ui_);
  }

  // The fake browsers are separate processes, so their effects arrive at some later moment. Polls
  // every 20 ms and gives up after 30 seconds; a condition that already holds returns at once.
  bool waitFor(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Read anew at each call, so polling sees lines the browser has added since.
  std::string report() { return readFile(dir_.path() + "/report.txt"); }

  test::ScopedEnv runtime_;
  test::ScopedEnv processes_;
  test::ScopedEnv report_;
  test::ScriptedUi ui_;
  XBrowserManager manager_;
};

TEST_F(BrowserSessionTest, EachFakeBrowserRunsOnOurProxyAndGetsItsSettingsBack) {
  struct Case {
    const char* typeId;
    const char* program;
    const char* exe;
    const char* reported;  // the settings line the browser reports while on our proxy
    const char* upstream;
  };

  const Case cases[] = {
      {"NETNAVIG", CORVIA_FAKE_NETSCAPE, "netscape.exe", "proxy=127.0.0.1:384\n",
       "http://up.example:8080"},
      {"MSEXPLOR", CORVIA_FAKE_IEXPLORE, "iexplore.exe", "proxy=127.0.0.1:384\n",
       "http://ie-up.example:3128"},
  };
  setLong(
      "registry://HKEY_CURRENT_USER/Software/Netscape/Netscape Navigator/Proxy "
      "Information/Proxy Type",
      1);
  setString(
      "registry://HKEY_CURRENT_USER/Software/Netscape/Netscape Navigator/Proxy "
      "Information/HTTP_Proxy",
      "up.example");
  setLong(
      "registry://HKEY_CURRENT_USER/Software/Netscape/Netscape Navigator/Proxy "
      "Information/Http_ProxyPort",
      8080);
  setString("registry://HKEY_CURRENT_USER/Software/Netscape/Netscape Navigator/Main/Home Page",
            "http://home.example/");
  setString(
      "registry://HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet "
      "Settings/ProxyServer",
      "ie-up.example:3128");
  setLong(
      "registry://HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet "
      "Settings/ProxyEnable",
      1);
  setString("registry://HKEY_CURRENT_USER/Software/Microsoft/Internet Explorer/Main/Start Page",
            "http://ie-home.example/");
  // Turned on so that each session has to switch it off, and the registry comparison also proves
  // its return.
  setLong(kAutoDial, 1);
  const std::string ini = browserDir() + "/netscape.ini";
  // The line ends are written out as \r\n because the file is later compared byte for byte.
  writeFile(ini,
            "[Main]\r\nMozilla=4.05\r\nHome Page=http://home.example/\r\n\r\n"
            "[Proxy Information]\r\nProxy Type=1\r\nHTTP_Proxy=up.example\r\n"
            "Http_ProxyPort=8080\r\n");
  // Taken once, after all settings are in place and before the first session; both browsers are
  // compared with the same state, so nothing may be left over from either.
  const std::string registryBefore = userSettings();
  const std::string iniBefore = readFile(ini);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeId);
    const std::string exe = browserDir() + "/" + c.exe;
    // Copied under the browser's usual file name, since an unknown name would bring up the doubt
    // box.
    std::filesystem::copy_file(c.program, exe, std::filesystem::copy_options::overwrite_existing);
    // Otherwise the wait below could be satisfied by the previous browser's "home=" line. On the
    // first pass there is no file, which remove() accepts.
    std::filesystem::remove(dir_.path() + "/report.txt");

    ui_.fileAnswers = {exe};
    RWCString typeId = c.typeId;
    RWCString path;
    ASSERT_TRUE(manager_.chooseBrowser(nullptr, typeId, path));
    manager_.selectBrowser(typeId, path);
    EXPECT_FALSE(manager_.isBrowserRunning());
    XURL upstream;
    manager_.startSession(upstream);
    EXPECT_EQ(upstream.text(), c.upstream);
    // The checks that follow read the report without waiting, so the line waited for must not come
    // before the proxy and page lines.
    ASSERT_TRUE(waitFor([this] { return report().find("home=") != std::string::npos; }));
    EXPECT_NE(report().find(c.reported), std::string::npos) << report();
    EXPECT_NE(report().find("page=http://corvia.local/\n"), std::string::npos) << report();
    EXPECT_NE(report().find("home=http://corvia.local/\n"), std::string::npos) << report();
    EXPECT_TRUE(manager_.isBrowserRunning());
    EXPECT_EQ(text(kAutoDial), "0");

    // Taken before restoreBrowser(), which leaves no current browser; the manager still owns the
    // object, so it can be asked whether the program has ended.
    XBrowser* browser = manager_.current();
    manager_.restoreBrowser();
    // The program must have ended before its report and the settings are compared, as it could
    // still be writing until then.
    EXPECT_TRUE(waitFor([browser] { return !browser->isRunning(); }));
    EXPECT_NE(report().find("quit\n"), std::string::npos) << report();
    EXPECT_EQ(userSettings(), registryBefore);
    EXPECT_EQ(readFile(ini), iniBefore);
  }
}

}  // namespace
}  // namespace corvia
