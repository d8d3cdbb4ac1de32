/*
 * Checks calendar arithmetic and the conversion between dates and instants. Results that depend on
 * the time zone or the present moment are computed while scoped objects pin both, so they do not
 * vary with the machine.
 */
#include "foundation/XDate.h"

#include <gtest/gtest.h>

#include "tests/support/PinnedZone.h"

namespace corvia {
namespace {

TEST(XDateTest, WeekdaysAndDayArithmetic) {
  struct Case {
    XDate date;
    int32_t weekday;  // 1 Monday to 7 Sunday
  };

  const Case cases[] = {
      {XDate(1970, 1, 1), 4},  {XDate(2001, 1, 1), 1}, {XDate(2026, 3, 15), 7},
      {XDate(2026, 3, 14), 6}, {XDate(1901, 1, 1), 2}, {XDate(2100, 3, 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date.year());
    EXPECT_EQ(c.date.weekday(), c.weekday);
  }
  EXPECT_EQ(XDate(2026, 12, 31).plusDays(1), XDate(2027, 1, 1));
  EXPECT_EQ(XDate(2028, 2, 28).plusDays(1), XDate(2028, 2, 29));
  EXPECT_EQ(XDate(2027, 2, 28).plusDays(1), XDate(2027, 3, 1));
  EXPECT_EQ(XDate(2026, 3, 1).plusDays(-1), XDate(2026, 2, 28));
  // Values past the end carry over: 32 January becomes 1 February, and month 13 becomes January of
  // the next year.
  EXPECT_EQ(XDate(2026, 1, 32), XDate(2026, 2, 1));
  EXPECT_EQ(XDate(2026, 13, 1), XDate(2027, 1, 1));
}

TEST(XDateTest, LocalDateOfATimeAndTimeOfADate) {
  test::PinnedZone zone;
  // 23:30 UTC on 14 March is already the 15th in Central Europe.
  const XTime late = XTime::fromUnix(1773531000);
  EXPECT_EQ(XDate::of(late), XDate(2026, 3, 15));
  EXPECT_EQ(XDate(2026, 3, 15).at(0, 30, 0), late);
  XScopedClock clock([] { return int64_t{1773531000}; });
  EXPECT_EQ(XDate::today(), XDate(2026, 3, 15));
}

}  // namespace
}  // namespace corvia
