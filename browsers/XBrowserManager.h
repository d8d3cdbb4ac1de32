// XBrowserManager: the supported browsers, the current one, the browser choice, and the
// installation of the system's proxy into the current browser with its own settings saved
// first and given back later. While the proxy is installed, Internet Explorer's automatic
// dialling ("EnableAutoDial" of the current user's Internet Settings) is off, whichever browser
// is used. The settings store key (an XRegistry address ending in "Browsers/") holds each
// browser's saved record and, while auto-dial is off, its saved value ("AutoDial"), so that a
// run that ended without giving the settings back is mended at the next start. The operations
// the browser session uses are virtual, so that its tests can stand in for the browsers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "browsers/XBrowser.h"
#include "classlib/RWCString.h"
#include "transport/XURL.h"

namespace platform {
class Ui;
class Window;
}  // namespace platform

namespace corvia {

class XBrowserManager {
 public:
  // Captions and texts of the choice's boxes.
  static constexpr const char* kUnrecognisedCaption = "Don't Recognize Browser";
  static constexpr const char* kUnsupportedCaption = "Unsupported Browser Version";

  XBrowserManager() = default;
  virtual ~XBrowserManager();
  XBrowserManager(const XBrowserManager&) = delete;
  XBrowserManager& operator=(const XBrowserManager&) = delete;

  // Stores the settings store key, our proxy URL, the start page (empty or the pseudo host's
  // root URL) and the product name used in messages.
  void configure(const RWCString& storeKey,
                 const RWCString& ourProxyUrl,
                 const RWCString& startPage,
                 const RWCString& productName);

  // Takes `browser` into the list with the menu command `menuId` that chooses it.
  void addBrowser(std::unique_ptr<XBrowser> browser, uint32_t menuId);

  // The Ui that shows the choice's dialog and boxes (borrowed; null: no choice can be made).
  void setUi(platform::Ui* ui) { ui_ = ui; }

  // At start-up: auto-dial saved by an earlier run is written back; then every browser, last
  // first, that uses our proxy gets its saved settings back.
  void recoverBrowsers();

  // Makes the browser of `typeId` (case ignored) current and selects it with the directory and
  // file-name parts of `path`, the start page and our proxy. An unknown type id changes nothing.
  virtual void selectBrowser(const RWCString& typeId, const RWCString& path);

  // Position of the browser whose type id equals `typeId` ignoring case, or -1.
  int indexOfType(const RWCString& typeId) const;

  // The browser chosen by menu command `menuId`, or null.
  XBrowser* browserForMenuId(uint32_t menuId) const;

  virtual bool hasBrowser() const { return current_ != nullptr; }

  // A current browser is set and runs.
  virtual bool isBrowserRunning();

  // The word for the browser in the activity display: always "browser".
  RWCString browserName() const { return "browser"; }

  // Points the current browser at our proxy: auto-dial off; its own settings saved (given back
  // first when it uses our proxy already); the proxy installed. `upstream` becomes the proxy
  // it used before, empty when none or when that is our own proxy. Nothing without a current
  // browser.
  virtual void useProxy(XURL& upstream);

  // useProxy, then launches the current browser; nothing without one.
  virtual void startSession(XURL& upstream);

  // When the current browser uses our proxy: asks it to quit and gives its settings back. In
  // every case auto-dial is written back and there is no current browser afterwards.
  virtual void restoreBrowser();

  // Saves "EnableAutoDial" (0 when missing) once and sets it to 0.
  void disableAutoDial();

  // Writes a saved "EnableAutoDial" back.
  void restoreAutoDial();

  // The browser choice: opens the open-file dialog (owned by `owner`) on the installed
  // browser of `typeId` (the first installed one when empty), asks again when the chosen file
  // is not the expected browser and the user does not confirm it, and refuses an unsupported
  // version. True with `typeId` and `path` set to the choice; false when the user cancelled or
  // no browser has the type id.
  virtual bool chooseBrowser(platform::Window* owner, RWCString& typeId, RWCString& path);

  // Deletes every browser, last first.
  void clear();

  size_t browserCount() const { return browsers_.size(); }

  XBrowser* browserAt(size_t i) const { return browsers_[i].get(); }

  uint32_t menuIdAt(size_t i) const { return menuIds_[i]; }

  XBrowser* current() const { return current_; }

  uint32_t currentId() const { return currentId_; }

  const XURL& ourProxy() const { return ourProxy_; }

  const RWCString& storeKey() const { return storeKey_; }

 private:
  XURL ourProxy_;
  RWCString startPage_;
  RWCString storeKey_;
  RWCString productName_;
  std::vector<std::unique_ptr<XBrowser>> browsers_;
  std::vector<uint32_t> menuIds_;
  XBrowser* current_ = nullptr;
  uint32_t currentId_ = 0;
  bool autoDialSaved_ = false;
  int32_t autoDialValue_ = 0;
  platform::Ui* ui_ = nullptr;
};

}  // namespace corvia
