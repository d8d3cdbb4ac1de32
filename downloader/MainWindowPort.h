// MainWindowPort: what the controller asks of the front end's main window. The main window
// implements it; the controller loads it (without showing it) for commands and scheduled
// deliveries that need its lists, shows it on request and closes it again, which saves its
// lists. Tests use a fake that records the calls.
#pragma once

#include <string>

namespace corvia {

class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;

  // True while the window is loaded (shown or hidden), so that its lists are in memory.
  virtual bool isLoaded() const = 0;

  // Loads the window with its lists without showing it. Requires: !isLoaded().
  virtual void load() = 0;

  // Shows the window. Requires: isLoaded().
  virtual void show() = 0;

  // Saves the lists and closes the window. Requires: isLoaded().
  virtual void close() = 0;

  // Delivers the list or page of `kind` (1 Daily, 2 Weekly, 4 the search page, 5 the page
  // `pageName`) and follows the delivery without blocking. Requires: isLoaded().
  virtual void deliver(int kind, const std::string& pageName) = 0;

  // Adds `url` as a new entry of list `list` (0 Once, 1 Daily, 2 Weekly) as a dropped text
  // would. Requires: isLoaded().
  virtual void dropUrl(int list, const std::string& url) = 0;

  // The Deliver button shows the Stop picture (a delivery runs) or its up picture; enabled
  // either way.
  virtual void setDeliverButtonStop(bool stop) = 0;
};

}  // namespace corvia
