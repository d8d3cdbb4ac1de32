/*
 * Supplies the fallback handling of window messages and the placement arithmetic for boxes.
 */
#include "platform/Window.h"

namespace platform {

intptr_t Window::defaultProc(uint32_t message, uint32_t, int32_t) {
  if (message == kWmClose) {
    destroy();
  }
  return 0;
}

Point centerWindow(const Rect& window, const Rect& parent, Size screen) {
  int width = window.width();
  int height = window.height();
  // With parent 100 to 500 and width 200, x is 200; a screen 350 wide pulls it back to 150.
  Point p{parent.left + (parent.width() - width) / 2, parent.top + (parent.height() - height) / 2};
  if (p.x < 0) {
    p.x = 0;
  } else if (p.x + width > screen.width) {
    p.x = screen.width - width;
  }
  if (p.y < 0) {
    p.y = 0;
  } else if (p.y + height > screen.height) {
    p.y = screen.height - height;
  }
  return p;
}

}  // namespace platform
