// The Qt widgets behind a platform::Window, for tests and developer tools that drive or
// photograph a window. Program code uses platform/Window.h only.
#pragma once

#include "platform/Window.h"

class QMainWindow;
class QWidget;

namespace platform {

// The top-level widget (frame, menu bar) of `window`; null when it is not a Qt window.
QMainWindow* qtFrameWidget(Window& window);

// The client area widget, which receives the clicks and the painting.
QWidget* qtClientWidget(Window& window);

}  // namespace platform
