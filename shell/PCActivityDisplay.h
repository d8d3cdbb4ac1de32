// The activity display of the main window and its title: what the status line and the four
// panels show (PCActivity, a snapshot the application object takes of its counters), the
// texts made from it, and the painting of it in the rectangles of PCMonitorLayout. Every
// text width comes from a TextMeasurer, so that truncation and placement can be checked
// with a measurer of fixed widths.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/UAgentState.h"
#include "foundation/XTime.h"
#include "platform/Window.h"
#include "shell/PCMonitorLayout.h"

namespace corvia {

// One running delivery as its status line shows it.
struct PCDeliveryProgress {
  std::string name;       // the site's name
  int32_t kilobytes = 0;  // kilobytes stored so far
  int32_t items = 0;      // items stored so far
  XTime start;            // when the session opened
  XTime lastItem;         // when the last item was stored; invalid before the first
  bool operator==(const PCDeliveryProgress&) const = default;
};

// What the display shows. Two snapshots that compare equal paint the same.
struct PCActivity {
  std::array<int32_t, kAgentStateCount> agents{};  // fetch agents by state
  int32_t proxyInProgress = 0;                     // connections being answered
  int32_t proxyCompleted = 0;                      // connections answered
  uint32_t cacheItems = 0;                         // documents in every cache
  std::string proxiedTo;                           // upstream "host:port"; empty: none
  std::vector<PCDeliveryProgress> deliveries;      // the first two running deliveries
  XTime nextDelivery;                              // invalid: none scheduled
  std::string waitingForBrowser;  // the browser's name while the user must close it
  std::string proxyFailure;       // why the proxy does not listen; empty when it does
  bool operator==(const PCActivity&) const = default;
};

// The main window's title: `productName`, then " - N to go" when N = waiting + fetching is
// not 0, then " *" when `proxyBusy` (a browser connection is being answered). The front end
// reads it.
std::string activityTitle(std::string_view productName,
                          int32_t waiting,
                          int32_t fetching,
                          bool proxyBusy);

// The rate of a delivery that stored `kilobytes` between `start` and `lastItem`: the bytes
// per second, as "Nk/sec" above 1024 and "Nbps" otherwise; empty when `lastItem` is invalid
// or not after `start`.
std::string rateText(int64_t kilobytes, XTime start, XTime lastItem);

// The status line of one delivery: name, " ", kilobytes "kb ", items "pp " and the rate. When
// that is wider than `width`, the name loses characters from its end until name, "... " and
// the rest fit (or the name is empty).
std::string deliveryLine(const PCDeliveryProgress& delivery,
                         const platform::TextMeasurer& font,
                         int width);

// The text of the status line and how it is drawn (kDt* format).
struct PCStatusText {
  std::string text;
  uint32_t format = platform::kDtCenter | platform::kDtWordBreak;
  bool operator==(const PCStatusText&) const = default;
};

// The status line for `activity`, `width` pixels wide: why the proxy does not listen; else
// the browser to close; else the delivery lines (left-aligned, one a line); else the next
// delivery's time, or "No Deliveries scheduled.".
PCStatusText statusText(const PCActivity& activity, const platform::TextMeasurer& font, int width);

// A frame around `rect` whose top runs through the middle of `title`, drawn on the button
// face near the top-left corner.
void drawPanel(platform::Painter& painter, std::string_view title, const platform::Rect& rect);

// `label` at (x, y) and `value` right-aligned at x + width; y moves down one line.
void drawCounterLine(
    platform::Painter& painter, std::string_view label, int64_t value, int x, int& y, int width);

// Paints the whole display: the panels (only when expanded), the status line and the toggle.
void paintActivity(platform::Painter& painter,
                   const PCMonitorLayout& layout,
                   bool collapsed,
                   const PCActivity& activity);

}  // namespace corvia
