// The main window's part of the application object: menu states and the browser choice.
#include <vector>

#include "shell/PCApplication.h"
#include "shell/PCMainWindow.h"

namespace corvia {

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
  for (size_t i = 0; i < browserManager_->browserCount(); ++i) {
    ids.push_back(browserManager_->menuIdAt(i));
  }
  const int chosen = browserManager_->indexOfType(typeId);
  mainWindow_->checkBrowserMenu(ids, chosen);
}

}  // namespace corvia
