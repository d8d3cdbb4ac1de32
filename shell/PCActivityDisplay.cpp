/*
 * Turns an activity snapshot into the window title, the status text and the painted panels.
 * Nothing is kept between calls: paintActivity gets the snapshot and the layout and hands
 * rectangles and a running y position to the drawing helpers. For the status line, statusText
 * picks one message, and deliveryLine and rateText build the text of a running delivery. The
 * painter doubles as the text measurer there, so a line is cut to width by the same object that
 * draws it.
 */
#include "shell/PCActivityDisplay.h"

#include "foundation/XTimeText.h"

namespace corvia {

using platform::Painter;
using platform::Rect;

namespace {

// The state's numeric value is the array index and is not range-checked, so `state` must lie below
// kAgentStateCount.
int32_t agents(const PCActivity& a, UAgentState state) {
  return a.agents[static_cast<size_t>(state)];
}

// The area inside a panel's frame, below its title.
Rect innerPanel(const Rect& r, const PCMonitorLayout& l) {
  return Rect{r.left + l.mx, r.top + l.lh + l.my, r.right - l.mx, r.bottom - l.my};
}

}  // namespace

std::string activityTitle(std::string_view productName,
                          int32_t waiting,
                          int32_t fetching,
                          bool proxyBusy) {
  std::string title(productName);
  // Widened before the addition, so that two large 32-bit counts cannot overflow.
  const int64_t toGo = int64_t{waiting} + fetching;
  if (toGo != 0) {
    title += " - " + std::to_string(toGo) + " to go";
  }
  if (proxyBusy) {
    title += " *";
  }
  return title;
}

std::string rateText(int64_t kilobytes, XTime start, XTime lastItem) {
  if (!lastItem.isValid()) {
    return {};
  }
  const int64_t seconds = lastItem - start;
  // Besides a clock that ran backwards, this catches an item stored within the first second, which
  // would divide by zero below.
  if (seconds <= 0) {
    return {};
  }
  // Whole-number division drops fractions: 30 kilobytes in 10 seconds give 3072, shown as
  // "3k/sec"; 10 in 10 seconds give exactly 1024, still shown as "1024bps".
  const int64_t rate = kilobytes * 1024 / seconds;
  if (rate > 1024) {
    return std::to_string(rate / 1024) + "k/sec";
  }
  return std::to_string(rate) + "bps";
}

std::string deliveryLine(const PCDeliveryProgress& delivery,
                         const platform::TextMeasurer& font,
                         int width) {
  const std::string stats = std::to_string(delivery.kilobytes) + "kb " +
                            std::to_string(delivery.items) + "pp " +
                            rateText(delivery.kilobytes, delivery.start, delivery.lastItem);
  std::string line = delivery.name + " " + stats;
  if (font.textWidth(line) <= width) {
    return line;
  }
  // With 10 pixels a character and a width of 300, "120kb 8pp 2k/sec" takes 160 and the dots 40,
  // which leaves 100 for the name, or ten characters. `room` can be negative; the loop then stops
  // at the empty name, and the result may still be wider than `width`.
  const int room = width - font.textWidth(stats) - font.textWidth("... ");
  std::string name = delivery.name;
  while (!name.empty() && font.textWidth(name) > room) {
    name.pop_back();
  }
  return name + "... " + stats;
}

PCStatusText statusText(const PCActivity& activity, const platform::TextMeasurer& font, int width) {
  if (!activity.proxyFailure.empty()) {
    return PCStatusText{activity.proxyFailure};
  }
  if (!activity.waitingForBrowser.empty()) {
    return PCStatusText{"Waiting for user to exit previous session with " +
                        activity.waitingForBrowser + "."};
  }
  if (!activity.deliveries.empty()) {
    // Each line is already cut to `width`, so the format below leaves out word breaking. The line
    // break stays even when only one delivery runs.
    std::string text = deliveryLine(activity.deliveries[0], font, width) + "\n";
    if (activity.deliveries.size() > 1) {
      text += deliveryLine(activity.deliveries[1], font, width);
    }
    return PCStatusText{text, platform::kDtLeft};
  }
  if (activity.nextDelivery.isValid()) {
    return PCStatusText{"Next Delivery scheduled " + relativeTimeText(activity.nextDelivery).str()};
  }
  return PCStatusText{"No Deliveries scheduled."};
}

void drawPanel(Painter& painter, std::string_view title, const Rect& rect) {
  const int frameTop = rect.top + painter.textHeight() / 2;
  painter.drawEtchedEdge(Rect{rect.left, frameTop, rect.right, rect.bottom});
  const int x = rect.left + painter.logicalDpiX() / 8;
  const int y = rect.top;
  // The order matters: the fill wipes the frame's top edge behind the title, with 5 pixels to
  // spare on each side, and the text goes on top.
  painter.fillRect(Rect{x - 5, y, x + painter.textWidth(title) + 5, y + painter.textHeight()},
                   platform::ColorRole::kButtonFace);
  painter.drawText(x, y, title);
}

void drawCounterLine(
    Painter& painter, std::string_view label, int64_t value, int x, int& y, int width) {
  painter.drawText(x, y, label);
  const std::string text = std::to_string(value);
  painter.drawText(x + width - painter.textWidth(text), y, text);
  // `y` is the caller's variable, so successive calls stack their lines without further
  // arithmetic.
  y += painter.textHeight() + painter.externalLeading() + 4;
}

void paintActivity(Painter& painter,
                   const PCMonitorLayout& layout,
                   bool collapsed,
                   const PCActivity& activity) {
  if (!collapsed) {
    drawPanel(painter, "Internet Activity", layout.r1);
    drawPanel(painter, "Cache On Disk", layout.r3);
    drawPanel(painter, "Proxy Activity", layout.r2);
    if (!activity.proxiedTo.empty()) {
      drawPanel(painter, "Proxied To", layout.r4);
    }

    const Rect r1 = innerPanel(layout.r1, layout);
    // Indented lines start `mx` further right and are narrower by the same amount, so their values
    // still end at r1.right, in one column with the totals.
    const int indented = r1.left + layout.mx;
    const int64_t waiting = agents(activity, UAgentState::kWaiting);
    const int64_t running = agents(activity, UAgentState::kRunning);
    const int64_t fetched = agents(activity, UAgentState::kFetched);
    const int64_t unchanged = agents(activity, UAgentState::kNotModified);
    const int64_t failed = agents(activity, UAgentState::kFailed);
    const int64_t wrongType = agents(activity, UAgentState::kWrongType);
    int y = r1.top;
    drawCounterLine(painter, "In-Progress", waiting + running, r1.left, y, r1.right - r1.left);
    drawCounterLine(painter, "Online", running, indented, y, r1.right - indented);
    drawCounterLine(painter, "Waiting", waiting, indented, y, r1.right - indented);
    // Includes the wrong-type agents, which get no line of their own, so the three lines below can
    // add up to less than this total.
    drawCounterLine(painter, "Completed", fetched + unchanged + failed + wrongType, r1.left, y,
                    r1.right - r1.left);
    drawCounterLine(painter, "New", fetched, indented, y, r1.right - indented);
    drawCounterLine(painter, "Unchanged", unchanged, indented, y, r1.right - indented);
    drawCounterLine(painter, "Failed/Aborted", failed, indented, y, r1.right - indented);

    const Rect r2 = innerPanel(layout.r2, layout);
    y = r2.top;
    drawCounterLine(painter, "In-Progress", activity.proxyInProgress, r2.left, y, r2.width());
    drawCounterLine(painter, "Completed", activity.proxyCompleted, r2.left, y, r2.width());

    if (!activity.proxiedTo.empty()) {
      Rect r4 = layout.r4;
      // Only the title's height is taken off here; the text is centered over the panel's full
      // width, without the margins of innerPanel.
      r4.top += layout.lh;
      painter.drawTextInRect(r4, activity.proxiedTo, platform::kDtCenter);
    }

    painter.drawTextInRect(innerPanel(layout.r3, layout),
                           std::to_string(activity.cacheItems) + " items",
                           platform::kDtCenter | platform::kDtWordBreak);
  }

  // Outside the collapsed check, so the status line and the toggle box are painted in both states.
  const PCStatusText status = statusText(activity, painter, layout.r0.width());
  painter.drawTextInRect(layout.r0, status.text, status.format);
  drawToggleBox(painter, !collapsed, platform::Point{layout.r0.left, layout.r0.bottom});
}

}  // namespace corvia
