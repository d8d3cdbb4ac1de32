/*
 * Drives the Navigator support through save, install and restore, with the user's settings held in
 * two places: registry values and the netscape.ini in the browser directory. seed writes both with
 * different hosts, ports and home pages, so a result shows which place it came from. Saving comes
 * before installing because restoring works from the saved record, and the restored text is
 * compared whole with a copy taken at the start. Other tests cover finding the INI file, the
 * executable and the frame window.
 */
#include "browsers/XNetscapeBrowser.h"

#include <gtest/gtest.h>

#include "browsers/XSettingsCells.h"
#include "tests/support/BrowserFixture.h"
#include "tests/support/FakeDesktop.h"

namespace corvia {
namespace {

constexpr const char* kReg = "registry://HKEY_CURRENT_USER/Software/Netscape/Netscape Navigator/";
constexpr const char* kOurProxy = "http://127.0.0.1:384";
constexpr const char* kStartPage = "http://corvia.local/";

class XNetscapeBrowserTest : public test::BrowserFixture {
 protected:
  // A Navigator set up by hand: registry values and the browser directory's netscape.ini.
  struct Seed {
    const char* version;  // "Mozilla" of the INI
    int32_t registryType;
    int32_t iniType;
    bool registryHomePage = true;
    bool iniCheckServer = true;
  };

  void seed(const Seed& s) {
    setLong((std::string(kReg) + "Proxy Information/Proxy Type").c_str(), s.registryType);
    setString((std::string(kReg) + "Proxy Information/HTTP_Proxy").c_str(), "up.example");
    setLong((std::string(kReg) + "Proxy Information/Http_ProxyPort").c_str(), 8080);
    if (s.registryHomePage) {
      setString((std::string(kReg) + "Main/Home Page").c_str(), "http://home.example/");
    }
    setLong((std::string(kReg) + "Main/Check Server").c_str(), 1);
    // The lines end in CRLF and the restored file is compared byte for byte, so rewriting a key
    // must not change the line ends.
    std::string ini = "[Main]\r\nMozilla=" + std::string(s.version) +
                      "\r\nHome Page=http://ini-home.example/\r\n";
    if (s.iniCheckServer) {
      ini += "Check Server=1\r\n";
    }
    ini += "\r\n[Proxy Information]\r\nProxy Type=" + std::to_string(s.iniType) +
           "\r\nHTTP_Proxy=ini-up.example\r\nHttp_ProxyPort=3128\r\n";
    writeFile(iniPath(), ini);
  }

  std::string iniPath() const { return browserDir() + "/netscape.ini"; }

  std::string ini(const char* section, const char* key) const {
    return text(RWCString("inifile://") + browser_.browserIniPath() + "/" + section + "/" + key);
  }

  void select() {
    browser_.select(RWCString(browserDir()), "netscape.exe", kStartPage, kOurProxy, 0);
  }

  static XURL ours() {
    XURL url;
    url.set(kOurProxy, XURL::kSetText);
    return url;
  }

