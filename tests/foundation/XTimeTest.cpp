/*
 * Tests XTime, XTimeSpan and XStopwatch at their limits and with clocks supplied by the test.
 * XTime keeps unsigned 32-bit seconds and XTimeSpan a count that is not negative, and both stop at
 * the nearest limit instead of wrapping. XScopedClock replaces the time source of XTime::now() for
 * as long as it lives, whereas a stopwatch takes its clock in the constructor.
 */
#include "foundation/XTime.h"

#include <gtest/gtest.h>

#include "foundation/XStopwatch.h"
#include "tests/support/PinnedZone.h"

namespace corvia {
namespace {

TEST(XTimeTest, ConversionsSaturateInsteadOfWrapping) {
  test::PinnedZone zone;
  // The count starts 2177452800 seconds before the Unix epoch, so Unix time 2117514495 is the last
  // that fits: the sum is 0xFFFFFFFF.
  EXPECT_EQ(XTime::fromUnix(0).seconds(), 2177452800u);
  EXPECT_EQ(XTime::fromUnix(2117514494).seconds(), 0xFFFFFFFEu);
  EXPECT_EQ(XTime::fromUnix(2117514495).seconds(), 0xFFFFFFFFu);
  EXPECT_EQ(XTime::fromUnix(2117514496).seconds(), 0xFFFFFFFFu);
  EXPECT_EQ(XTime::fromUnix(INT64_MAX).seconds(), 0xFFFFFFFFu);
  EXPECT_EQ(XTime::fromUnix(-2177452799).seconds(), 1u);
  EXPECT_EQ(XTime::fromUnix(-2177452800).seconds(), 0u);
  EXPECT_EQ(XTime::fromUnix(INT64_MIN).seconds(), 0u);
  EXPECT_EQ(XTime::fromLocal(2099, 12, 31, 0, 0, 0).seconds(), 0xFFFFFFFFu);
  EXPECT_EQ(XTime::fromLocal(2100, 1, 1, 0, 0, 0).seconds(), 0xFFFFFFFFu);
  EXPECT_EQ(XTime(0xFFFFFFF0u).plusSeconds(100).seconds(), 0xFFFFFFFFu);
  EXPECT_EQ(XTime(10).plusSeconds(-100).seconds(), 0u);
  EXPECT_EQ(XTime(10) - XTime(30), -20);
  EXPECT_FALSE(XTime().isValid());
}

TEST(XTimeTest, NowReadsTheInjectedClock) {
  {
    XScopedClock clock([] { return int64_t{1000}; });
    EXPECT_EQ(XTime::now().unixSeconds(), 1000);
    {
      // Clocks nest: leaving the inner scope must bring back the outer clock, not the system one.
      XScopedClock inner([] { return int64_t{2000}; });
      EXPECT_EQ(XTime::now().unixSeconds(), 2000);
    }
    EXPECT_EQ(XTime::now().unixSeconds(), 1000);
  }
  // Back on the system clock: some time after this code was written.
  EXPECT_GT(XTime::now().unixSeconds(), 1700000000);
}

TEST(XTimeTest, SpanParts) {
  // 90061 is 86400 + 3600 + 60 + 1, so each part is 1.
  const XTimeSpan span(90061);
  EXPECT_EQ(span.dayCount(), 1u);
  EXPECT_EQ(span.hourOfDay(), 1u);
  EXPECT_EQ(span.minuteOfHour(), 1u);
  EXPECT_EQ(span.secondOfMinute(), 1u);
  EXPECT_EQ(XTimeSpan(2, 3, 4).seconds(), 7384);
  const XTimeSpan long_(3 * 86400 + 23 * 3600 + 59 * 60 + 58);
  EXPECT_EQ(long_.asString('D'), "3");
  EXPECT_EQ(long_.asString('H'), "23");
  EXPECT_EQ(long_.asString('M'), "59");
  EXPECT_EQ(long_.asString('S'), "58");
  // An unknown letter gives an empty text, and the letters are case-sensitive.
  EXPECT_EQ(long_.asString('X'), "");
  EXPECT_EQ(long_.asString('d'), "");
  EXPECT_EQ(XTimeSpan(-5).seconds(), 0);
  EXPECT_EQ(XTimeSpan(0, -1, 0).seconds(), 0);
  EXPECT_EQ(XTimeSpan(int64_t{1} << 40).seconds(), 0x7FFFFFFF);
}

// The first run gives 103 - 100 = 3 seconds and the second 112.5 - 110 = 2.5, together 5.5. The 7
// seconds between stop() and start() do not count.
TEST(XTimeTest, StopwatchResumesWithoutLosingTime) {
  double now = 100.0;
  XStopwatch watch([&now] { return now; });
  EXPECT_EQ(watch.elapsed(), 0.0);
  watch.start();
  now = 103.0;
  EXPECT_EQ(watch.elapsed(), 3.0);
  watch.stop();
  now = 110.0;
  EXPECT_EQ(watch.elapsed(), 3.0);
  watch.start();
  now = 112.5;
  EXPECT_EQ(watch.elapsed(), 5.5);
  XStopwatch steady;
  steady.start();
  EXPECT_GE(steady.elapsed(), 0.0);
}

}  // namespace
}  // namespace corvia
