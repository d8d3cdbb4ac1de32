/*
 * Places the activity display's rectangles from font and screen metrics, then derives the client
 * size and the toggle's hit test from them. computeMonitorLayout comes first: the size and the hit
 * test read only the layout it returns.
 */
#include "shell/PCMonitorLayout.h"

namespace corvia {

using platform::Rect;

PCMonitorLayout computeMonitorLayout(const platform::TextMeasurer& font) {
  PCMonitorLayout l;
  l.mx = font.logicalDpiX() / 16;
  l.my = font.logicalDpiY() / 32;
  l.cw = font.averageCharWidth();
  l.lh = font.textHeight() + font.externalLeading() + 4;
  const int mx = l.mx;
  const int my = l.my;
  const int cw = l.cw;
  const int lh = l.lh;
  // Neighbouring panels stay one margin apart. With mx 6, my 3, cw 7 and lh 20, r0 ends at y 43,
  // r3 spans 46 to 92, r2 95 to 158 and r4 161 to 212, level with the bottom of r1.
  l.r0 = Rect{mx, my, 6 * mx + 38 * cw, my + 2 * lh};
  l.r1 = Rect{mx, 2 * my + 2 * lh, 3 * mx + 21 * cw, 4 * my + 10 * lh};
  l.r2 = Rect{4 * mx + 21 * cw, 5 * my + 4 * lh, 6 * mx + 38 * cw, 6 * my + 7 * lh};
  l.r3 = Rect{4 * mx + 21 * cw, 2 * my + 2 * lh, 6 * mx + 38 * cw, 4 * my + 4 * lh};
  l.r4 = Rect{4 * mx + 21 * cw, 7 * my + 7 * lh, 6 * mx + 38 * cw, 4 * my + 10 * lh};
  return l;
}

platform::Size monitorClientSize(const PCMonitorLayout& layout, bool collapsed) {
  int width = layout.r2.right + layout.mx;
  int height = collapsed ? layout.r0.bottom + layout.my + 10 : layout.r1.bottom + layout.my;
  return platform::Size{width, height};
}

bool hitsToggleBox(const PCMonitorLayout& layout, int x, int y) {
  const Rect& r0 = layout.r0;
  return r0.left - layout.mx < x && x < r0.left + layout.mx && r0.bottom - layout.my < y &&
         y < r0.bottom + 3 * layout.my;
}

void drawToggleBox(platform::Painter& painter, bool expanded, platform::Point corner) {
  const int x = corner.x;
  const int y = corner.y;
  painter.drawRectangle(Rect{x - 5, y - 1, x + 6, y + 10});
  painter.drawLine(x - 3, y + 4, x + 4, y + 4);
  if (!expanded) {
    painter.drawLine(x, y + 1, x, y + 8);
  }
}

}  // namespace corvia
