/*
 * Checks the texts made from times, durations and numbers. relativeTimeText() compares its
 * argument with the current time, so those tests install an XScopedClock first, and the fixture
 * pins the time zone because the expected texts are local times. The last test repeats some
 * conversions under a German locale, where the wording and the decimal point must stay the same.
 */
#include "foundation/XTimeText.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "foundation/CCELL.h"
#include "tests/support/PinnedZone.h"

namespace corvia {
namespace {

class XTimeTextTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the zone is pinned before the test body
  // creates its first local time.
  test::PinnedZone zone_;
};

TEST_F(XTimeTextTest, TimeOfDay) {
  struct Case {
    int32_t hour;
    int32_t minute;
    const char* text;
  };

  // Hours 0 and 12 are both written as 12, and 13 becomes 1. The 30 seconds passed in are dropped,
  // not rounded up to the next minute.
  const Case cases[] = {
      {9, 5, "9:05 am"},    {0, 5, "12:05 am"}, {12, 0, "12:00 pm"},  {23, 59, "11:59 pm"},
      {10, 30, "10:30 am"}, {13, 7, "1:07 pm"}, {11, 59, "11:59 am"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(timeOfDayText(XTime::fromLocal(2005, 7, 15, c.hour, c.minute, 30)), c.text);
  }
}

TEST_F(XTimeTextTest, Duration) {
  struct Case {
    int64_t seconds;
    const char* text;
  };

  // The text starts at the largest unit that is not zero and then names each smaller one, even at
  // zero. Units stay plural for 1, and a negative span becomes 0 because XTimeSpan holds no
  // negative values.
  const Case cases[] = {
      {0, "0 seconds"},
      {59, "59 seconds"},
      {60, "1 minutes, 0 seconds"},
      {3599, "59 minutes, 59 seconds"},
      {3600, "1 hours, 0 minutes, 0 seconds"},
      {86400, "1 days, 0 hours, 0 minutes, 0 seconds"},
      {90061, "1 days, 1 hours, 1 minutes, 1 seconds"},
      {-30, "0 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(durationText(XTimeSpan(c.seconds)), c.text);
  }
}

struct RelativeCase {
  const char* name;
  XTime now;
  XTime t;
  const char* text;
};

TEST_F(XTimeTextTest, RelativeTimeCountsCalendarDays) {
  // Tuesday 1997-03-11 10:00:00.
  const XTime now = XTime::fromLocal(1997, 3, 11, 10, 0, 0);
  // Paired with 23:55 of the day before, this is only 10 minutes later, yet the answer is
  // "yesterday": the calendar day is decided before the rule for less than an hour.
  const XTime justAfterMidnight = XTime::fromLocal(1997, 3, 11, 0, 5, 0);
  // Summer time began on 2024-03-31, so 2024-03-30 23:30 CET to 2024-04-01 00:10 CEST is only
  // 23 h 40 min but two calendar days.
  const XTime afterChange = XTime::fromLocal(2024, 4, 1, 0, 10, 0);
  // On the same day a gap under an hour gives a duration and a longer one gives "today". One day
  // away is "yesterday" or "tomorrow", 2 to 6 days give the weekday, and from 7 days on the full
  // date is written, since the weekday would be that of today again. A gap of zero counts as the
  // future.
  const RelativeCase cases[] = {
      {"now", now, now, "0 seconds from now"},
      {"30 min ago", now, now.plusSeconds(-1800), "30 minutes, 0 seconds ago"},
      {"just under an hour", now, now.plusSeconds(-3599), "59 minutes, 59 seconds ago"},
      {"an hour ago", now, now.plusSeconds(-3600), "at 9:00 am today"},
      {"5 hours ago", now, now.plusSeconds(-5 * 3600), "at 5:00 am today"},
      {"before midnight", justAfterMidnight, XTime::fromLocal(1997, 3, 10, 23, 55, 0),
       "at 11:55 pm yesterday"},
      {"yesterday", now, XTime::fromLocal(1997, 3, 10, 8, 0, 0), "at 8:00 am yesterday"},
      {"2 days ago", now, XTime::fromLocal(1997, 3, 9, 10, 0, 0), "Sunday at 10:00 am"},
      {"6 days ago", now, XTime::fromLocal(1997, 3, 5, 0, 0, 0), "Wednesday at 12:00 am"},
      {"7 days ago", now, XTime::fromLocal(1997, 3, 4, 23, 59, 0),
       "Tuesday, March 04, 1997 at 11:59 pm"},
      {"8 days ago", now, XTime::fromLocal(1997, 3, 3, 9, 5, 0),
       "Monday, March 03, 1997 at 9:05 am"},
      {"in 90 s", now, now.plusSeconds(90), "1 minutes, 30 seconds from now"},
      {"in 3 hours", now, now.plusSeconds(3 * 3600), "at 1:00 pm today"},
      {"tomorrow", now, XTime::fromLocal(1997, 3, 12, 0, 5, 0), "at 12:05 am tomorrow"},
      {"in 3 days", now, XTime::fromLocal(1997, 3, 14, 10, 0, 0), "Friday at 10:00 am"},
      {"in 7 days", now, XTime::fromLocal(1997, 3, 18, 10, 0, 0),
       "Tuesday, March 18, 1997 at 10:00 am"},
      {"across summer time", afterChange, XTime::fromLocal(2024, 3, 30, 23, 30, 0),
       "Saturday at 11:30 pm"},
  };
  for (const RelativeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case installs its own current time, which goes away at the end of the iteration.
    XScopedClock clock([&c] { return c.now.unixSeconds(); });
    EXPECT_EQ(relativeTimeText(c.t), c.text);
  }
  // The gap is 85200 seconds, less than one day of 86400, so dividing seconds could not give the
  // two days that "Saturday" needs.
  EXPECT_EQ(afterChange - XTime::fromLocal(2024, 3, 30, 23, 30, 0), 23 * 3600 + 40 * 60);
}

TEST_F(XTimeTextTest, NumberTexts) {
  EXPECT_EQ(longToText(0), "0");
  // The lowest int32_t has no positive counterpart in 32 bits, so plain negation before printing
  // would overflow.
  EXPECT_EQ(longToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(formatLong(42), "42");
  EXPECT_EQ(doubleToText(3.5), "3.500000");
  // The value rounds to zero at six decimals but keeps its sign.
  EXPECT_EQ(doubleToText(-0.0000004), "-0.000000");
  EXPECT_EQ(doubleToText(1e20), "100000000000000000000.000000");
  EXPECT_EQ(doubleToText(2.0 / 3.0), "0.666667");
}

// Texts stay in the "C" form while a locale with a decimal comma and German names is active.
TEST_F(XTimeTextTest, LocaleDoesNotChangeTexts) {
  // A copy is needed because a later setlocale call may overwrite the string it returned.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  }
  const XTime now = XTime::fromLocal(1997, 3, 11, 10, 0, 0);
  XScopedClock clock([now] { return now.unixSeconds(); });
  EXPECT_EQ(doubleToText(3.5), "3.500000");
  CCELL cell;
  cell.setDouble(1234.5);
  EXPECT_EQ(cell.asString(), "1234.500000");
  cell.setString(" 1234,5");
  // The leading blank is skipped and reading stops at the comma, even though that is the decimal
  // sign of the active locale.
  EXPECT_EQ(cell.asLong(), 1234);
  EXPECT_EQ(relativeTimeText(XTime::fromLocal(1997, 3, 3, 9, 5, 0)),
            "Monday, March 03, 1997 at 9:05 am");
  EXPECT_EQ(relativeTimeText(XTime::fromLocal(1997, 3, 9, 21, 0, 0)), "Sunday at 9:00 pm");
  // The checks above are EXPECT ones, which carry on after a failure. An ASSERT there would return
  // early and leave the German locale to the tests that follow.
  std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
}  // namespace corvia
