/*
 * Points Netscape Navigator at our proxy in two places, the registry and an ini file, and saves
 * and restores each of them with a record of its own. The registry side is skipped for versions
 * that usesRegistry turns down; when saving and installing, the ini side always follows.
 * saveSettings has to come before installProxy, which overwrites what the records keep.
 * formerProxy_ and nativeHome_ are filled from the registry when it yields a value and otherwise
 * from the ini file.
 */
#include "browsers/XNetscapeBrowser.h"

#include <array>

#include "browsers/XDesktop.h"
#include "browsers/XSettingsCells.h"
#include "platform/FileSystem.h"
#include "transport/XRegistry.h"

namespace corvia {

namespace {

constexpr const char* kRegistryKey =
    "registry://HKEY_CURRENT_USER/Software/Netscape/Netscape Navigator/";
constexpr const char* kAppPath =
    "registry://HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/App Paths/"
    "NETSCAPE.EXE/";
constexpr const char* kWinIniEntry = "inifile://Win.ini/Netscape/ini";
constexpr const char* kIniName = "netscape.ini";
constexpr const char* kExeName = "netscape.exe";
constexpr const char* kMain = "Main";
constexpr const char* kProxyInformation = "Proxy Information";

// Navigator's frame windows, in the order they are looked for.
struct FrameWindow {
  const char* className;
  const char* title;
};

// One class appears twice, so the title is needed to tell the frames apart; the hidden frames are
// tried before the plain "Netscape" one.
constexpr std::array<FrameWindow, 3> kFrames = {{
    {"AfxFrameOrView", "Netscape's Hidden Frame"},
    {"AfxFrameOrView40", "Netscape's Hidden Frame"},
    {"AfxFrameOrView", "Netscape"},
}};

const FrameWindow* findFrame() {
  for (const FrameWindow& frame : kFrames) {
    if (desktop().findWindow(frame.className, RWCString(frame.title))) {
      return &frame;
    }
  }
  return nullptr;
}

XSettingsPlace registryPlace(const char* section) {
  return XSettingsPlace::registryKey(RWCString(kRegistryKey) + section + "/");
}

// The proxy the browser used before, read from an open "Proxy Information" place: only when
// the version text holds "1." or the proxy type is 1, and only when a host is set.
XURL readFormerProxy(XSettingsPlace& proxy, const RWCString& version) {
  // For a version text without "1.", a type other than 1 means that the stored host is not in use,
  // so it does not count as a former proxy.
  const int32_t type = proxy.get("Proxy Type").asLong();
  if (!version.contains("1.") && type != 1) {
    return XURL();
  }
  return httpUrl(cellText(proxy.get("HTTP_Proxy")), cellText(proxy.get("Http_ProxyPort")));
}

// Points an open "Proxy Information" place at `ours`.
void writeOurProxy(XSettingsPlace& proxy, const XURL& ours) {
  const int port = ours.port();
  proxy.set("HTTP_Proxy", stringCell(ours.text(XURL::kFormHost)));
  proxy.set("Http_ProxyPort", longCell(port == 0 ? 80 : port));
  proxy.set("Proxy Type", longCell(1));
}

// Writes the proxy values of `record` into an open "Proxy Information" place: the values as
// they were read when the record keeps them, else from the saved type and address (port 80
// when the address has none, 0 when there is no address).
void restoreProxy(XSettingsPlace& proxy, XRegistry& record) {
  // The raw cells also bring back a host that was stored but not in use; ProxyAddress is empty for
  // such a host, because readFormerProxy returned none.
  if (record.get("RawProxy").asLong() == 1) {
    proxy.set("Proxy Type", record.get("RawProxyType"));
    proxy.set("HTTP_Proxy", record.get("RawProxyHost"));
    proxy.set("Http_ProxyPort", record.get("RawProxyPort"));
    return;
  }
  proxy.set("Proxy Type", record.get("ProxyType"));
  XURL address;
  address.set(cellText(record.get("ProxyAddress")), XURL::kSetText);
  proxy.set("HTTP_Proxy", stringCell(address.text(XURL::kFormHost)));
  int32_t port = 0;
  if (!address.isEmpty()) {
    port = address.port() != 0 ? address.port() : 80;
  }
  proxy.set("Http_ProxyPort", longCell(port));
}

}  // namespace

// A frame window settles the answer without reading the process table; the search by executable
// name is the fallback.
bool XNetscapeBrowser::isRunning() {
  if (findFrame() != nullptr) {
    return true;
  }
  return XLaunchedApp::isRunning();
}

void XNetscapeBrowser::quit() {
  if (const FrameWindow* frame = findFrame()) {
    desktop().postQuit(frame->className);
  }
}

// Only "-1.0" and "-1.1" rule the registry out: a text with "-1.1N" gives false, one with "-1.22"
// gives true. An empty version text gives true as well.
bool XNetscapeBrowser::usesRegistry(const RWCString& version) const {
  return !version.contains("-1.0") && !version.contains("-1.1");
}

RWCString XNetscapeBrowser::browserIniPath() const {
  return iniAddressPath((directory() + kIniName).str());
}

// Asks the ini file in the program's own directory first, and the registry only when that has no
// entry. This can be another file than the one findIniFile picks, so the ini side reads a version
// of its own.
RWCString XNetscapeBrowser::versionText() {
  RWCString version = cellText(iniCell(browserIniPath(), kMain, "Mozilla"));
  if (version.isNull()) {
    XRegistry reg;
    version = cellText(reg.get(RWCString(kRegistryKey) + "Main/Mozilla"));
  }
  return version;
}

// path is set in every case, also when the answer is false; the callers here rely on that and
// ignore the result. The file named in Win.ini comes first, then netscape.ini in the Windows
// directory, then the one in the program's directory, whose existence is not checked.
bool XNetscapeBrowser::findIniFile(RWCString& path) {
  XRegistry reg;
  RWCString entry = cellText(reg.get(kWinIniEntry));
  if (!entry.isNull() && desktop().fileExists(RWCString(iniFileName(entry)))) {
    path = iniAddressPath(iniFileName(entry));
    return true;
  }
  const std::string windows = platform::windowsDirectory();
  if (!windows.empty() && desktop().fileExists(RWCString(windows + "/" + kIniName))) {
    path = kIniName;
    return true;
  }
  path = browserIniPath();
  return false;
}

void XNetscapeBrowser::installProxy() {
  formerProxy_.clear();
  const RWCString version = versionText();
  const RWCString startPage = arguments();
  if (usesRegistry(version)) {
    XSettingsPlace proxy = registryPlace(kProxyInformation);
    if (proxy.open(true)) {
      // The old values must be read before ours are written, or our own proxy would be taken for
      // the former one.
      formerProxy_ = readFormerProxy(proxy, version);
      writeOurProxy(proxy, ourProxy_);
    }
    XSettingsPlace main = registryPlace(kMain);
    if (main.open(true)) {
      if (!startPage.isNull()) {
        main.set("Home Page", stringCell(startPage));
      }
      main.set("Check Server", longCell(0));
    }
  }
  RWCString ini;
  findIniFile(ini);
  const RWCString iniVersion = cellText(iniCell(ini, kMain, "Mozilla"));
  XSettingsPlace proxy = XSettingsPlace::iniSection(ini, kProxyInformation);
  if (proxy.open(true)) {
    // A proxy found in the registry wins; the ini file's is taken only when there was none, and is
    // judged by the ini file's own version.
    if (formerProxy_.isEmpty()) {
      formerProxy_ = readFormerProxy(proxy, iniVersion);
    }
    writeOurProxy(proxy, ourProxy_);
  }
  XSettingsPlace main = XSettingsPlace::iniSection(ini, kMain);
  if (main.open(true)) {
    if (!startPage.isNull()) {
      main.set("Home Page", stringCell(startPage));
    }
    main.set("Check Server", longCell(0));
  }
}

// Saves one place, registry or ini file, into the record at recordAddress; iniPath is null for the
// registry. A place that cannot be opened still gets a record, made from empty cells.
void XNetscapeBrowser::savePlace(XSettingsPlace& proxy,
                                 XSettingsPlace& main,
                                 const RWCString& version,
                                 const RWCString& recordAddress,
                                 const RWCString* iniPath) {
  CCELL type;
  CCELL host;
  CCELL port;
  XURL former;
  if (proxy.open(false)) {
    type = proxy.get("Proxy Type");
    host = proxy.get("HTTP_Proxy");
    port = proxy.get("Http_ProxyPort");
    former = readFormerProxy(proxy, version);
  }
  CCELL home;
  CCELL check;
  if (main.open(false)) {
    home = main.get("Home Page");
    check = main.get("Check Server");
  }
  // Filled only while empty, so the first place with a home page wins; saveSettings clears it
  // beforehand and saves the registry first.
  if (nativeHome_.isEmpty() && !cellText(home).isNull()) {
    nativeHome_.set(cellText(home), XURL::kSetText);
  }
  XRegistry record;
  if (!record.open(recordAddress, true)) {
    return;
  }
  // Keeps the file's path, so that restoreSettings writes to the same file even if findIniFile
  // would by then pick another.
  if (iniPath != nullptr) {
    record.set("IniPath", stringCell(*iniPath));
  }
  record.set("ProxyType", longCell(type.asLong()));
  record.set("ProxyAddress", stringCell(former.text()));
  record.set("HomePage", home);
  record.set("CacheCheck", check);
  // RawProxy 1 makes restoreProxy use the three cells below instead of the derived ProxyType and
  // ProxyAddress.
  record.set("RawProxy", longCell(1));
  record.set("RawProxyType", type);
  record.set("RawProxyHost", host);
  record.set("RawProxyPort", port);
}

void XNetscapeBrowser::saveSettings(const RWCString& storeKey) {
  nativeHome_.clear();
  const RWCString version = versionText();
  if (usesRegistry(version)) {
    XSettingsPlace proxy = registryPlace(kProxyInformation);
    XSettingsPlace main = registryPlace(kMain);
    savePlace(proxy, main, version, storeKey + "Netscape/Reg/", nullptr);
  }
  RWCString ini;
  findIniFile(ini);
  const RWCString iniVersion = cellText(iniCell(ini, kMain, "Mozilla"));
  XSettingsPlace proxy = XSettingsPlace::iniSection(ini, kProxyInformation);
  XSettingsPlace main = XSettingsPlace::iniSection(ini, kMain);
  savePlace(proxy, main, iniVersion, storeKey + "Netscape/Ini/", &ini);
}

void XNetscapeBrowser::restoreSettings(const RWCString& storeKey) {
  // One XRegistry serves both records in turn. Each record is optional, and a missing one leaves
  // its place untouched.
  XRegistry record;
  if (record.open(storeKey + "Netscape/Reg/", false)) {
    XSettingsPlace proxy = registryPlace(kProxyInformation);
    if (proxy.open(true)) {
      restoreProxy(proxy, record);
    }
    XSettingsPlace main = registryPlace(kMain);
    if (main.open(true)) {
      main.set("Home Page", record.get("HomePage"));
      main.set("Check Server", record.get("CacheCheck"));
    }
  }
  if (record.open(storeKey + "Netscape/Ini/", false)) {
    RWCString ini = cellText(record.get("IniPath"));
    // A record without a path falls back on the search that saving and installing use.
    if (ini.isNull()) {
      findIniFile(ini);
    }
    XSettingsPlace proxy = XSettingsPlace::iniSection(ini, kProxyInformation);
    if (proxy.open(true)) {
      restoreProxy(proxy, record);
    }
    XSettingsPlace main = XSettingsPlace::iniSection(ini, kMain);
    if (main.open(true)) {
      main.set("Home Page", record.get("HomePage"));
      main.set("Check Server", record.get("CacheCheck"));
    }
  }
}

// Compares the stored host and port whatever "Proxy Type" says. A host in the registry settles the
// answer either way; the ini file is asked only when the registry is not used, cannot be opened or
// has no host.
bool XNetscapeBrowser::usesProxy(const XURL& proxy) {
  const RWCString version = versionText();
  XURL found;
  if (usesRegistry(version)) {
    XSettingsPlace place = registryPlace(kProxyInformation);
    if (place.open(false)) {
      found = httpUrl(cellText(place.get("HTTP_Proxy")), cellText(place.get("Http_ProxyPort")));
      if (!found.isEmpty()) {
        return isSameProxy(found, proxy);
      }
    }
  }
  RWCString ini;
  findIniFile(ini);
  XSettingsPlace place = XSettingsPlace::iniSection(ini, kProxyInformation);
  if (!place.open(false)) {
    return false;
  }
  found = httpUrl(cellText(place.get("HTTP_Proxy")), cellText(place.get("Http_ProxyPort")));
  return isSameProxy(found, proxy);
}

bool XNetscapeBrowser::isBrowserExe(const RWCString& fileName) const {
  return fileName.isEqualNoCase(kExeName);
}

// An App Paths entry whose file is gone does not end the search; the install directory from
// Navigator's own key is tried next.
RWCString XNetscapeBrowser::findExePath() {
  XRegistry reg;
  RWCString path = cellText(reg.get(kAppPath));
  if (!path.isNull() && desktop().fileExists(path)) {
    return path;
  }
  RWCString dir = cellText(reg.get(RWCString(kRegistryKey) + "Main/Install Directory"));
  if (dir.isNull()) {
    return RWCString();
  }
  // "C:\Netscape" becomes "C:\Netscape/netscape.exe"; the mixed separators do no harm, since
  // fileExists reads "\" as "/".
  if (!dir.endsWith("/") && !dir.endsWith("\\")) {
    dir += "/";
  }
  RWCString exe = dir + kExeName;
  return desktop().fileExists(exe) ? exe : RWCString();
}

}  // namespace corvia
