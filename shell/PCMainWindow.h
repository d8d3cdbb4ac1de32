// PCMainWindow: delivery's main window. A small fixed-size window that shows the activity
// display, carries the program's menu (File, Options, Help) with F5 for "Run in Browser",
// owns timer 1 (the shell's heartbeat), saves its placement when it is destroyed and
// toggles between the collapsed status line and the full display when the small box at
// the status line's bottom-left corner is clicked. Its procedure is `mainWindowProc`;
// what it needs of the application object goes through PCMainWindowClient.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classlib/RWCString.h"
#include "platform/Window.h"
#include "shell/PCMonitorLayout.h"

namespace corvia {

// Command ids of the main menu.
constexpr uint32_t kCmdExit = 40007;
constexpr uint32_t kCmdHelpContents = 40014;
constexpr uint32_t kCmdHelpSearch = 40015;
constexpr uint32_t kCmdHelpOnHelp = 40016;
constexpr uint32_t kCmdAbout = 40017;
constexpr uint32_t kCmdBrowserNetscape = 40019;
constexpr uint32_t kCmdBrowserExplorer = 40022;
constexpr uint32_t kCmdRunInBrowser = 40026;
constexpr uint32_t kCmdRunOnStartup = 40027;

// Submenu indexes of the menu bar.
constexpr int kFileMenu = 0;
constexpr int kOptionsMenu = 1;
constexpr int kHelpMenu = 2;

// The help file, below the program directory; opened with the desktop's opener.
constexpr const char* kHelpFile = "help/index.html";

// The texts of the failed help box.
constexpr const char* kHelpFailedText = "Unable to activate help";

// The main menu and its accelerators.
platform::Menu mainMenu();
std::vector<platform::Accelerator> mainAccelerators();

// Period of the next tick of timer 1 for browser-session `state`: kMainTimerSettledMs in
// kChooseBrowser and kBrowserRunning, else kMainTimerChangingMs.
uint32_t mainTimerPeriod(int state);

// Where the window (outer size `outer`) goes at start-up: its right and bottom edges on the
// work area's, except that a saved left edge within [work.left, work.right] and a saved
// top edge within [work.top, work.bottom] are kept, each on its own.
platform::Point startupPosition(const platform::Rect& workArea,
                                platform::Size outer,
                                int32_t savedLeft,
                                int32_t savedTop);

// Where a window of outer size `outer` at `position` goes so that it stays inside the work
// area: moved up and left as far as needed, never above or left of the work area's edges.
platform::Point keptInside(const platform::Rect& workArea,
                           platform::Size outer,
                           platform::Point position);

// What the main window asks of the application object.
class PCMainWindowClient {
 public:
  virtual ~PCMainWindowClient() = default;

  // WM_PAINT: draws the activity display with window.beginPaint().
  virtual void paintMonitor(platform::Window& window) = 0;

  // One tick of timer 1: a step of the browser session and the due deliveries.
  virtual void tick() = 0;

  // The browser-session state (0 to 8).
  virtual int sessionState() const = 0;

  // A menu command the window does not handle itself.
  virtual void onCommand(uint32_t id) = 0;

  // Keeps the placement for the next start (StatWinLeft, StatWinTop, statwwshow).
  virtual void storePlacement(int32_t left, int32_t top, int32_t showCmd) = 0;

  // The session ends: shut the application down in order. Called at most once; the client
  // is detached afterwards.
  virtual void endSession() = 0;
};

class PCMainWindow {
 public:
  // Creates the hidden main window with the class `productClass` and the title
  // `productName` + " Agent - Starting Up". `programDir` is where the help file is looked
  // for. `ui` must outlive this object.
  PCMainWindow(platform::Ui& ui,
               const RWCString& productClass,
               const RWCString& productName,
               std::string programDir);
  ~PCMainWindow();
  PCMainWindow(const PCMainWindow&) = delete;
  PCMainWindow& operator=(const PCMainWindow&) = delete;

  platform::Window& window() { return *window_; }

  // The application object (borrowed), or null while there is none. Without one, paints,
  // ticks and the commands that need it do nothing.
  void setClient(PCMainWindowClient* client) { client_ = client; }

  // Start-up: computes the layout from the window's font, sizes the window for the
  // collapsed flag, places it (startupPosition with the saved edges) and shows it with
  // `showCmd`.
  void sizePlaceAndShow(int32_t savedLeft, int32_t savedTop, int32_t showCmd);

  // Starts timer 1 with its first period.
  void startTimer();

  // Hands the current placement to the client; false when the window is gone or there is
  // no client.
  bool savePlacement();

  // The browser menu's part of choosing a browser: unchecks every id of `browserMenuIds`,
  // last first, then checks the one at `chosen` (none when out of range).
  void checkBrowserMenu(const std::vector<uint32_t>& browserMenuIds, int chosen);

  // Repaints the activity display: at once, unless it was repainted within the last
  // kRepaintIntervalMs; then once at the end of that interval.
  void requestRepaint();

  bool collapsed() const { return collapsed_; }

  bool layoutReady() const { return layoutReady_; }

  const PCMonitorLayout& layout() const { return layout_; }

  // The window procedure. Every message's work runs inside a catch-all guard.
  intptr_t mainWindowProc(platform::Window& window,
                          uint32_t message,
                          uint32_t wParam,
                          int32_t lParam);

 private:
  intptr_t dispatch(platform::Window& window, uint32_t message, uint32_t wParam, int32_t lParam);
  intptr_t command(platform::Window& window, uint32_t id, uint32_t wParam, int32_t lParam);
  void toggleCollapsed(int x, int y);
  void showHelp();

  platform::Ui& ui_;
  RWCString productClass_;
  RWCString productName_;
  std::string programDir_;
  std::unique_ptr<platform::Window> window_;
  PCMainWindowClient* client_ = nullptr;
  PCMonitorLayout layout_;
  bool collapsed_ = true;
  bool layoutReady_ = false;
  bool repaintTimerArmed_ = false;
  bool repaintPending_ = false;
};

}  // namespace corvia
