// XNetscapeBrowser: the browser class of Netscape Navigator. Navigator keeps its proxy, home
// page and cache-check settings in two places, both handled: the registry below
// "Software/Netscape/Netscape Navigator" (not used by versions 1.0 and 1.1) and the file
// "netscape.ini". The settings are saved under the store key S given by the browser manager:
//   S + "Netscape/Reg/"  ProxyType (number), ProxyAddress (the former proxy's whole URL),
//                        HomePage, CacheCheck (as read)
//   S + "Netscape/Ini/"  IniPath, ProxyType, ProxyAddress, HomePage, CacheCheck
// Both records also keep the proxy values exactly as read (RawProxy 1, RawProxyType,
// RawProxyHost, RawProxyPort; a missing value stays missing), so that a proxy the user had
// configured but switched off, and values that were not there at all, come back as they were.
#pragma once

#include "browsers/XBrowser.h"

namespace corvia {

class XSettingsPlace;

class XNetscapeBrowser : public XBrowser {
 public:
  static constexpr const char* kTypeId = "NETNAVIG";

  // True when one of Navigator's frame windows exists (class "AfxFrameOrView" titled
  // "Netscape's Hidden Frame", "AfxFrameOrView40" with that title, "AfxFrameOrView" titled
  // "Netscape"), else the process walk's answer.
  bool isRunning() override;

  // Asks the first window of the same three searches to quit; nothing when none exists.
  void quit() override;

  void installProxy() override;

  void saveSettings(const RWCString& storeKey) override;

  // Writes back only what a saved record holds: a place whose record was never written is
  // left alone.
  void restoreSettings(const RWCString& storeKey) override;

  // True when the registry's proxy (for versions that use it), else the INI's, names `proxy`
  // (isSameProxy). The proxy type is not consulted.
  bool usesProxy(const XURL& proxy) override;

  bool isBrowserExe(const RWCString& fileName) const override;

  // The App Paths entry when it names an existing file, else "Install Directory" joined with
  // "netscape.exe" when that exists, else "".
  RWCString findExePath() override;

  RWCString typeId() const override { return kTypeId; }

  // The INI file: the path that "ini" of section "Netscape" of "Win.ini" names when that file
  // exists, else "netscape.ini" of the Windows directory when it exists (true in both cases),
  // else the browser-directory INI (false). `path` is in "inifile://" address form.
  bool findIniFile(RWCString& path);

  // The browser directory's "netscape.ini" in address form.
  RWCString browserIniPath() const;

  // The version text: "Mozilla" of section Main of the browser-directory INI, else of the
  // registry's Main key.
  RWCString versionText();

 private:
  bool usesRegistry(const RWCString& version) const;
  // Saves the values of `proxy` and `main` into the record at `recordAddress` (with the INI
  // path when `iniPath` is given) and takes the native home page when none is set yet.
  void savePlace(XSettingsPlace& proxy,
                 XSettingsPlace& main,
                 const RWCString& version,
                 const RWCString& recordAddress,
                 const RWCString* iniPath);
};

}  // namespace corvia
