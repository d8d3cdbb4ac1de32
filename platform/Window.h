// Windows, painting and modal boxes as the system's window procedures expect them, with no
// toolkit in sight: a window is a handle on the event core (posted messages and timers reach
// its procedure), a menu of command ids, accelerators, a fixed client size, a placement and
// a show state. `Ui` creates windows and runs boxes; the desktop program uses the toolkit's
// implementation (platform/window/), tests replace it so that nothing ever blocks.
// Rectangles are (left, top, right, bottom) with right and bottom exclusive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"

namespace platform {

// Window messages.
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmEndSession = 0x0016;
constexpr uint32_t kWmCommand = 0x0111;
constexpr uint32_t kWmLButtonUp = 0x0202;

// Show commands.
constexpr int kSwHide = 0;
constexpr int kSwShowNormal = 1;
constexpr int kSwShowMinimized = 2;
constexpr int kSwShowMaximized = 3;
constexpr int kSwShow = 5;
constexpr int kSwMinimize = 6;
constexpr int kSwRestore = 9;

// Message box styles and answers.
constexpr uint32_t kMbOk = 0x0000;
constexpr uint32_t kMbOkCancel = 0x0001;
constexpr uint32_t kMbIconHand = 0x0010;
constexpr uint32_t kMbIconExclamation = 0x0030;
constexpr uint32_t kMbIconInformation = 0x0040;
constexpr uint32_t kMbSystemModal = 0x1000;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

// Virtual keys of accelerators.
constexpr int kVkF1 = 0x70;
constexpr int kVkF5 = 0x74;
constexpr int kVkF12 = 0x7B;

// Text formats of Painter::drawTextInRect.
constexpr uint32_t kDtLeft = 0x0000;
constexpr uint32_t kDtCenter = 0x0001;
constexpr uint32_t kDtWordBreak = 0x0010;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }

  int height() const { return bottom - top; }

  bool operator==(const Rect&) const = default;
};

// Where a window goes when it is shown normally, and how it is shown now.
struct WindowPlacement {
  Rect normalPosition;  // outer frame, screen coordinates
  int showCmd = kSwShowNormal;
};

// One entry of a menu: a command (id != 0), a submenu (items not empty) or a separator
// (neither). A tab in the text separates the accelerator's label.
struct MenuItem {
  std::string text;
  uint32_t id = 0;
  std::vector<MenuItem> items;
};

// The menu bar: its submenus in order (index 0 first).
using Menu = std::vector<MenuItem>;

struct Accelerator {
  int virtualKey = 0;
  uint32_t command = 0;
};

struct MenuItemState {
  bool checked = false;
  bool enabled = true;
};

// Font metrics and text widths of the one font a window draws with, in device pixels.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  virtual int textWidth(std::string_view text) const = 0;
  virtual int textHeight() const = 0;  // ascent + descent
  virtual int averageCharWidth() const = 0;
  virtual int externalLeading() const = 0;  // never negative
  virtual int logicalDpiX() const = 0;
  virtual int logicalDpiY() const = 0;
};

enum class ColorRole { kWindowText, kButtonFace };

// Drawing into a window's client area during WM_PAINT. Lines and rectangles exclude their
// end point and their right and bottom edge, so that shapes come out pixel for pixel as
// the system's code computes them.
class Painter : public TextMeasurer {
 public:
  // Draws `text` with the top of its cell at (x, y), in the window text colour.
  virtual void drawText(int x, int y, std::string_view text) = 0;
  // Draws `text` clipped to `rect` with kDt* `format`; "\n" breaks a line.
  virtual void drawTextInRect(const Rect& rect, std::string_view text, uint32_t format) = 0;
  virtual void fillRect(const Rect& rect, ColorRole color) = 0;
  // An etched (sunken groove) frame along the edges of `rect`.
  virtual void drawEtchedEdge(const Rect& rect) = 0;
  // The outline of `rect` in the window text colour, not filled.
  virtual void drawRectangle(const Rect& rect) = 0;
  // A line from (x1, y1) up to, not including, (x2, y2).
  virtual void drawLine(int x1, int y1, int x2, int y2) = 0;
};

class Window;

// A window procedure: (window, message, wParam, lParam) -> result. What it does not handle
// it passes to Window::defaultProc.
using WindowProc =
    std::function<intptr_t(Window& window, uint32_t message, uint32_t wParam, int32_t lParam)>;

struct WindowDescription {
  std::string className;
  std::string title;
  Rect frame{4, 4, 214, 64};  // initial outer frame
  Menu menu;
  std::vector<Accelerator> accelerators;
};

class Window {
 public:
  virtual ~Window() = default;

  // The window's target on the event core: messages posted there and its timers reach the
  // procedure.
  virtual Handle handle() const = 0;

