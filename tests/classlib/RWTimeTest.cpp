/*
 * Checks the conversions between Unix seconds and RWCalendar fields, in GMT and in the local zone,
 * and the formatting and name helpers built around them. Months count from 1 and weekdays from 0
 * for Sunday. Local results depend on the process's time zone, so those tests pin one first.
 */
#include "classlib/RWTime.h"

#include <gtest/gtest.h>

#include "tests/support/PinnedZone.h"

namespace corvia {
namespace {

TEST(RWTimeTest, GmtCalendarRoundTrips) {
  struct Case {
    int64_t unix;
    RWCalendar fields;
  };

  // The moments lie on both sides of 1970 and include a leap day in 2000, a century year that is
  // divisible by 400, and the start of 2100.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 4}},           {-1, {1969, 12, 31, 23, 59, 59, 3}},
      {-2177452800, {1901, 1, 1, 0, 0, 0, 2}}, {784111777, {1994, 11, 6, 8, 49, 37, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0, 2}},  {2117514495, {2037, 2, 6, 6, 28, 15, 5}},
      {4102444800, {2100, 1, 1, 0, 0, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unix);
    const std::optional<RWCalendar> got = calendarOf(c.unix, RWZone::kGmt);
    ASSERT_TRUE(got.has_value());
    // Comparing formatted text covers all seven fields at once, the weekday through its name.
    EXPECT_EQ(formatCalendar(*got, "%Y-%m-%d %H:%M:%S %A"),
              formatCalendar(c.fields, "%Y-%m-%d %H:%M:%S %A"));
    EXPECT_EQ(unixTimeOf(c.fields, RWZone::kGmt), c.unix);
  }
  // Months out of range carry into the year.
  EXPECT_EQ(unixTimeOf({1969, 13, 1, 0, 0, 0, 0}, RWZone::kGmt), 0);
}

TEST(RWTimeTest, LocalZoneFollowsTheRules) {
  test::PinnedZone zone;
  // 2024-07-01 12:00 GMT is 14:00 summer time; 2024-01-01 12:00 GMT is 13:00.
  std::optional<RWCalendar> summer = calendarOf(1719835200, RWZone::kLocal);
  // Both directions are checked in each season, since an offset of two hours in July and one in
  // January must be undone by the matching amount.
  std::optional<RWCalendar> winter = calendarOf(1704110400, RWZone::kLocal);
  ASSERT_TRUE(summer && winter);
  EXPECT_EQ(summer->hour, 14);
  EXPECT_EQ(winter->hour, 13);
  EXPECT_EQ(unixTimeOf(*summer, RWZone::kLocal), 1719835200);
  EXPECT_EQ(unixTimeOf(*winter, RWZone::kLocal), 1704110400);
  // 1969-12-31 23:59:59 GMT is a real moment, not mktime's failure value.
  test::PinnedZone gmt("GMT0");
  EXPECT_EQ(unixTimeOf({1969, 12, 31, 23, 59, 59, 0}, RWZone::kLocal), -1);
}

TEST(RWTimeTest, FormatLettersAndNames) {
  struct Case {
    RWCalendar c;
    const char* format;
    const char* text;
  };

  const Case cases[] = {
      {{1997, 3, 3, 9, 5, 7, 1}, "%A, %B %d, %Y %I:%M:%S %p", "Monday, March 03, 1997 09:05:07 am"},
      {{2001, 12, 30, 0, 5, 0, 0}, "%a %b %I %p", "Sun Dec 12 am"},
      {{2001, 9, 8, 12, 0, 0, 6}, "%H %I %p %A %B", "12 12 pm Saturday September"},
      {{2001, 9, 8, 23, 59, 0, 6}, "%H:%M %I %p 100%% %q", "23:59 11 pm 100% %q"},
      {{999, 1, 1, 0, 0, 0, 0}, "%Y", "0999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatCalendar(c.c, c.format), c.text);
  }
  EXPECT_STREQ(weekdayName(7), "");
  EXPECT_STREQ(monthName(0), "");
  EXPECT_STREQ(monthAbbreviation(5), "May");
  EXPECT_EQ(monthFromAbbreviation("Nov"), 11);
  // The lookup is case-sensitive, and 0 means no such month.
  EXPECT_EQ(monthFromAbbreviation("nov"), 0);
  // 1900 divides by 100 but not by 400, so it is no leap year.
  EXPECT_EQ(daysInMonth(1900, 2), 28);
  EXPECT_EQ(daysInMonth(2000, 2), 29);
  EXPECT_EQ(daysInMonth(2000, 13), 0);
}

}  // namespace
}  // namespace corvia
