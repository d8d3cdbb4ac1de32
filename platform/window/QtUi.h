// The desktop implementation of platform::Ui on Qt Widgets. It builds the one QApplication
// of the process and bridges the event core into Qt's loop: one socket notifier on the
// event core's descriptor runs everything that is ready, in Qt's main loop and in every
// nested one (message boxes, dialogs), so timers and sockets keep going while a box is open,
// and EventLoop::quit ends every loop at once. Without a display it runs on Qt's offscreen
// platform, and also when the display it is given cannot be opened (with one line on
// standard error that says so). No Qt header is needed to use it.
#pragma once

#include <memory>
#include <string>

#include "platform/Window.h"

namespace platform {

// What chooseDisplayPlatforms decided: whether a named display is tried with the offscreen
// platform as the fallback, and which display that is (WAYLAND_DISPLAY, else DISPLAY).
struct DisplayChoice {
  bool withFallback = false;
  std::string display;
};

// Sets QT_QPA_PLATFORM unless it was asked for: the offscreen platform when neither DISPLAY
// nor WAYLAND_DISPLAY is set; otherwise the list of the named displays' platforms (Wayland,
// then X) followed by the offscreen one, which Qt tries in turn, so that a display that
// cannot be opened does not end the program.
DisplayChoice chooseDisplayPlatforms();

// chooseDisplayPlatforms for callers that build a QApplication themselves.
void chooseQtPlatform();

// Builds the QApplication and returns the Ui over it. Requires: no QApplication exists,
// and it is called on the event core's thread. `programName` becomes argv[0]. The numeric
// locale is "C" afterwards, whatever Qt set.
std::unique_ptr<Ui> createQtUi(const std::string& programName);

// Saves what `window` shows (menu bar and client area, no frame) as a PNG file; false when
// it is not a Qt window or the file could not be written.
bool saveWindowImage(Window& window, const std::string& path);

}  // namespace platform
