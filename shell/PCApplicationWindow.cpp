// The main window's part of the application object: menu states and the browser choice.
#include <array>
#include <vector>

#include "shell/PCApplication.h"
#include "shell/PCMainWindow.h"

namespace corvia {

namespace {

// The supported browsers with the menu command that chooses each, in the order of the
// browser manager's list.
struct BrowserMenuEntry {
  const char* typeId;
  uint32_t menuId;
};

constexpr std::array<BrowserMenuEntry, 2> kBrowserMenu = {{
    {"NETNAVIG", kCmdBrowserNetscape},
    {"MSEXPLOR", kCmdBrowserExplorer},
}};

}  // namespace

void PCApplication::checkMenuItem(int submenu, uint32_t id, bool checked) {
  if (mainWindow_ != nullptr) {
    mainWindow_->window().checkMenuItem(submenu, id, checked);
  }
}

void PCApplication::enableMenuItem(int submenu, uint32_t id, bool enabled) {
  if (mainWindow_ != nullptr) {
    mainWindow_->window().enableMenuItem(submenu, id, enabled);
  }
}

void PCApplication::setBrowser(const RWCString& typeId, const RWCString& path) {
  preferences_.browserType() = typeId;
  preferences_.browserPath() = path;
  if (mainWindow_ == nullptr) {
    return;
  }
  std::vector<uint32_t> ids;
  int chosen = -1;
  for (const BrowserMenuEntry& entry : kBrowserMenu) {
    if (chosen < 0 && typeId.isEqualNoCase(RWCString(entry.typeId))) {
      chosen = static_cast<int>(ids.size());
    }
    ids.push_back(entry.menuId);
  }
  mainWindow_->checkBrowserMenu(ids, chosen);
}

}  // namespace corvia
