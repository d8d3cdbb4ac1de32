/*
 * Runs the Internet Explorer support against a scratch registry and a fake desktop. The tests put
 * registry values in place, set the version the desktop reports for the executable, select the
 * browser, then save, install and restore and compare what is left. The version decides whether
 * the proxy is written as a whole URL or as host and port. Saving has to precede installing, since
 * restoring works from the saved record.
 */
#include "browsers/XExplorerBrowser.h"

#include <gtest/gtest.h>

#include "tests/support/BrowserFixture.h"
#include "tests/support/FakeDesktop.h"

namespace corvia {
namespace {

constexpr const char* kSettings =
    "registry://HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/";
constexpr const char* kStartPageValue =
    "registry://HKEY_CURRENT_USER/Software/Microsoft/Internet Explorer/Main/Start Page";
constexpr const char* kCacheValue =
    "registry://HKEY_LOCAL_MACHINE/Software/Microsoft/Internet Explorer/Main/"
    "Cache_Update_Frequency";
constexpr const char* kStartPage = "http://corvia.local/";

class XExplorerBrowserTest : public test::BrowserFixture {
 protected:
  std::string exe() const { return browserDir() + "/iexplore.exe"; }

  // Null erases the entry, because desktop_ lives for the whole test and a version left by an
  // earlier case would otherwise answer for an unreadable one.
  void select(const char* version, const char* ourProxy = "http://127.0.0.1:384") {
    if (version != nullptr) {
      desktop_.versions[exe()] = version;
    } else {
      desktop_.versions.erase(exe());
    }
    browser_.select(RWCString(browserDir()), "iexplore.exe", kStartPage, ourProxy, 0);
  }

  static XURL url(const char* text) {
    XURL u;
    u.set(text, XURL::kSetText);
    return u;
  }