  test::FakeDesktop desktop_;
  test::FakeProcessSource processes_;
  XNetscapeBrowser browser_;
};

TEST_F(XNetscapeBrowserTest, SaveInstallRestoreGivesTheUsersSettingsBackByteForByte) {
  struct Case {
    const char* name;
    Seed seed;
    bool registryUsed;
    const char* former;
    const char* nativeHome;
  };

  // The former proxy comes from the registry when its type is 1, here up.example:8080, and
  // otherwise from the INI if that is on, ini-up.example:3128. With both off it is empty. Version
  // 1.1 skips the registry although its type is 1. Where the registry has no home page, the INI's
  // is used.
  const Case cases[] = {
      {"registry proxy on",
       {"4.05 [en]", 1, 1},
       true,
       "http://up.example:8080",
       "http://home.example/"},
      {"both proxies configured but off", {"4.05 [en]", 0, 0}, true, "", "http://home.example/"},
      {"registry off, INI on",
       {"4.05 [en]", 0, 1},
       true,
       "http://ini-up.example:3128",
       "http://home.example/"},
      {"version 1.1 keeps to the INI",
       {"Netscape-1.1", 1, 0},
       false,
       "http://ini-up.example:3128",
       "http://ini-home.example/"},
      {"missing values stay missing",
       {"4.05 [en]", 1, 1, false, false},
       true,
       "http://up.example:8080",
       "http://ini-home.example/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The registry is emptied for each case; otherwise a Home Page left by an earlier one would
    // still be there when the last case seeds none.
    std::filesystem::remove_all(dir_.path() + "/registry");
    std::filesystem::create_directories(dir_.path() + "/registry");
    seed(c.seed);
    const std::string registryBefore = userSettings();
    const std::string iniBefore = readFile(iniPath());
    select();

    browser_.saveSettings(kStore);
    EXPECT_EQ(browser_.nativeHomeUrl(), c.nativeHome);
    // False is checked first, so the true after installProxy is the work of that call.
    EXPECT_FALSE(browser_.usesProxy(ours()));
    browser_.installProxy();
    EXPECT_EQ(browser_.formerProxy().text(), c.former);
    EXPECT_TRUE(browser_.usesProxy(ours()));
    // The INI is written in each case, also when the registry is in use, with the address split
    // into host and port.
    EXPECT_EQ(ini("Proxy Information", "HTTP_Proxy"), "127.0.0.1");
    EXPECT_EQ(ini("Proxy Information", "Http_ProxyPort"), "384");
    EXPECT_EQ(ini("Proxy Information", "Proxy Type"), "1");
    EXPECT_EQ(ini("Main", "Home Page"), kStartPage);
    EXPECT_EQ(ini("Main", "Check Server"), "0");
    if (c.registryUsed) {
      EXPECT_EQ(text(std::string(kReg) + "Proxy Information/HTTP_Proxy"), "127.0.0.1");
      EXPECT_EQ(text(std::string(kReg) + "Proxy Information/Http_ProxyPort"), "384");
      EXPECT_EQ(text(std::string(kReg) + "Proxy Information/Proxy Type"), "1");
      EXPECT_EQ(text(std::string(kReg) + "Main/Home Page"), kStartPage);
      EXPECT_EQ(text(std::string(kReg) + "Main/Check Server"), "0");
    } else {
      // A version that keeps to the INI must leave the registry exactly as it was, even after
      // installing.
      EXPECT_EQ(userSettings(), registryBefore);
    }

    browser_.restoreSettings(kStore);
    EXPECT_EQ(userSettings(), registryBefore);
    EXPECT_EQ(readFile(iniPath()), iniBefore);
    EXPECT_FALSE(browser_.usesProxy(ours()));
  }
}

TEST_F(XNetscapeBrowserTest, RestoreWithoutASavedRecordChangesNothing) {
  seed({"4.05 [en]", 1, 1});
  select();
  const std::string registryBefore = userSettings();
  const std::string iniBefore = readFile(iniPath());
  browser_.restoreSettings(kStore);
  EXPECT_EQ(userSettings(), registryBefore);
  EXPECT_EQ(readFile(iniPath()), iniBefore);
}

TEST_F(XNetscapeBrowserTest, RestoreFromARecordWithoutRawValuesUsesTheSavedAddress) {
  struct Case {
    const char* address;
    const char* host;
    const char* port;
  };

  // A missing port becomes 80, and an empty address clears the host and sets port 0 rather than
  // leaving the seeded up.example and 8080.
  const Case cases[] = {
      {"http://up.example:8080", "up.example", "8080"},
      {"http://up.example", "up.example", "80"},
      {"", "", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    seed({"4.05 [en]", 1, 1});
    select();
    // The record is written by hand with only a type and an address, so restoring has to take the
    // address apart into host and port.
    setLong((std::string(kStore) + "Netscape/Reg/ProxyType").c_str(), 1);
    setString((std::string(kStore) + "Netscape/Reg/ProxyAddress").c_str(), c.address);
    browser_.restoreSettings(kStore);
    EXPECT_EQ(text(std::string(kReg) + "Proxy Information/HTTP_Proxy"), c.host);
    EXPECT_EQ(text(std::string(kReg) + "Proxy Information/Http_ProxyPort"), c.port);
  }
}

TEST_F(XNetscapeBrowserTest, FindIniFilePrefersWinIniThenTheWindowsDirectory) {
  select();
  RWCString path;
  // On false the path is still filled, with the INI in the browser directory, so the caller has a
  // file name either way.
  EXPECT_FALSE(browser_.findIniFile(path));
  EXPECT_EQ(path, browser_.browserIniPath());

  writeFile(windowsDir() + "/netscape.ini", "[Main]\r\n");
  EXPECT_TRUE(browser_.findIniFile(path));
  // A file in the Windows directory is returned as a bare name, not as a full path.
  EXPECT_EQ(path, "netscape.ini");

  const std::string elsewhere = dir_.path() + "/profile.ini";
  writeFile(elsewhere, "[Main]\r\n");
  // The netscape.ini in the Windows directory still exists here, so the result shows that the
  // Win.ini entry is asked first.
  writeFile(windowsDir() + "/Win.ini", "[Netscape]\r\nini=" + elsewhere + "\r\n");
  EXPECT_TRUE(browser_.findIniFile(path));
  EXPECT_EQ(path, iniAddressPath(elsewhere));

  // An entry naming a file that is gone falls back to the Windows directory.
  std::filesystem::remove(elsewhere);
  EXPECT_TRUE(browser_.findIniFile(path));
  EXPECT_EQ(path, "netscape.ini");
}

TEST_F(XNetscapeBrowserTest, UsesProxyTrustsTheRegistryBeforeTheIni) {
  seed({"4.05 [en]", 1, 1});
  select();
  browser_.installProxy();
  EXPECT_TRUE(browser_.usesProxy(ours()));
  // Another port in the registry: the INI is not asked.
  setLong((std::string(kReg) + "Proxy Information/Http_ProxyPort").c_str(), 385);
  // The INI still holds port 384 and would have said yes.
  EXPECT_FALSE(browser_.usesProxy(ours()));
  // No registry host: the INI answers.
  setString((std::string(kReg) + "Proxy Information/HTTP_Proxy").c_str(), "");
  EXPECT_TRUE(browser_.usesProxy(ours()));
}

TEST_F(XNetscapeBrowserTest, QuitAndRunningFollowTheFrameWindowsInOrder) {
  select();
  browser_.quit();
  EXPECT_TRUE(desktop_.quits.empty());
  EXPECT_FALSE(browser_.isRunning());

  // AfxFrameOrView is listed first, but the AfxFrameOrView40 window gets the one quit request.
  // Nothing is put into processes_, so the windows alone turn isRunning true.
  desktop_.windows = {{"AfxFrameOrView", "Netscape"},
                      {"AfxFrameOrView40", "Netscape's Hidden Frame"}};
  EXPECT_TRUE(browser_.isRunning());
  browser_.quit();
  ASSERT_EQ(desktop_.quits.size(), 1u);
  EXPECT_EQ(desktop_.quits[0], "AfxFrameOrView40");
}

TEST_F(XNetscapeBrowserTest, FindExePathAsksAppPathsThenTheInstallDirectory) {
  select();
  EXPECT_EQ(browser_.findExePath(), "");
  writeFile(browserDir() + "/netscape.exe", "");
  setString(
      "registry://HKEY_CURRENT_USER/Software/Netscape/Netscape Navigator/Main/Install Directory",
      browserDir().c_str());
  EXPECT_EQ(browser_.findExePath(), browserDir() + "/netscape.exe");
  const std::string other = dir_.path() + "/nav.exe";
  writeFile(other, "");
  // The Install Directory value is still set and its netscape.exe exists, so getting nav.exe shows
  // that App Paths comes first.
  setString(
      "registry://HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/App "
      "Paths/NETSCAPE.EXE/",
      other.c_str());
  EXPECT_EQ(browser_.findExePath(), other);
  EXPECT_TRUE(browser_.isBrowserExe("NetScape.EXE"));
  EXPECT_FALSE(browser_.isBrowserExe("iexplore.exe"));
}

}  // namespace
}  // namespace corvia
