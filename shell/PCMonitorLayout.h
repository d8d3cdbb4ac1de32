// The layout of the activity display in the main window's client area, computed once at
// start-up from the window font's metrics: the margins, the status line R0 with the toggle
// box at its bottom-left corner, and the four panels R1 to R4. It gives the window's client
// size, collapsed and expanded, and the toggle's hit area.
#pragma once

#include "platform/Window.h"

namespace corvia {

struct PCMonitorLayout {
  int mx = 0;         // horizontal margin: LOGPIXELSX / 16
  int my = 0;         // vertical margin: LOGPIXELSY / 32
  int cw = 0;         // average character width
  int lh = 0;         // line height: text height + external leading + 4
  platform::Rect r0;  // status line
  platform::Rect r1;  // "Internet Activity"
  platform::Rect r2;  // "Proxy Activity"
  platform::Rect r3;  // "Cache On Disk"
  platform::Rect r4;  // "Proxied To"
};

PCMonitorLayout computeMonitorLayout(const platform::TextMeasurer& font);

// Width R2.right + mx; height R0.bottom + my + 10 collapsed, R1.bottom + my expanded.
platform::Size monitorClientSize(const PCMonitorLayout& layout, bool collapsed);

// Whether a click at client (x, y) hits the toggle box:
// R0.left - mx < x < R0.left + mx and R0.bottom - my < y < R0.bottom + 3 my.
bool hitsToggleBox(const PCMonitorLayout& layout, int x, int y);

// The toggle box at `corner` (R0's bottom-left): a small square with a minus, and a plus
// when the display is collapsed.
void drawToggleBox(platform::Painter& painter, bool expanded, platform::Point corner);

}  // namespace corvia
