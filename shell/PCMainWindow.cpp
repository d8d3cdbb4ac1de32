/*
 * Runs the main window of the program: it describes and creates the window, places it on the
 * screen, and turns its messages into window work or calls to the client. Every message enters
 * through mainWindowProc, which guards dispatch against exceptions; dispatch passes menu commands
 * on to command. The client pointer is null until setClient is called and again once the session
 * has ended, so the paths that use it test it first. sizePlaceAndShow has to run before a click
 * can toggle the display, because it computes the layout that the hit test and the sizes rely on.
 */
#include "shell/PCMainWindow.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "shell/PCDelivery.h"
#include "shell/PCVersion.h"
#include "shell/ShellEvents.h"

namespace corvia {

// The order of the top-level menus must match kFileMenu, kOptionsMenu and kHelpMenu, since
// checkBrowserMenu addresses the Options menu by its index 1.
platform::Menu mainMenu() {
  using platform::MenuItem;
  return platform::Menu{
      MenuItem{"&File",
               0,
               {
                   {"&Run Velko in Browser\tF5", kCmdRunInBrowser, {}},
                   {"E&xit", kCmdExit, {}},
               }},
      MenuItem{"&Options",
               0,
               {
                   {"&Browser",
                    0,
                    {
                        {"Microsoft Internet Explorer", kCmdBrowserExplorer, {}},
                        {"Netscape Navigator", kCmdBrowserNetscape, {}},
                    }},
                   {"&Run Velko in Browser on Startup", kCmdRunOnStartup, {}},
               }},
      MenuItem{"&Help",
               0,
               {
                   {"&Contents", kCmdHelpContents, {}},
                   {"&Search for Help On...", kCmdHelpSearch, {}},
                   {"&How to Use Help", kCmdHelpOnHelp, {}},
                   {"", 0, {}},
                   {"&About Velko...", kCmdAbout, {}},
               }},
  };
}

std::vector<platform::Accelerator> mainAccelerators() {
  // F5 carries the same command id as the File menu entry, so both end in the same branch of
  // command.
  return {platform::Accelerator{platform::kVkF5, kCmdRunInBrowser}};
}

uint32_t mainTimerPeriod(int state) {
  return state == 0 || state == 3 ? kMainTimerSettledMs : kMainTimerChangingMs;
}

platform::Point startupPosition(const platform::Rect& workArea,
                                platform::Size outer,
                                int32_t savedLeft,
                                int32_t savedTop) {
  // The default puts the window in the bottom right corner. With a work area of 0,0 to 1920,1040
  // and an outer size of 200 by 60 that is 1720,980; a saved left of 100 with a saved top of 2000
  // gives 100,980, because each edge is judged alone.
  platform::Point p{workArea.right - outer.width, workArea.bottom - outer.height};
  if (savedLeft >= workArea.left && savedLeft <= workArea.right) {
    p.x = savedLeft;
  }
  if (savedTop >= workArea.top && savedTop <= workArea.bottom) {
    p.y = savedTop;
  }
  return p;
}

platform::Point keptInside(const platform::Rect& workArea,
                           platform::Size outer,
                           platform::Point position) {
  platform::Point p = position;
  if (p.x + outer.width > workArea.right) {
    // The max keeps the left or top edge visible when the window is larger than the work area. For
    // a height of 300 in an area from 0 to 600, a top of 450 becomes 300; for a height of 700 it
    // becomes 0.
    p.x = std::max(workArea.left, workArea.right - outer.width);
  }
  if (p.y + outer.height > workArea.bottom) {
    p.y = std::max(workArea.top, workArea.bottom - outer.height);
  }
  return p;
}

PCMainWindow::PCMainWindow(platform::Ui& ui,
                           const RWCString& productClass,
                           const RWCString& productName,
                           std::string programDir)
    : ui_(ui),
      productClass_(productClass),
      productName_(productName),
      programDir_(std::move(programDir)) {
  platform::WindowDescription description;
  description.className = productClass.str();
  description.title = startingUpTitle(productName).str();
  // A provisional frame; sizePlaceAndShow replaces both size and position before the window is
  // used.
  description.frame = platform::Rect{4, 4, 214, 64};
  description.menu = mainMenu();
  description.accelerators = mainAccelerators();
  // The callback captures this, so the object must stay at its address. It works on the window
  // passed in, not on window_, which is still null while createWindow runs.
  window_ = ui_.createWindow(
      description, [this](platform::Window& w, uint32_t message, uint32_t wParam, int32_t lParam) {
        return mainWindowProc(w, message, wParam, lParam);
      });
}

PCMainWindow::~PCMainWindow() = default;

void PCMainWindow::sizePlaceAndShow(int32_t savedLeft, int32_t savedTop, int32_t showCmd) {
  // Clicks that arrive while the window is being sized and placed are ignored until the flag is
  // set again at the end.
  layoutReady_ = false;
  layout_ = computeMonitorLayout(window_->measurer());
  window_->setClientSize(monitorClientSize(layout_, collapsed_));
  // Shown before it is placed: the window system tells the frame's size only once the
  // window is shown, and the default position depends on it.
  window_->show(showCmd);
  platform::Size client = window_->clientSize();
  platform::Size extra = window_->frameExtra();
  platform::Size outer{client.width + extra.width, client.height + extra.height};
  window_->move(startupPosition(ui_.workArea(), outer, savedLeft, savedTop));
  layoutReady_ = true;
}

void PCMainWindow::startTimer() {
  window_->setTimer(kMainTimerId, kMainTimerStartMs);
}

bool PCMainWindow::savePlacement() {
  if (client_ == nullptr || window_->destroyed()) {
    return false;
  }
  platform::WindowPlacement p = window_->placement();
  client_->storePlacement(p.normalPosition.left, p.normalPosition.top, p.showCmd);
  return true;
}

void PCMainWindow::requestRepaint() {
  // The first request paints at once and arms the timer; further requests before it fires merge
  // into one pending repaint, which the timer branch of dispatch carries out.
  if (repaintTimerArmed_) {
    repaintPending_ = true;
    return;
  }
  window_->invalidate();
  window_->setTimer(kRepaintTimerId, kRepaintIntervalMs);
  repaintTimerArmed_ = true;
}

void PCMainWindow::checkBrowserMenu(const std::vector<uint32_t>& browserMenuIds, int chosen) {
  // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and an
  // empty list is skipped. With two ids the body sees 1, then 0.
  for (size_t i = browserMenuIds.size(); i-- > 0;) {
    window_->checkMenuItem(kOptionsMenu, browserMenuIds[i], false);
  }
  if (chosen >= 0 && static_cast<size_t>(chosen) < browserMenuIds.size()) {
    window_->checkMenuItem(kOptionsMenu, browserMenuIds[static_cast<size_t>(chosen)], true);
  }
}

intptr_t PCMainWindow::mainWindowProc(platform::Window& window,
                                      uint32_t message,
                                      uint32_t wParam,
                                      int32_t lParam) {
  // An exception ends here instead of passing into the event loop; the message then counts as
  // handled with result 0 and gets no default processing.
  try {
    return dispatch(window, message, wParam, lParam);
  } catch (const std::exception& e) {
    std::cerr << "delivery: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "delivery: a message of the main window failed\n";
  }
  return 0;
}

intptr_t PCMainWindow::dispatch(platform::Window& window,
                                uint32_t message,
                                uint32_t wParam,
                                int32_t lParam) {
  switch (message) {
    case platform::kWmPaint:
      if (client_ != nullptr) {
        client_->paintMonitor(window);
      }
      return 0;
    case platform::kWmDestroy:
      savePlacement();
      platform::EventLoop::instance().quit(0);
      return 0;
    case platform::kWmEndSession:
      // Only a session that really ends shuts the application down.
      if (wParam != 0 && client_ != nullptr) {
        // The client is detached before the call, so that paints, ticks or a destroy handled
        // during or after the shutdown no longer reach it, and endSession cannot be called a
        // second time.
        PCMainWindowClient* client = client_;
        client_ = nullptr;
        client->endSession();
        platform::EventLoop::instance().quit(0);
      }
      return window.defaultProc(message, wParam, lParam);
    case platform::kWmLButtonUp: {
      // The low 16 bits hold x and the high 16 bits y, both signed: 0x0032000A is x 10, y 50, and
      // a low half of 0xFFFB is x -5.
      auto bits = static_cast<uint32_t>(lParam);
      toggleCollapsed(static_cast<int16_t>(bits & 0xFFFFu), static_cast<int16_t>(bits >> 16));
      return 0;
    }
    case platform::kWmCommand:
      return command(window, wParam & 0xFFFFu, wParam, lParam);
    case platform::kWmTimer:
      if (wParam == kRepaintTimerId) {
        // A pending repaint keeps the timer running, so another full interval must pass before the
        // next one. An interval without requests stops the timer, and the next request paints at
        // once again.
        if (repaintPending_) {
          repaintPending_ = false;
          window.invalidate();
        } else {
          window.killTimer(kRepaintTimerId);
          repaintTimerArmed_ = false;
        }
        return 0;
      }
      if (client_ != nullptr) {
        // The period is chosen before the tick and applies to the next one.
        window.killTimer(kMainTimerId);
        window.setTimer(kMainTimerId, mainTimerPeriod(client_->sessionState()));
        client_->tick();
      }
      return 0;
    default:
      return window.defaultProc(message, wParam, lParam);
  }
}

intptr_t PCMainWindow::command(platform::Window& window,
                               uint32_t id,
                               uint32_t wParam,
                               int32_t lParam) {
  switch (id) {
    case kCmdExit:
      window.destroy();
      return 0;
    case kCmdHelpContents:
    case kCmdHelpSearch:
    case kCmdHelpOnHelp:
      showHelp();
      return 0;
    case kCmdAbout:
      ui_.aboutBox(&window, aboutInfo(productName_));
      return 0;
    default:
      // The default procedure sees the command as well, with the unmasked wParam, whether or not a
      // client took it.
      if (client_ != nullptr) {
        client_->onCommand(id);
      }
      return window.defaultProc(platform::kWmCommand, wParam, lParam);
  }
}

void PCMainWindow::toggleCollapsed(int x, int y) {
  if (!layoutReady_ || !hitsToggleBox(layout_, x, y)) {
    return;
  }
  collapsed_ = !collapsed_;
  window_->setClientSize(monitorClientSize(layout_, collapsed_));
  // The expanded display grows downwards; near the bottom of the screen it moves up instead
  // of leaving part of itself below the work area.
  platform::Size client = window_->clientSize();
  // The frame is added because the work area limits the outer size, while setClientSize sets the
  // inner one.
  platform::Size extra = window_->frameExtra();
  platform::Size outer{client.width + extra.width, client.height + extra.height};
  const platform::Rect at = window_->placement().normalPosition;
  const platform::Point inside = keptInside(ui_.workArea(), outer, {at.left, at.top});
  if (inside.x != at.left || inside.y != at.top) {
    window_->move(inside);
  }
  window_->invalidate();
}

void PCMainWindow::showHelp() {
  std::string path = programDir_.empty() ? std::string(kHelpFile) : programDir_ + "/" + kHelpFile;
  // The file is checked first, so a missing file or a directory of that name leads straight to the
  // message box without starting the opener.
  if (platform::pathExists(path) && !platform::isDirectory(path) && ui_.openDocument(path)) {
    return;
  }
  ui_.messageBox(nullptr, kHelpFailedText, productClass_.str(),
                 platform::kMbIconHand | platform::kMbSystemModal);
}

}  // namespace corvia
