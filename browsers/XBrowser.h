// XBrowser: a launched program whose proxy, home page and cache settings the system saves,
// changes and gives back. Each supported browser derives from it (XNetscapeBrowser,
// XExplorerBrowser); the browser manager keeps one of each and drives them. The settings
// store key handed to saveSettings and restoreSettings is an XRegistry address ending in
// "Browsers/", under which each browser keeps its own record.
#pragma once

#include "browsers/XLaunchedApp.h"
#include "classlib/RWCString.h"
#include "transport/XURL.h"

namespace corvia {

// True when `a` and `b` name the same HTTP proxy: both are http URLs with hosts equal
// ignoring case (the loopback names "localhost" and 127.x.x.x count as one) and the same port
// (none counts as 80). Empty or unsplittable URLs never match.
bool isSameProxy(const XURL& a, const XURL& b);

class XBrowser : public XLaunchedApp {
 public:
  // init (directory, exe name, start page as the arguments), then our proxy = the URL text.
  // `flag` has no effect.
  virtual void select(const RWCString& directory,
                      const RWCString& exeName,
                      const RWCString& startPage,
                      const RWCString& ourProxyUrl,
                      int flag);

  // Points the browser at our proxy and fills formerProxy(); the base does nothing.
  virtual void installProxy() {}

  // Saves the browser's own settings under `storeKey`; the base does nothing.
  virtual void saveSettings(const RWCString& storeKey) { (void)storeKey; }

  // Writes the settings saved under `storeKey` back; the base does nothing.
  virtual void restoreSettings(const RWCString& storeKey) { (void)storeKey; }

  // True when the browser is configured to use `proxy`; the base answers false.
  virtual bool usesProxy(const XURL& proxy) {
    (void)proxy;
    return false;
  }

  // True when `fileName` is the browser's usual executable name; the base answers false.
  virtual bool isBrowserExe(const RWCString& fileName) const {
    (void)fileName;
    return false;
  }

  // The installed executable's path, or "".
  virtual RWCString findExePath() { return RWCString(); }

  // Whether the executable at `exePath` is a version the system can work with.
  virtual bool isSupportedVersion(const RWCString& exePath) {
    (void)exePath;
    return true;
  }

  // The fixed type id ("NETNAVIG", "MSEXPLOR").
  virtual RWCString typeId() const = 0;

  // The browser's own home page found by the last saveSettings, "" when none.
  virtual RWCString nativeHomeUrl() const { return nativeHome_.text(); }

  // The proxy the browser used before installProxy (empty when none).
  const XURL& formerProxy() const { return formerProxy_; }

  const XURL& ourProxy() const { return ourProxy_; }

 protected:
  XURL formerProxy_;
  XURL ourProxy_;
  XURL nativeHome_;
};

}  // namespace corvia
