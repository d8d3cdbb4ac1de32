// Res: the holder of the browser menu "Select Browsers" ("Internet Explorer..." and
// "Netscape Navigator..."), which the main window's browser button pops up. Its items go to
// a BrowserChoice.
#pragma once

#include <memory>

class QMenu;
class QPoint;

namespace corvia {

class BrowserChoice;

class Res {
 public:
  static constexpr const char* kMenuTitle = "Select Browsers";
  static constexpr const char* kExplorerItem = "Internet Explorer...";
  static constexpr const char* kNavigatorItem = "Netscape Navigator...";

  // `choice` is borrowed for the object's life.
  explicit Res(BrowserChoice& choice);
  ~Res();
  Res(const Res&) = delete;
  Res& operator=(const Res&) = delete;

  // Shows the menu at `globalPos` (screen coordinates) and returns once it is closed, after
  // the chosen item, if any, was handed on.
  void popup(const QPoint& globalPos);

  // The menu itself (for tests and for a window that shows it its own way).
  QMenu& menu() { return *menu_; }

 private:
  std::unique_ptr<QMenu> menu_;
};

}  // namespace corvia
