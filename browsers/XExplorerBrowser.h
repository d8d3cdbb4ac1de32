// XExplorerBrowser: the browser class of Internet Explorer. Its proxy lives in the current
// user's "Internet Settings" (ProxyEnable, ProxyServer), its start page in "Internet
// Explorer/Main", and the cache-update frequency (set to "Once_Per_Session" while the proxy is
// installed) in the machine's "Internet Explorer/Main". "ProxyServer" takes one of three forms:
// the whole proxy URL (versions below 4.70), "host:port" (4.70 and later), or a list
// "proto=host:port;..." (a text holding "="). The settings are saved under S + "Explorer/":
// ProxyType (ProxyEnable as a number), ProxyServer, HomePage and CacheCheck as read, and
// ProxyEnable exactly as read (RawProxy 1, RawProxyEnable) so a missing value stays missing.
#pragma once

#include <optional>

#include "browsers/XBrowser.h"

namespace corvia {

// The parts of a product version text: major before the first ".", minor between the first
// and the second, build after the second (a fourth part does not matter); missing parts are 0.
struct XProductVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t build = 0;
};

XProductVersion parseProductVersion(const RWCString& text);

class XExplorerBrowser : public XBrowser {
 public:
  static constexpr const char* kTypeId = "MSEXPLOR";

  // Asks the first window of class "Internet Explorer_Frame", else "IEFrame", to quit.
  void quit() override;

  void installProxy() override;

  void saveSettings(const RWCString& storeKey) override;

  // Writes back only what the saved record holds; without a record nothing changes.
  void restoreSettings(const RWCString& storeKey) override;

  // True when the configured HTTP proxy names `proxy` (isSameProxy): the whole-URL form
  // whatever ProxyEnable says, the host:port and list forms only while ProxyEnable is set.
  bool usesProxy(const XURL& proxy) override;

  bool isBrowserExe(const RWCString& fileName) const override;

  // The App Paths entry when it names an existing file, else "".
  RWCString findExePath() override;

  // Major above 4, or 4 with a build above 308; true when the version cannot be read.
  bool isSupportedVersion(const RWCString& exePath) override;

  // Major above 4, or 4 with a minor above 69; false when the version cannot be read.
  bool usesHostPortProxy(const RWCString& exePath);

  RWCString typeId() const override { return kTypeId; }

 private:
  static std::optional<XProductVersion> productVersionOf(const RWCString& exePath);
};

}  // namespace corvia
