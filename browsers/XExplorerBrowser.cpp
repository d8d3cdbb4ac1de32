/*
 * Switches Internet Explorer to our proxy by editing registry values of the current user and the
 * machine, and puts the earlier values back from a saved record. The form of ProxyServer is
 * settled by the version the executable reports and by whether the text holds "="; installing and
 * checking parse the old text through the same helpers. saveSettings has to run before
 * installProxy, since installing overwrites the values the record is made from. formerProxy_ takes
 * the proxy found at installation, nativeHome_ the start page found at saving.
 */
#include "browsers/XExplorerBrowser.h"

#include <cstdlib>

#include "browsers/XDesktop.h"
#include "browsers/XSettingsCells.h"
#include "foundation/XAttrList.h"
#include "transport/XRegistry.h"

namespace corvia {

namespace {

constexpr const char* kProxyKey =
    "registry://HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/";
// This address and the next name a single value, so they are passed whole to get and set without
// opening a key first.
constexpr const char* kStartPage =
    "registry://HKEY_CURRENT_USER/Software/Microsoft/Internet Explorer/Main/Start Page";
constexpr const char* kCacheFrequency =
    "registry://HKEY_LOCAL_MACHINE/Software/Microsoft/Internet Explorer/Main/"
    "Cache_Update_Frequency";
constexpr const char* kAppPath =
    "registry://HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/App Paths/"
    "IEXPLORE.EXE/";
constexpr const char* kOncePerSession = "Once_Per_Session";
constexpr const char* kListSeparators = "; \t\n\r";

// A proxy text of the whole-URL form as a URL; a text without a scheme is taken as http.
XURL wholeUrl(const RWCString& text) {
  XURL url;
  if (text.isNull()) {
    return url;
  }
  url.set(text.contains("://") ? text : "http://" + text, XURL::kSetText);
  return url;
}

// The position of the last list entry named "http" (case ignored), or -1.
int32_t lastHttpEntry(const XAttrList& list) {
  // i is lowered before the body runs, so the walk goes from count - 1 down to 0, and an empty
  // list falls through to -1.
  for (int32_t i = list.count(); i-- > 0;) {
    RWCString name;
    RWCString value;
    if (list.get(i, name, value) && name.isEqualNoCase("http")) {
      return i;
    }
  }
  return -1;
}

// The proxy of the list's entry at `http` (none when it is -1 or the proxy is switched off).
XURL listProxy(const XAttrList& list, int32_t http, bool enabled) {
  RWCString name;
  RWCString value;
  if (!enabled || http < 0 || !list.get(http, name, value)) {
    return XURL();
  }
  return httpUrl(value, RWCString());
}

// A missing ProxyEnable counts as switched off.
bool isEnabled(const CCELL& enable) {
  return isPresent(enable) && enable.asLong() != 0;
}

// Our proxy as "host:port", port 80 when the URL names none.
RWCString hostAndPort(const XURL& proxy) {
  const int port = proxy.port();
  return proxy.text(XURL::kFormHost) + ":" + std::to_string(port == 0 ? 80 : port);
}

}  // namespace

// strtol stops at the next dot, so "4.70.1155" gives 4, 70 and 1155.
XProductVersion parseProductVersion(const RWCString& text) {
  XProductVersion v;
  const std::string& s = text.str();
  const size_t dot1 = s.find('.');
  v.major = static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
  if (dot1 == std::string::npos) {
    return v;
  }
  const size_t dot2 = s.find('.', dot1 + 1);
  if (dot2 == std::string::npos) {
    return v;
  }
  v.minor = static_cast<int32_t>(std::strtol(s.c_str() + dot1 + 1, nullptr, 10));
  v.build = static_cast<int32_t>(std::strtol(s.c_str() + dot2 + 1, nullptr, 10));
  return v;
}

// An unreadable and an empty version both come back as nothing, and each caller picks its own
// answer for that. With the system's desktop a call starts the executable and may wait for its
// output up to the time limit.
std::optional<XProductVersion> XExplorerBrowser::productVersionOf(const RWCString& exePath) {
  std::optional<RWCString> text = desktop().productVersion(exePath);
  if (!text || text->isNull()) {
    return std::nullopt;
  }
  return parseProductVersion(*text);
}

bool XExplorerBrowser::isSupportedVersion(const RWCString& exePath) {
  std::optional<XProductVersion> v = productVersionOf(exePath);
  if (!v) {
    return true;
  }
  // Minor plays no part here: 4.0.308 is refused, while 4.0.309 and 4.70.1155 pass.
  return v->major > 4 || (v->major == 4 && v->build > 308);
}

bool XExplorerBrowser::usesHostPortProxy(const RWCString& exePath) {
  std::optional<XProductVersion> v = productVersionOf(exePath);
  if (!v) {
    return false;
  }
  // So 4.69.x gets the whole-URL form and 4.70.x gets host:port.
  return v->major > 4 || (v->major == 4 && v->minor > 69);
}

void XExplorerBrowser::quit() {
  for (const char* frame : {"Internet Explorer_Frame", "IEFrame"}) {
    if (desktop().findWindow(frame, std::nullopt)) {
      desktop().postQuit(frame);
      return;
    }
  }
}

// Reads ProxyEnable and ProxyServer before writing, because formerProxy_ must hold the proxy in
// use until now and the write replaces it. A proxy that was switched off leaves formerProxy_
// empty.
void XExplorerBrowser::installProxy() {
  formerProxy_.clear();
  XRegistry key;
  if (key.open(kProxyKey, true)) {
    const bool enabled = isEnabled(key.get("ProxyEnable"));
    const RWCString server = cellText(key.get("ProxyServer"));
    if (!usesHostPortProxy(directory() + exeName())) {
      if (enabled) {
        formerProxy_ = wholeUrl(server);
      }
      key.set("ProxyServer", stringCell(ourProxy_.text()));
    } else if (!server.contains("=")) {
      if (enabled) {
        formerProxy_ = httpUrl(server, RWCString());
      }
      key.set("ProxyServer", stringCell(hostAndPort(ourProxy_)));
    } else {
      // Only the last http entry is redirected; other protocols keep theirs. With our proxy at
      // localhost:8080, "ftp=a:21;http=b:80" becomes "ftp=a:21;http=localhost:8080", and a list
      // without http gets the entry at its end.
      XAttrList list(server, kListSeparators);
      const int32_t http = lastHttpEntry(list);
      formerProxy_ = listProxy(list, http, enabled);
      RWCString name;
      RWCString value;
      if (list.get(http, name, value)) {
        list.set(http, name, hostAndPort(ourProxy_));
      } else {
        list.append("http", hostAndPort(ourProxy_));
      }
      key.set("ProxyServer", stringCell(list.text(";")));
    }
    key.set("ProxyEnable", longCell(1));
    key.close();
  }
  // Without a start page of ours the user's own one stays.
  if (!arguments().isNull()) {
    key.set(kStartPage, stringCell(arguments()));
  }
  key.set(kCacheFrequency, stringCell(kOncePerSession));
}

void XExplorerBrowser::saveSettings(const RWCString& storeKey) {
  XRegistry reg;
  CCELL enable;
  CCELL server;
  if (reg.open(kProxyKey, false)) {
    enable = reg.get("ProxyEnable");
    server = reg.get("ProxyServer");
    reg.close();
  }
  CCELL home = reg.get(kStartPage);
  // Cleared first, so that a missing start page does not leave the one from an earlier save.
  nativeHome_.clear();
  if (!cellText(home).isNull()) {
    nativeHome_.set(cellText(home), XURL::kSetText);
  }
  CCELL cache = reg.get(kCacheFrequency);
  if (!reg.open(storeKey + "Explorer/", true)) {
    return;
  }
  reg.set("ProxyType", longCell(enable.asLong()));
  reg.set("ProxyServer", server);
  reg.set("HomePage", home);
  reg.set("CacheCheck", cache);
  // RawProxy 1 tells restoreSettings to take RawProxyEnable, the cell as read; ProxyType is only
  // its number, in which a missing value can no longer be seen.
  reg.set("RawProxy", longCell(1));
  reg.set("RawProxyEnable", enable);
}

void XExplorerBrowser::restoreSettings(const RWCString& storeKey) {
  XRegistry record;
  if (!record.open(storeKey + "Explorer/", false)) {
    return;
  }
  // A record without RawProxy 1 has just the number in ProxyType to go by.
  const bool raw = record.get("RawProxy").asLong() == 1;
  const CCELL enable = record.get(raw ? "RawProxyEnable" : "ProxyType");
  const CCELL server = record.get("ProxyServer");
  const CCELL home = record.get("HomePage");
  const CCELL cache = record.get("CacheCheck");
  XRegistry key;
  if (key.open(kProxyKey, true)) {
    key.set("ProxyEnable", enable);
    key.set("ProxyServer", server);
    key.close();
  }
  key.set(kStartPage, home);
  key.set(kCacheFrequency, cache);
}

bool XExplorerBrowser::usesProxy(const XURL& proxy) {
  XRegistry key;
  if (!key.open(kProxyKey, false)) {
    return false;
  }
  const bool enabled = isEnabled(key.get("ProxyEnable"));
  const RWCString server = cellText(key.get("ProxyServer"));
  // Stays empty when the list or host:port form is switched off, or when the list has no http
  // entry.
  XURL found;
  if (server.contains("=")) {
    XAttrList list(server, kListSeparators);
    found = listProxy(list, lastHttpEntry(list), enabled);
  } else if (!usesHostPortProxy(directory() + exeName())) {
    found = wholeUrl(server);
  } else if (enabled) {
    found = httpUrl(server, RWCString());
  }
  return isSameProxy(found, proxy);
}

bool XExplorerBrowser::isBrowserExe(const RWCString& fileName) const {
  return fileName.isEqualNoCase("Iexplore.exe");
}

RWCString XExplorerBrowser::findExePath() {
  XRegistry reg;
  RWCString path = cellText(reg.get(kAppPath));
  return !path.isNull() && desktop().fileExists(path) ? path : RWCString();
}

}  // namespace corvia
