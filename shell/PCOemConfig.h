// PCOemConfig: the product settings of one installation, read once at start-up from the text
// file "oem.cfg" in the template directory. The file is name=value words separated by blanks,
// tabs and line ends (a value with blanks is written in double quotes); a line such as
// "[CorviaDownloader]" that the front end's INI writer adds is ignored, and so are unknown
// keys. Every key has a default, so a missing file or key leaves the default in force.
// Numbers are read as CCELL longs (a leading decimal number, else 0); booleans are true only
// for "yes" in any case.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/XPath.h"

namespace corvia {

class XInStream;

class PCOemConfig : public XPath {
 public:
  static constexpr int32_t kDefaultProxyPort = 384;

  // Every default; the path part is the current directory.
  PCOemConfig();

  // Sets the path part to `directory` and reads "oem.cfg" there when it can be opened; a
  // missing or unreadable file leaves everything as it was.
  void load(const XPath& directory);

  // Reads the rest of `in` as one text and takes the known keys from it. A key that is
  // present replaces its field; a proxyport outside 1 to 65535 counts as absent.
  void read(XInStream& in);

  // TCP port of the local proxy (default 384).
  int32_t& proxyPort() { return proxyPort_; }

  // The address the proxy listens on (default "127.0.0.1"); another one only when oem.cfg
  // names it.
  RWCString& proxyAddress() { return proxyAddress_; }

  // The template engine keeps parsed templates in memory (default true).
  bool& templateCaching() { return templateCaching_; }

  // Command of the external logger; empty means none runs.
  RWCString& loggerCommandLine() { return loggerCommandLine_; }

  // Package URL of the patcher's site; empty (the default) leaves the patcher off.
  RWCString& patchSpecUrl() { return patchSpecUrl_; }

  // Registry key of the preferences.
  RWCString& registryPath() { return registryPath_; }

  // Read and kept; nothing uses it.
  RWCString& preferredExe() { return preferredExe_; }

  // Version text of the "Forward" request header.
  RWCString& versionId() { return versionId_; }

  RWCString& productName() { return productName_; }

  // Window class of the main window; empty means the built-in one.
  RWCString& productClass() { return productClass_; }

  // The browsers get the pseudo host's root page as their start page (default true).
  bool& setsHomePage() { return setsHomePage_; }

  // The start-up picture is shown (default true).
  bool& showSplash() { return showSplash_; }

  // Seconds the cached patch specification may age before it is fetched again; 0 means
  // 604800 (one week).
  int32_t& patchCheckFreq() { return patchCheckFreq_; }

 private:
  int32_t proxyPort_ = kDefaultProxyPort;
  bool templateCaching_ = true;
  RWCString loggerCommandLine_;
  RWCString patchSpecUrl_;
  RWCString registryPath_ = "registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/";
  RWCString preferredExe_ = "velko";
  RWCString versionId_ = "1.0";
  RWCString productName_ = "Velko";
  RWCString productClass_;
  bool setsHomePage_ = true;
  bool showSplash_ = true;
  int32_t patchCheckFreq_ = 0;
  RWCString proxyAddress_ = "127.0.0.1";
};

}  // namespace corvia
