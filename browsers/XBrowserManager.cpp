/*
 * Takes one of several registered browsers through a session: its own settings are saved, our
 * proxy is installed and the program launched, and at the end it is quit and its settings are
 * written back. The store key and proxy from configure are used by the later steps, so it comes
 * first, then addBrowser, recoverBrowsers for what an earlier run left, selectBrowser,
 * startSession and restoreBrowser. The system's auto-dial setting is switched off for the same
 * span, with its value kept both in memory and in the settings store.
 */
#include "browsers/XBrowserManager.h"

#include "browsers/XSettingsCells.h"
#include "foundation/XTextHelpers.h"
#include "platform/Window.h"
#include "transport/XRegistry.h"

namespace corvia {

namespace {

constexpr const char* kAutoDial =
    "registry://HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet Settings/"
    "EnableAutoDial";

// The value name under the store key that holds the auto-dial setting while it is off.
constexpr const char* kSavedAutoDial = "AutoDial";

// The directory of a chosen path: the text before its last separator, none without one.
RWCString browserDirectory(const RWCString& path) {
  return fileNamePart(path) == path ? RWCString() : directoryPart(path);
}

}  // namespace

// The manager restores nothing here, so restoreBrowser has to be called before it is destroyed.
XBrowserManager::~XBrowserManager() {
  clear();
}

void XBrowserManager::configure(const RWCString& storeKey,
                                const RWCString& ourProxyUrl,
                                const RWCString& startPage,
                                const RWCString& productName) {
  storeKey_ = storeKey;
  ourProxy_.set(ourProxyUrl, XURL::kSetText);
  startPage_ = startPage;
  productName_ = productName;
}

// Takes ownership of the browser. The two vectors run in parallel: an index found in one is used
// in the other.
void XBrowserManager::addBrowser(std::unique_ptr<XBrowser> browser, uint32_t menuId) {
  browsers_.push_back(std::move(browser));
  menuIds_.push_back(menuId);
}

// Meant for start-up, before a session: a browser still pointing at our proxy is taken as left
// over from an earlier run, and the others are not touched.
void XBrowserManager::recoverBrowsers() {
  XRegistry reg;
  CCELL saved = reg.get(storeKey_ + kSavedAutoDial);
  // The saved value is there only between disableAutoDial and restoreAutoDial, so finding it means
  // that a run stopped in between.
  if (isPresent(saved)) {
    reg.set(kAutoDial, longCell(saved.asLong()));
    reg.set(storeKey_ + kSavedAutoDial, CCELL());
  }
  for (size_t i = browsers_.size(); i-- > 0;) {
    if (browsers_[i]->usesProxy(ourProxy_)) {
      browsers_[i]->restoreSettings(storeKey_);
    }
  }
}

// Ignores case; of two browsers with the same type id, the one added first is found. Callers must
// test for -1 before using the result as an index.
int XBrowserManager::indexOfType(const RWCString& typeId) const {
  for (size_t i = 0; i < browsers_.size(); ++i) {
    if (browsers_[i]->typeId().isEqualNoCase(typeId)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

XBrowser* XBrowserManager::browserForMenuId(uint32_t menuId) const {
  for (size_t i = 0; i < menuIds_.size(); ++i) {
    if (menuIds_[i] == menuId) {
      return browsers_[i].get();
    }
  }
  return nullptr;
}

// An unknown type id leaves the earlier selection as it was.
void XBrowserManager::selectBrowser(const RWCString& typeId, const RWCString& path) {
  const int index = indexOfType(typeId);
  if (index < 0) {
    return;
  }
  current_ = browsers_[static_cast<size_t>(index)].get();
  currentId_ = menuIds_[static_cast<size_t>(index)];
  current_->select(browserDirectory(path), fileNamePart(path), startPage_, ourProxy_.text(), 0);
}

bool XBrowserManager::isBrowserRunning() {
  return current_ != nullptr && current_->isRunning();
}

// Settings are saved before installProxy, because afterwards they would contain our proxy. Without
// a selected browser, upstream is left unchanged.
void XBrowserManager::useProxy(XURL& upstream) {
  if (current_ == nullptr) {
    return;
  }
  disableAutoDial();
  if (current_->usesProxy(ourProxy_)) {
    // A session that was not ended properly: the browser's own settings come back first, so
    // that they, and not our proxy, are what is saved.
    current_->restoreSettings(storeKey_);
  }
  current_->saveSettings(storeKey_);
  current_->installProxy();
  // installProxy fills formerProxy, so it can be read only after that call.
  upstream = current_->formerProxy();
  if (isSameProxy(upstream, ourProxy_)) {
    upstream.clear();  // relaying to ourselves would loop
  }
}

void XBrowserManager::startSession(XURL& upstream) {
  if (current_ == nullptr) {
    return;
  }
  useProxy(upstream);
  current_->launch();
}

// A browser that no longer uses our proxy is neither quit nor given its saved settings. Auto-dial
// comes back in either case, and the selection is dropped, so selectBrowser must be called again
// before the next startSession.
void XBrowserManager::restoreBrowser() {
  if (current_ != nullptr && current_->usesProxy(ourProxy_)) {
    current_->quit();
    current_->restoreSettings(storeKey_);
  }
  restoreAutoDial();
  current_ = nullptr;
  currentId_ = 0;
}

void XBrowserManager::disableAutoDial() {
  // A second call would read the 0 written by the first. With a setting of 1, the first call saves
  // 1; without this test the second would save 0 over it.
  if (autoDialSaved_) {
    return;
  }
  XRegistry reg;
  autoDialValue_ = reg.get(kAutoDial).asLong();
  // Kept in the store as well, so that a run that ends without restoring loses nothing.
  reg.set(storeKey_ + kSavedAutoDial, longCell(autoDialValue_));
  // Changed only after the copy is stored, so a stop between the two steps still leaves the value
  // to recover.
  reg.set(kAutoDial, longCell(0));
  autoDialSaved_ = true;
}

void XBrowserManager::restoreAutoDial() {
  if (!autoDialSaved_) {
    return;
  }
  XRegistry reg;
  reg.set(kAutoDial, longCell(autoDialValue_));
  // If the copy stayed, the next recoverBrowsers would write it over whatever the user had set
  // since.
  reg.set(storeKey_ + kSavedAutoDial, CCELL());
  autoDialSaved_ = false;
}

// Both strings are input and output. They can be changed even when the answer is false, so callers
// should use them only after true.
bool XBrowserManager::chooseBrowser(platform::Window* owner, RWCString& typeId, RWCString& path) {
  if (browsers_.empty()) {
    return false;
  }
  // Each round opens the dialog on the type id and the path it starts with; a refused choice
  // starts another round.
  RWCString roundPath = path;
  for (;;) {
    path = roundPath;
    // Without a type id, the first browser found installed is taken, else the first one added, so
    // the dialog can open even when none is installed.
    if (typeId.isNull()) {
      for (const auto& browser : browsers_) {
        if (!browser->findExePath().isNull()) {
          typeId = browser->typeId();
          break;
        }
      }
      if (typeId.isNull()) {
        typeId = browsers_.front()->typeId();
      }
    }
    // Stays null when the caller gave a path. The dialog then has its general title and filter,
    // and the question about an unfamiliar file name is not asked.
    XBrowser* preselected = nullptr;
    if (path.isNull()) {
      const int index = indexOfType(typeId);
      if (index < 0) {
        return false;
      }
      preselected = browsers_[static_cast<size_t>(index)].get();
      path = preselected->findExePath();
    }
    const bool netscape = preselected != nullptr && preselected->isBrowserExe("netscape.exe");
    const bool explorer = preselected != nullptr && preselected->isBrowserExe("iexplore.exe");
    platform::FileChooser chooser;
    // Programs here carry no ".exe", so "All Browsers" shows every file.
    chooser.filters = {
        {"All Browsers", "*"}, {"Netscape", "netscape.exe"}, {"Internet Explorer", "iexplore.exe"}};
    // An index into the filters above: 0 shows every file, 1 Netscape, 2 Internet Explorer.
    chooser.filterIndex = netscape ? 1 : explorer ? 2 : 0;
    chooser.title = netscape   ? "Choose Your Netscape Browser"
                    : explorer ? "Choose Your Internet Explorer"
                               : "Choose Browser";
    chooser.directory = browserDirectory(path).str();
    chooser.fileName = fileNamePart(path).str();
    if (ui_ == nullptr) {
      return false;
    }
    std::optional<std::string> chosen = ui_->chooseFile(owner, chooser);
    if (!chosen) {
      return false;
    }
    const RWCString fileName = fileNamePart(RWCString(*chosen));
    if ((netscape || explorer) && !preselected->isBrowserExe(fileName)) {
      const char* text = netscape ? "Are you sure the browser you selected is a Netscape browser?"
                                  : "Are you sure the browser you selected is a Microsoft Internet "
                                    "Explorer browser?";
      if (ui_->messageBox(owner, text, kUnrecognisedCaption,
                          platform::kMbOkCancel | platform::kMbIconExclamation) !=
          platform::kIdOk) {
        // roundPath is unchanged, so the dialog opens again where this round began.
        continue;
      }
    }
    path = RWCString(*chosen);
    // Looked up again because a path given by the caller skips the lookup above; an unknown type
    // id is then refused only here, after the dialog.
    const int index = indexOfType(typeId);
    if (index < 0) {
      return false;
    }
    if (!browsers_[static_cast<size_t>(index)]->isSupportedVersion(path)) {
      ui_->messageBox(owner,
                      "The browser you have selected is unsupported. Only browsers that support "
                      "HTML tables can be used with " +
                          productName_.str() + ".",
                      kUnsupportedCaption, platform::kMbOk | platform::kMbIconExclamation);
      roundPath.clear();  // the dialog opens again on the installed browser of that type
      continue;
    }
    return true;
  }
}

// The selection goes first, as it points to a browser owned by the vector. Both vectors shrink
// together, last added first.
void XBrowserManager::clear() {
  current_ = nullptr;
  currentId_ = 0;
  while (!browsers_.empty()) {
    browsers_.pop_back();
    menuIds_.pop_back();
  }
}

}  // namespace corvia