  test::FakeDesktop desktop_;
  test::FakeProcessSource processes_;
  XExplorerBrowser browser_;
};

TEST_F(XExplorerBrowserTest, VersionsDecideTheProxyFormAndSupport) {
  struct Case {
    const char* version;  // null: cannot be read
    bool hostPort;
    bool supported;
  };

  // The values sit on both sides of each limit: 4.40.308 is refused and 4.40.309 accepted,
  // 4.69.1000 takes the whole URL and 4.70.1155 host and port. An unreadable version counts as
  // supported and falls to the whole URL.
  const Case cases[] = {
      {"4.70.1155", true, true},     {"4.40.308", false, false},  {"4.71.1712.6", true, true},
      {"5.0.2014.0216", true, true}, {"4.72.3110.8", true, true}, {"4.40.309", false, true},
      {"4.69.1000", false, true},    {nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version != nullptr ? c.version : "unreadable");
    select(c.version);
    EXPECT_EQ(browser_.usesHostPortProxy(RWCString(exe())), c.hostPort);
    EXPECT_EQ(browser_.isSupportedVersion(RWCString(exe())), c.supported);
  }
}

TEST_F(XExplorerBrowserTest, InstallWritesEachProxyFormAndRestoreGivesTheSettingsBack) {
  struct Case {
    const char* name;
    const char* version;
    const char* ourProxy;
    const char* server;  // null: no value
    int32_t enable;      // -1: no value
    const char* installed;
    const char* former;
  };

  // In a list only the http entry is replaced, so "ftp=a:21;http=b:80" keeps its ftp part and b:80
  // becomes the former proxy. A list without http gains the entry. A proxy that was switched off
  // is not reported as former, and our URL without a port is written with 80.
  const Case cases[] = {
      {"whole URL", "4.40.308", "http://127.0.0.1:384", "http://up:3128", 1, "http://127.0.0.1:384",
       "http://up:3128"},
      {"host and port", "4.70.1155", "http://127.0.0.1:384", "a:8080", 1, "127.0.0.1:384",
       "http://a:8080"},
      {"list with http", "4.70.1155", "http://127.0.0.1:384", "ftp=a:21;http=b:80", 1,
       "ftp=a:21;http=127.0.0.1:384", "http://b:80"},
      {"list without http", "4.70.1155", "http://127.0.0.1:384", "ftp=a:21", 1,
       "ftp=a:21;http=127.0.0.1:384", ""},
      {"proxy switched off", "4.70.1155", "http://127.0.0.1:384", "a:8080", 0, "127.0.0.1:384", ""},
      {"our URL without port", "4.70.1155", "http://127.0.0.1", "a:8080", 1, "127.0.0.1:80",
       "http://a:8080"},
      {"nothing configured", "4.70.1155", "http://127.0.0.1:384", nullptr, -1, "127.0.0.1:384", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty registry, so a value written by the case before cannot stand
    // in for one this case leaves out.
    std::filesystem::remove_all(dir_.path() + "/registry");
    std::filesystem::create_directories(dir_.path() + "/registry");
    setString(kStartPageValue, "http://home.example/");
    setString(kCacheValue, "Automatic");
    setLong((std::string(kSettings) + "MigrateProxy").c_str(), 1);
    if (c.server != nullptr) {
      setString((std::string(kSettings) + "ProxyServer").c_str(), c.server);
    }
    if (c.enable >= 0) {
      setLong((std::string(kSettings) + "ProxyEnable").c_str(), c.enable);
    }
    // Both roots are captured, because installing changes the start page under the current user
    // and the cache setting under the local machine.
    const std::string userBefore = userSettings();
    const std::string machineBefore = userSettings(platform::RegRoot::kLocalMachine);
    select(c.version, c.ourProxy);

    browser_.saveSettings(kStore);
    EXPECT_EQ(browser_.nativeHomeUrl(), "http://home.example/");
    browser_.installProxy();
    EXPECT_EQ(text(std::string(kSettings) + "ProxyServer"), c.installed);
    EXPECT_EQ(text(std::string(kSettings) + "ProxyEnable"), "1");
    EXPECT_EQ(text(kStartPageValue), kStartPage);
    EXPECT_EQ(text(kCacheValue), "Once_Per_Session");
    EXPECT_EQ(browser_.formerProxy().text(), c.former);
    EXPECT_TRUE(browser_.usesProxy(url(c.ourProxy)));

    browser_.restoreSettings(kStore);
    // The whole text is compared rather than single values, so a value that was absent before, as
    // in the last case, must be absent again.
    EXPECT_EQ(userSettings(), userBefore);
    EXPECT_EQ(userSettings(platform::RegRoot::kLocalMachine), machineBefore);
    EXPECT_FALSE(browser_.usesProxy(url(c.ourProxy)));
  }
}

TEST_F(XExplorerBrowserTest, RestoreWithoutASavedRecordChangesNothing) {
  setString((std::string(kSettings) + "ProxyServer").c_str(), "a:8080");
  setLong((std::string(kSettings) + "ProxyEnable").c_str(), 1);
  setString(kStartPageValue, "http://home.example/");
  const std::string before = userSettings();
  select("4.70.1155");
  // No saveSettings ran before this, so the proxy, the switch and the start page must stay as they
  // are rather than be cleared.
  browser_.restoreSettings(kStore);
  EXPECT_EQ(userSettings(), before);
}

TEST_F(XExplorerBrowserTest, UsesProxyByFormAndSwitch) {
  struct Case {
    const char* name;
    const char* version;
    const char* server;
    int32_t enable;
    bool uses;
  };

  // In the whole URL form the switch is not consulted, so ProxyEnable 0 still counts as in use,
  // even when the stored text is host and port. With 4.70.1155 both the address and the switch
  // must agree.
  const Case cases[] = {
      {"whole URL, off", "4.40.308", "http://127.0.0.1:384", 0, true},
      {"whole URL written by a later version", nullptr, "127.0.0.1:384", 0, true},
      {"host and port, on", "4.70.1155", "127.0.0.1:384", 1, true},
      {"host and port, off", "4.70.1155", "127.0.0.1:384", 0, false},
      {"list, on", "4.70.1155", "ftp=a:21;http=localhost:384", 1, true},
      {"list, off", "4.70.1155", "ftp=a:21;http=127.0.0.1:384", 0, false},
      {"other port", "4.70.1155", "127.0.0.1:385", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setString((std::string(kSettings) + "ProxyServer").c_str(), c.server);
    setLong((std::string(kSettings) + "ProxyEnable").c_str(), c.enable);
    select(c.version);
    EXPECT_EQ(browser_.usesProxy(url("http://127.0.0.1:384")), c.uses);
  }
}

TEST_F(XExplorerBrowserTest, QuitPrefersTheExplorerFrame) {
  select("5.0");
  browser_.quit();
  EXPECT_TRUE(desktop_.quits.empty());
  // IEFrame comes first in the window list, yet the other class gets the only quit request, so the
  // preference does not follow the order of the windows.
  desktop_.windows = {{"IEFrame", ""}, {"Internet Explorer_Frame", "x"}};
  browser_.quit();
  ASSERT_EQ(desktop_.quits.size(), 1u);
  EXPECT_EQ(desktop_.quits[0], "Internet Explorer_Frame");
  EXPECT_TRUE(browser_.isBrowserExe("IEXPLORE.EXE"));
}

}  // namespace
}  // namespace corvia
