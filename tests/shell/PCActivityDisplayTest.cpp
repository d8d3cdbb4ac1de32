// The activity display's texts and painting, measured with fixed metrics (6 pixels a
// character) so that truncation and placement are exact.
#include "shell/PCActivityDisplay.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FixedMeasurer.h"

namespace corvia {
namespace {

using platform::kDtCenter;
using platform::kDtLeft;
using platform::kDtWordBreak;

TEST(PCActivityDisplayTest, TitleCountsTheItemsToGoAndMarksABusyProxy) {
  struct Case {
    int32_t waiting;
    int32_t fetching;
    bool proxyBusy;
    const char* title;
  };

  const Case cases[] = {
      {0, 0, false, "Velko"},
      {0, 0, true, "Velko *"},
      {1, 0, false, "Velko - 1 to go"},
      {0, 1, true, "Velko - 1 to go *"},
      {3, 2, false, "Velko - 5 to go"},
      {3, 2, true, "Velko - 5 to go *"},
      {2147483647, 1, false, "Velko - 2147483648 to go"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(activityTitle("Velko", c.waiting, c.fetching, c.proxyBusy), c.title);
  }
}

TEST(PCActivityDisplayTest, RateIsBytesPerSecondShownInKilobytesAbove1024) {
  const XTime start(3'000'000'000u);

  struct Case {
    int64_t kilobytes;
    int64_t seconds;  // from start to the last item; < 0: no last item
    const char* text;
  };

  const Case cases[] = {
      {300, 10, "30k/sec"},
      {5, 10, "512bps"},
      {1, 1, "1024bps"},  // exactly 1024 stays in bytes
      {2, 1, "2k/sec"},
      {0, 5, "0bps"},
      {7, 0, ""},   // no time has passed
      {7, -1, ""},  // no item yet
      // Beyond 2 GiB the bytes need 64 bits.
      {2147483647, 1, "2147483647k/sec"},
      {4194304, 2, "2097152k/sec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kilobytes) + " KB in " + std::to_string(c.seconds) + " s");
    const XTime last = c.seconds < 0 ? XTime() : start.plusSeconds(c.seconds);
    EXPECT_EQ(rateText(c.kilobytes, start, last), c.text);
  }
  // A last item before the start (the clock went back) gives no rate either.
  EXPECT_EQ(rateText(10, start, start.plusSeconds(-3)), "");
}

TEST(PCActivityDisplayTest, ALongNameIsCutUntilTheLineFits) {
  const test::FixedMeasurer font;
  const PCDeliveryProgress site{"Loopback Site", 12, 3, XTime(), XTime()};

  // "Loopback Site 12kb 3pp " is 23 characters (138 px); the stats "12kb 3pp " 54 px and
  // "... " 24 px.
  struct Case {
    int width;
    const char* line;
  };

  const Case cases[] = {
      {400, "Loopback Site 12kb 3pp "},
      {138, "Loopback Site 12kb 3pp "},  // exactly as wide as the room
      {137, "Loopback ... 12kb 3pp "},   // room 59: nine characters
      {90, "Lo... 12kb 3pp "},           // room 12
      {84, "L... 12kb 3pp "},            // room 6
      {83, "... 12kb 3pp "},             // room 5: not one character
      {78, "... 12kb 3pp "},             // room 0
      {20, "... 12kb 3pp "},             // the room is smaller than the stats
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(deliveryLine(site, font, c.width), c.line);
  }

  const XTime start(3'000'000'000u);
  const PCDeliveryProgress rated{"Site", 300, 4, start, start.plusSeconds(10)};
  EXPECT_EQ(deliveryLine(rated, font, 400), "Site 300kb 4pp 30k/sec");
  EXPECT_EQ(deliveryLine(rated, font, 120), "... 300kb 4pp 30k/sec");
}

TEST(PCActivityDisplayTest, StatusLineSaysWhatMattersMost) {
  const test::FixedMeasurer font;
  const PCDeliveryProgress a{"Alpha", 1, 1, XTime(), XTime()};
  const PCDeliveryProgress b{"Beta", 2, 5, XTime(), XTime()};
  const uint32_t centred = kDtCenter | kDtWordBreak;

  PCActivity idle;
  PCActivity one;
  one.deliveries = {a};
  PCActivity two;
  two.deliveries = {a, b};
  PCActivity browser = two;
  browser.waitingForBrowser = "browser";
  PCActivity failed = browser;
  failed.proxyFailure = "The proxy cannot listen on 127.0.0.1:8384: address already in use.";

  struct Case {
    const char* name;
    const PCActivity& activity;
    PCStatusText status;
  };

  const Case cases[] = {
      {"nothing scheduled", idle, {"No Deliveries scheduled.", centred}},
      {"one delivery", one, {"Alpha 1kb 1pp \n", kDtLeft}},
      {"two deliveries", two, {"Alpha 1kb 1pp \nBeta 2kb 5pp ", kDtLeft}},
      {"browser to close",
       browser,
       {"Waiting for user to exit previous session with browser.", centred}},
      {"proxy not listening", failed, {failed.proxyFailure, centred}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusText(c.activity, font, 220), c.status);
  }

  PCActivity scheduled;
  scheduled.nextDelivery = XTime::now().plusSeconds(3 * 86400);
  const PCStatusText next = statusText(scheduled, font, 220);
  EXPECT_EQ(next.text.rfind("Next Delivery scheduled ", 0), 0u) << next.text;
  EXPECT_GT(next.text.size(), std::string("Next Delivery scheduled ").size());
  EXPECT_EQ(next.format, centred);
}

bool drew(const test::RecordingPainter& p, const std::string& call) {
  return std::find(p.calls.begin(), p.calls.end(), call) != p.calls.end();
}

bool drewAnything(const test::RecordingPainter& p, const std::string& part) {
  return std::any_of(p.calls.begin(), p.calls.end(),
                     [&part](const std::string& c) { return c.find(part) != std::string::npos; });
}

TEST(PCActivityDisplayTest, CollapsedShowsOnlyTheStatusLineAndAPlusBox) {
  const PCMonitorLayout layout = computeMonitorLayout(test::FixedMeasurer());
  PCActivity activity;
  activity.agents = {0, 3, 2, 4, 5, 6, 7};
  test::RecordingPainter painter;
  paintActivity(painter, layout, true, activity);
  // R0 is (6, 3) - (226, 39); the box sits at its bottom-left corner.
  const std::vector<std::string> expected = {
      "box 6,3-226,39 17 No Deliveries scheduled.",
      "rect 1,38-12,49",
      "line 3,43 10,43",
      "line 6,40 6,47",
  };
  EXPECT_EQ(painter.calls, expected);
}

TEST(PCActivityDisplayTest, ExpandedShowsThePanelsWithTheirCounters) {
  const PCMonitorLayout layout = computeMonitorLayout(test::FixedMeasurer());
  PCActivity activity;
  activity.agents = {9, 3, 2, 4, 5, 6, 7};
  activity.proxyInProgress = 1;
  activity.proxyCompleted = 12;
  activity.cacheItems = 345;

  test::RecordingPainter painter;
  paintActivity(painter, layout, false, activity);
  // "Internet Activity" in R1 (6, 42) - (123, 192): the frame from the title's middle, the
  // title at left + 96 / 8 on the button face.
  EXPECT_TRUE(drew(painter, "edge 6,48-123,192"));
  EXPECT_TRUE(drew(painter, "fill 13,42-125,55"));
  EXPECT_TRUE(drew(painter, "text 18,42 Internet Activity"));
  EXPECT_TRUE(drew(painter, "text 141,42 Cache On Disk"));
  EXPECT_TRUE(drew(painter, "text 141,87 Proxy Activity"));
  EXPECT_FALSE(drewAnything(painter, "Proxied To")) << "no upstream proxy, no panel";
  EXPECT_FALSE(drewAnything(painter, "edge 129,153")) << "nor its frame";

  // Inside R1 (12, 63) - (117, 189): labels at the left or indented by mx, values ending at
  // the right edge, one line height (18) apart.
  const char* counters[] = {
      "text 12,63 In-Progress",
      "text 111,63 5",  // waiting + fetching
      "text 18,81 Online",
      "text 111,81 2",  //
      "text 18,99 Waiting",
      "text 111,99 3",  //
      "text 12,117 Completed",
      "text 105,117 22",  // states 3 to 6
      "text 18,135 New",
      "text 111,135 4",  //
      "text 18,153 Unchanged",
      "text 111,153 5",  //
      "text 18,171 Failed/Aborted",
      "text 111,171 6",  //
      "text 135,108 In-Progress",
      "text 214,108 1",  // the proxy, inside R2
      "text 135,126 Completed",
      "text 208,126 12",  //
  };
  for (const char* c : counters) {
    EXPECT_TRUE(drew(painter, c)) << c;
  }
  EXPECT_TRUE(drew(painter, "box 135,63-220,81 17 345 items"));
  // Expanded: a minus box, no plus.
  EXPECT_TRUE(drew(painter, "line 3,43 10,43"));
  EXPECT_FALSE(drew(painter, "line 6,40 6,47"));

  activity.proxiedTo = "proxy.test:8080";
  test::RecordingPainter upstream;
  paintActivity(upstream, layout, false, activity);
  EXPECT_TRUE(drew(upstream, "edge 129,153-226,192"));
  EXPECT_TRUE(drew(upstream, "text 141,147 Proxied To"));
  EXPECT_TRUE(drew(upstream, "box 129,165-226,192 1 proxy.test:8080"));
}

}  // namespace
}  // namespace corvia