  // Calls the procedure at once (the procedure may destroy the window).
  intptr_t sendMessage(uint32_t message, uint32_t wParam, int32_t lParam) {
    return callProc(message, wParam, lParam);
  }

  // What happens to a message nobody handles: WM_CLOSE destroys the window.
  intptr_t defaultProc(uint32_t message, uint32_t wParam, int32_t lParam);

  virtual void setTitle(const std::string& title) = 0;
  virtual std::string title() const = 0;

  // Fixes the client area's size; the user cannot resize the window.
  virtual void setClientSize(Size size) = 0;
  virtual Size clientSize() const = 0;

  // What the frame, caption and menu add to the client size.
  virtual Size frameExtra() const = 0;

  // Moves the outer frame's top-left corner without changing the size.
  virtual void move(Point topLeft) = 0;

  virtual WindowPlacement placement() const = 0;

  virtual void show(int showCmd) = 0;

  // Asks for a WM_PAINT of the whole client area.
  virtual void invalidate() = 0;

  // During WM_PAINT: the painter of the client area; null at any other time.
  virtual Painter* beginPaint() = 0;

  // Metrics of the window's font, at any time.
  virtual const TextMeasurer& measurer() const = 0;

  // Sets the state of the command `id` inside menu-bar submenu `submenu` (nested submenus
  // included); false when there is no such item.
  virtual bool checkMenuItem(int submenu, uint32_t id, bool checked) = 0;
  virtual bool enableMenuItem(int submenu, uint32_t id, bool enabled) = 0;
  virtual std::optional<MenuItemState> menuItemState(uint32_t id) const = 0;

  // Timer `id` of this window on the event core; its ticks arrive as WM_TIMER.
  void setTimer(uint32_t id, uint32_t intervalMs) {
    EventLoop::instance().setTimer(handle(), id, intervalMs);
  }

  bool killTimer(uint32_t id) { return EventLoop::instance().killTimer(handle(), id); }

  // Sends WM_DESTROY and takes the window off the screen. The object stays until its owner
  // deletes it; later calls change nothing visible.
  virtual void destroy() = 0;
  virtual bool destroyed() const = 0;

 protected:
  virtual intptr_t callProc(uint32_t message, uint32_t wParam, int32_t lParam) = 0;
};

// Version texts shown by the About box.
struct AboutInfo {
  std::string title;
  std::string fileDescription;
  std::string productVersion;
  std::string legalCopyright;
  std::string companyName;
  std::string legalTrademarks;
};

// The open-file dialog: its title, its filters (label and pattern, such as "*" or
// "netscape.exe") with the one shown first, and the directory and file name it opens on.
struct FileChooser {
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;
  size_t filterIndex = 0;
  std::string directory;
  std::string fileName;
};

class Ui {
 public:
  virtual ~Ui() = default;

  // Creates a hidden window with `proc` as its procedure.
  virtual std::unique_ptr<Window> createWindow(const WindowDescription& description,
                                               WindowProc proc) = 0;

  // A modal message box owned by `owner` (null: the active window); returns kIdOk or
  // kIdCancel (Esc and closing count as Cancel). Timers and sockets keep running meanwhile.
  virtual int messageBox(Window* owner,
                         const std::string& text,
                         const std::string& caption,
                         uint32_t style) = 0;

  // A modal open-file dialog owned by `owner` (null: the active window): the path of the
  // existing file the user chose, or nothing when the dialog was cancelled. The current
  // directory is never changed. Timers and sockets keep running meanwhile.
  virtual std::optional<std::string> chooseFile(Window* owner, const FileChooser& chooser) = 0;

  // The modal About box centred over `owner`; returns kIdOk.
  virtual int aboutBox(Window* owner, const AboutInfo& info) = 0;

  // Shows the start-up picture from the image file `path` until closeStartupPicture.
  virtual void showStartupPicture(const std::string& path) = 0;
  virtual void closeStartupPicture() = 0;

  // The desktop's work area (the screen less panels), screen coordinates.
  virtual Rect workArea() const = 0;

  // True when the windows appear on a screen that a person sees (false on the offscreen
  // platform, where a box would wait for ever for someone to close it).
  virtual bool onScreen() const { return true; }

  // Opens a document with the desktop's opener; false when that failed.
  virtual bool openDocument(const std::string& path) = 0;

  // The title of the modal box or dialog open now; empty when none is.
  virtual std::string modalTitle() const { return {}; }

  // Brings the open modal box or dialog to the front, as far as the desktop lets it.
  virtual void raiseModal() {}

  // Runs the event core (and the toolkit's loop) until EventLoop::quit; returns its code.
  virtual int run() = 0;
};

// Where `centerWindow` puts a window of `window`'s size: centred over `parent`, then pushed
// back onto a screen of `screen` size when it would leave it on the left/top or right/bottom.
Point centerWindow(const Rect& window, const Rect& parent, Size screen);

}  // namespace platform
