/*
 * Checks when a repeating delivery is next due, whether it is due now, and how it is described and
 * stored as text. A schedule is an anchor time plus a kind; the anchor gives the time of day, or
 * just the minute or second for the shorter kinds, and the next due time is worked out from the
 * current time. The tests therefore pin the time zone first, then fix the clock, and only then
 * build the schedule. Kinds appear as numbers in the tables: 0 is never, 1 to 3 are minute,
 * quarter hour and hour, 4 is daily, 5 weekdays, 6 to 12 Monday to Sunday, and 13 once.
 */
#include "engine/USchedule.h"

#include <gtest/gtest.h>

#include "tests/support/PinnedZone.h"

namespace corvia {

// The test library finds PrintTo through the namespace of the argument's type, and that look-up
// does not enter an unnamed namespace, so both printers stand outside it.
inline void PrintTo(const RWCString& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}

inline void PrintTo(XTime t, std::ostream* os) {
  *os << "unix " << t.unixSeconds();
}

namespace {

// The zone rules of Berlin (test::kCentralEurope) and of New York since 2007.
constexpr const char* kBerlin = test::kCentralEurope;
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// Holds plain numbers so that the case tables can be built before a zone is set. The zone counts
// only when time() is called, so time() must run while the intended PinnedZone is alive.
struct Local {
  int32_t year, month, day, hour, minute, second;

  XTime time() const { return XTime::fromLocal(year, month, day, hour, minute, second); }
};

// Fixes XTime::now() at `t` for its lifetime.
class FixedNow {
 public:
  // The lambda keeps the seconds by value, so the clock does not depend on the lifetime of the
  // argument.
  explicit FixedNow(XTime t) : clock_([u = t.unixSeconds()] { return u; }) {}

 private:
  XScopedClock clock_;
};

// A daily time that equals now is itself the next one, while a quarter hour at its mark moves on:
// 10:20:10 gives 10:35:10. The summer time rows show that days are counted on the calendar: 17:00
// on 28 March plus 86400 seconds would be 18:00 on the 29th in Berlin, but 17:00 is expected. For
// the quarter hour, the anchor 0:20:10 gives marks at 5, 20, 35 and 50 minutes, each with 10
// seconds.
TEST(UScheduleTest, ComputeNextFollowsEachKindAcrossDaysMonthsYearsAndSummerTime) {
  struct Case {
    const char* name;
    const char* zone;
    int32_t kind;
    Local anchor;
    Local now;
    Local next;
  };

  // 2026-03-13 is a Friday; summer time begins on 2026-03-29 in Berlin and on 2026-03-08 in
  // New York, and ends on 2026-10-25 and 2026-11-01.
  const Case cases[] = {
      {"daily before the time",
       kBerlin,
       4,
       {2001, 1, 1, 17, 0, 0},
       {2026, 3, 10, 16, 59, 0},
       {2026, 3, 10, 17, 0, 0}},
      {"daily at the time",
       kBerlin,
       4,
       {2001, 1, 1, 17, 0, 0},
       {2026, 3, 10, 17, 0, 0},
       {2026, 3, 10, 17, 0, 0}},
      {"daily just after",
       kBerlin,
       4,
       {2001, 1, 1, 17, 0, 0},
       {2026, 3, 10, 17, 0, 1},
       {2026, 3, 11, 17, 0, 0}},
      {"daily at midnight, year end",
       kBerlin,
       4,
       {2001, 1, 2, 0, 0, 0},
       {2026, 12, 31, 23, 59, 59},
       {2027, 1, 1, 0, 0, 0}},
      {"daily, month end",
       kBerlin,
       4,
       {2001, 1, 1, 17, 0, 0},
       {2026, 1, 31, 18, 0, 0},
       {2026, 2, 1, 17, 0, 0}},
      {"daily, leap day",
       kBerlin,
       4,
       {2001, 1, 1, 17, 0, 0},
       {2028, 2, 28, 18, 0, 0},
       {2028, 2, 29, 17, 0, 0}},
      {"weekday on a Friday after the time",
       kBerlin,
       5,
       {2001, 1, 1, 9, 0, 0},
       {2026, 3, 13, 10, 0, 0},
       {2026, 3, 16, 9, 0, 0}},
      {"weekday on a Saturday",
       kBerlin,
       5,
       {2001, 1, 1, 9, 0, 0},
       {2026, 3, 14, 8, 0, 0},
       {2026, 3, 16, 9, 0, 0}},
      {"Sunday on a Sunday before the time",
       kBerlin,
       12,
       {2001, 1, 1, 10, 0, 0},
       {2026, 3, 15, 9, 0, 0},
       {2026, 3, 15, 10, 0, 0}},
      {"Sunday on a Sunday after the time",
       kBerlin,
       12,
       {2001, 1, 1, 10, 0, 0},
       {2026, 3, 15, 11, 0, 0},
       {2026, 3, 22, 10, 0, 0}},
      {"Wednesday from a Friday, over a year end",
       kBerlin,
       8,
       {2001, 1, 1, 6, 30, 0},
       {2027, 12, 31, 12, 0, 0},
       {2028, 1, 5, 6, 30, 0}},
      {"every minute",
       kBerlin,
       1,
       {2001, 1, 1, 0, 0, 30},
       {2026, 3, 10, 10, 15, 45},
       {2026, 3, 10, 10, 16, 30}},
      {"every minute, second still to come",
       kBerlin,
       1,
       {2001, 1, 1, 0, 0, 30},
       {2026, 3, 10, 10, 15, 10},
       {2026, 3, 10, 10, 15, 30}},
      {"every minute over midnight",
       kBerlin,
       1,
       {2001, 1, 1, 0, 0, 30},
       {2026, 12, 31, 23, 59, 45},
       {2027, 1, 1, 0, 0, 30}},
      {"every hour",
       kBerlin,
       3,
       {2001, 1, 1, 0, 5, 0},
       {2026, 3, 10, 10, 15, 0},
       {2026, 3, 10, 11, 5, 0}},
      {"every hour over midnight",
       kBerlin,
       3,
       {2001, 1, 1, 0, 5, 0},
       {2026, 3, 10, 23, 15, 0},
       {2026, 3, 11, 0, 5, 0}},
      {"quarter hour",
       kBerlin,
       2,
       {2001, 1, 1, 0, 20, 10},
       {2026, 3, 10, 10, 15, 0},
       {2026, 3, 10, 10, 20, 10}},
      {"quarter hour at its mark",
       kBerlin,
       2,
       {2001, 1, 1, 0, 20, 10},
       {2026, 3, 10, 10, 20, 10},
       {2026, 3, 10, 10, 35, 10}},
      {"quarter hour over midnight",
       kBerlin,
       2,
       {2001, 1, 1, 0, 0, 0},
       {2026, 3, 10, 23, 50, 0},
       {2026, 3, 11, 0, 0, 0}},
      {"once: the anchor, also when past",
       kBerlin,
       13,
       {2026, 3, 1, 8, 0, 0},
       {2026, 3, 10, 10, 0, 0},
       {2026, 3, 1, 8, 0, 0}},
      {"daily into the short day",
       kBerlin,
       4,
       {2001, 1, 1, 17, 0, 0},
       {2026, 3, 28, 18, 0, 0},
       {2026, 3, 29, 17, 0, 0}},
      {"daily into the long day",
       kBerlin,
       4,
       {2001, 1, 1, 17, 0, 0},
       {2026, 10, 24, 18, 0, 0},
       {2026, 10, 25, 17, 0, 0}},
      {"daily New York into the short day",
       kNewYork,
       4,
       {2001, 1, 1, 17, 0, 0},
       {2026, 3, 7, 18, 0, 0},
       {2026, 3, 8, 17, 0, 0}},
      {"weekday New York over the long day",
       kNewYork,
       5,
       {2001, 1, 1, 9, 0, 0},
       {2026, 10, 30, 10, 0, 0},
       {2026, 11, 2, 9, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the zone must be in place before any Local is converted, and the clock
    // must be fixed before the constructor works out the next due time.
    test::PinnedZone zone(c.zone);
    FixedNow now(c.now.time());
    USchedule s(c.anchor.time(), c.kind);
    EXPECT_EQ(s.nextDue(), c.next.time());
  }
}

TEST(UScheduleTest, ATimeThatSummerTimeSkipsIsMovedForward) {
  struct Case {
    const char* name;
    const char* zone;
    Local now;
    // Given in UTC because the local time asked for does not exist, so a Local could not state the
    // expected moment without relying on the same conversion.
    int64_t nextUnix;  // UTC
  };

  const Case cases[] = {
      // 02:30 does not exist on 2026-03-29 in Berlin: 03:30 CEST is 01:30 UTC.
      {"Berlin", kBerlin, {2026, 3, 28, 18, 0, 0}, 1774747800},
      // ... nor on 2026-03-08 in New York: 03:30 EDT is 07:30 UTC.
      {"New York", kNewYork, {2026, 3, 7, 18, 0, 0}, 1772955000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::PinnedZone zone(c.zone);
    FixedNow now(c.now.time());
    // 02:30 exists on the anchor's own day; it is missing only on the day after each row's now.
    USchedule s(Local{2001, 1, 1, 2, 30, 0}.time(), USchedule::kEveryDay);
    EXPECT_EQ(s.nextDue().unixSeconds(), c.nextUnix);
  }
}

TEST(UScheduleTest, TheRepeatedHourWhenSummerTimeEndsIsCountedInRealTime) {
  // Berlin, 2026-10-25: 02:00 to 03:00 CEST (00:00-01:00 UTC), then 02:00 to 03:00 CET again.
  test::PinnedZone zone(kBerlin);
  const XTime firstTwoForty = XTime::fromUnix(1792888800);  // 00:40 UTC, 02:40 CEST
  FixedNow now(firstTwoForty);
  // Only the anchor's minute and second count for this kind, so the marks are at half past each
  // hour.
  USchedule hourly(Local{2001, 1, 1, 0, 30, 0}.time(), USchedule::kEveryHour);
  // 02:30 CET, one real hour after 02:30 CEST, not the one that has just passed.
  EXPECT_EQ(hourly.nextDue() - firstTwoForty, 50 * 60);
  USchedule minutely(Local{2001, 1, 1, 0, 0, 15}.time(), USchedule::kEveryMinute);
  EXPECT_EQ(minutely.nextDue() - firstTwoForty, 15);
}

// Kinds 14, -1 and 99 lie outside the known range and must behave as kind 0 does. None of them has
// a next time to compute, so computeNext leaves the old value in place.
TEST(UScheduleTest, NeverAndUnknownKindsKeepTheNextDueTime) {
  test::PinnedZone zone(kBerlin);
  FixedNow now(Local{2026, 3, 10, 12, 0, 0}.time());
  USchedule s(Local{2001, 1, 1, 17, 0, 0}.time(), USchedule::kEveryDay);
  const XTime next = s.nextDue();
  for (int32_t kind : {0, 14, -1, 99}) {
    SCOPED_TRACE(kind);
    s.setKind(kind);
    s.computeNext();
    EXPECT_EQ(s.nextDue(), next);
    // The due time passed in is long past, so only the kind can make the answer false.
    EXPECT_FALSE(s.isDueAt(XTime(1)));
    EXPECT_EQ(s.description(), "none");
    EXPECT_TRUE(s.text().startsWith("never:"));
  }
  EXPECT_EQ(USchedule().nextDue(), XTime(0));
}

// Two conditions must hold together: now is later than the due time, and today's weekday fits the
// kind. A Monday delivery missed by three days is therefore not due on a Tuesday.
TEST(UScheduleTest, DueOnlyStrictlyAfterTheTimeAndOnAMatchingDay) {
  test::PinnedZone zone(kBerlin);

  struct Case {
    const char* name;
    int32_t kind;
    Local now;  // 2026-03-16 is a Monday, 2026-03-17 a Tuesday
    // Seconds by which the due time lies before now: 3600 is an hour ago, 0 is this very second
    // and -1 is one second ahead.
    int64_t nextBeforeNow;
    bool due;
  };

  const Case cases[] = {
      {"daily, one second past", 4, {2026, 3, 17, 12, 0, 0}, 1, true},
      {"daily, at the second", 4, {2026, 3, 17, 12, 0, 0}, 0, false},
      {"daily, still to come", 4, {2026, 3, 17, 12, 0, 0}, -1, false},
      {"Monday on a Monday", 6, {2026, 3, 16, 12, 0, 0}, 3600, true},
      {"Monday on a Tuesday, long past", 6, {2026, 3, 17, 12, 0, 0}, 86400 * 3, false},
      {"weekday on a Saturday", 5, {2026, 3, 21, 12, 0, 0}, 3600, false},
      {"weekday on a Friday", 5, {2026, 3, 20, 12, 0, 0}, 3600, true},
      {"never", 0, {2026, 3, 17, 12, 0, 0}, 3600, false},
      {"once, past", 13, {2026, 3, 17, 12, 0, 0}, 3600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XTime t = c.now.time();
    FixedNow now(t);
    USchedule s(t, c.kind);
    // The due time is passed in directly, so each row can set it apart from the one the
    // constructor worked out.
    EXPECT_EQ(s.isDueAt(t.plusSeconds(-c.nextBeforeNow)), c.due);
  }
}

TEST(UScheduleTest, OnceBecomesNeverWhenDeliveredAndOthersMoveOn) {
  test::PinnedZone zone(kBerlin);
  FixedNow now(Local{2026, 3, 17, 12, 0, 0}.time());
  USchedule once(Local{2026, 3, 17, 8, 0, 0}.time(), USchedule::kOnce);
  EXPECT_TRUE(once.isDue()) << "an anchor already past is delivered once";
  // Turning the kind into kNever is what stops a second delivery, since the anchor stays in the
  // past.
  once.delivered();
  EXPECT_EQ(once.kind(), USchedule::kNever);
  EXPECT_FALSE(once.isDue());

  USchedule daily(Local{2001, 1, 1, 11, 0, 0}.time(), USchedule::kEveryDay);
  // The anchor 11:00:00 now means each full hour, and the fixed clock stands at 12:00:00, exactly
  // on such a mark. The next due time is therefore 12:00 and not 13:00.
  daily.setKind(USchedule::kEveryHour);
  daily.delivered();
  EXPECT_EQ(daily.nextDue(), Local({2026, 3, 17, 12, 0, 0}).time())
      << "now is not earlier than now";
}

// The weekday in the text comes from the kind and not from the anchor: the anchor date is a
// Saturday even in the rows for Monday to Friday. Only kind 13 shows the date.
TEST(UScheduleTest, Descriptions) {
  test::PinnedZone zone(kBerlin);

  struct Case {
    int32_t kind;
    Local anchor;
    const char* text;
  };

  // The rows cover the turns of the 12-hour clock, where hour 0 reads 12 AM and hour 12 reads 12
  // PM, the singular for 1 second and 1 minute, and the leading zero in minutes such as 9:05.
  const Case cases[] = {
      {0, {2026, 3, 14, 9, 5, 0}, "none"},
      {1, {2026, 3, 14, 9, 5, 0}, "every minute on the minute"},
      {1, {2026, 3, 14, 9, 5, 1}, "every minute at 1 second"},
      {1, {2026, 3, 14, 9, 5, 7}, "every minute at 7 seconds"},
      {1, {2026, 3, 14, 9, 5, 30}, "every minute at 30 seconds"},
      {2, {2026, 3, 14, 9, 5, 0}, "every quarter hour"},
      {3, {2026, 3, 14, 9, 0, 0}, "every hour on the hour"},
      {3, {2026, 3, 14, 9, 1, 0}, "every hour at 1 minute"},
      {3, {2026, 3, 14, 9, 5, 0}, "every hour at 5 minutes"},
      {3, {2026, 3, 14, 9, 45, 0}, "every hour at 45 minutes"},
      {4, {2026, 3, 14, 9, 5, 0}, "daily at 9:05 AM"},
      {4, {2026, 3, 14, 12, 0, 0}, "daily at 12:00 PM"},
      {4, {2026, 3, 14, 0, 0, 0}, "daily at 12:00 AM"},
      {4, {2026, 3, 14, 0, 30, 0}, "daily at 12:30 AM"},
      {5, {2026, 3, 14, 17, 0, 0}, "every weekday at 5:00 PM"},
      {6, {2026, 3, 14, 10, 10, 0}, "every Monday at 10:10 AM"},
      {7, {2026, 3, 14, 13, 0, 0}, "every Tuesday at 1:00 PM"},
      {8, {2026, 3, 14, 6, 0, 0}, "every Wednesday at 6:00 AM"},
      {9, {2026, 3, 14, 6, 0, 0}, "every Thursday at 6:00 AM"},
      {10, {2026, 3, 14, 6, 0, 0}, "every Friday at 6:00 AM"},
      {11, {2026, 3, 14, 6, 0, 0}, "every Saturday at 6:00 AM"},
      {12, {2026, 3, 14, 23, 59, 0}, "every Sunday at 11:59 PM"},
      {13, {2026, 3, 14, 17, 0, 0}, "once on 03/14/26 at 5:00 PM"},
      {13, {2001, 1, 2, 8, 7, 0}, "once on 01/02/01 at 8:07 AM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    USchedule s(c.anchor.time(), c.kind);
    EXPECT_EQ(s.description(), c.text);
  }
}

// The text is in GMT whatever the zone: the anchor is 18:00 in Berlin but is written as 17:00:00
// GMT.
TEST(UScheduleTest, TextFormRoundTripsEveryKind) {
  test::PinnedZone zone(kBerlin);
  const XTime anchor = XTime::fromUnix(978368400);  // Mon, 01 Jan 2001 17:00:00 GMT
  EXPECT_EQ(USchedule(anchor, USchedule::kEveryDay).text(),
            "everyday:Mon, 01 Jan 2001 17:00:00 GMT");
  for (int32_t kind = 0; kind < USchedule::kKindCount; ++kind) {
    SCOPED_TRACE(kind);
    const USchedule s(anchor, kind);
    USchedule back;
    back.parse(s.text());
    // Equality compares anchor and kind; the two checks after it show which one differs when it
    // fails.
    EXPECT_EQ(back, s);
    EXPECT_EQ(back.kind(), kind);
    EXPECT_EQ(back.anchor(), anchor);
    EXPECT_EQ(USchedule::kindOf(USchedule::keyword(kind)), kind);
  }
  // keyword returns a C string, so the characters are compared and not the pointers. Numbers
  // outside the range give the word for kind 0.
  EXPECT_STREQ(USchedule::keyword(14), "never");
  EXPECT_STREQ(USchedule::keyword(-3), "never");
}

// The part before the colon is matched without regard to case. A good date is kept even when the
// keyword is unknown, a bad date gives kind 0 and leaves the anchor alone, and a text with no
// colon gives kind 0 and sets the anchor to now.
TEST(UScheduleTest, ParsingKeywordsAndBadTexts) {
  test::PinnedZone zone(kBerlin);
  const XTime now = XTime::fromUnix(1773000000);
  FixedNow fixed(now);
  const XTime anchor = XTime::fromUnix(978368400);
  // Differs from both now and the parsed date, so the anchor after parsing shows which of the
  // three was used.
  const XTime earlier = XTime::fromUnix(900000000);

  struct Case {
    const char* text;
    int32_t kind;
    XTime anchor;
  };

  const Case cases[] = {
      {"EVERYDAY:Mon, 01 Jan 2001 17:00:00 GMT", 4, anchor},
      {"EveryWeekDay:Mon, 01 Jan 2001 17:00:00 GMT", 5, anchor},
      {"fortnightly:Mon, 01 Jan 2001 17:00:00 GMT", 0, anchor},
      {":Mon, 01 Jan 2001 17:00:00 GMT", 0, anchor},
      {"everyday:not a date", 0, earlier},
      {"everyday:", 0, earlier},
      {"everyday", 0, now},
      {"", 0, now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    USchedule s(earlier, USchedule::kEveryHour);
    const XTime next = s.nextDue();
    s.parse(c.text);
    EXPECT_EQ(s.kind(), c.kind);
    EXPECT_EQ(s.anchor(), c.anchor);
    // This picks the rows whose date could not be read; with a good date the next due time is not
    // checked.
    if (c.anchor != anchor) {
      EXPECT_EQ(s.nextDue(), next) << "a reset or a bad date keeps the next due time";
    }
  }
}

TEST(UScheduleTest, EqualityIgnoresTheNextDueTime) {
  test::PinnedZone zone(kBerlin);
  const XTime anchor = Local{2001, 1, 1, 17, 0, 0}.time();
  USchedule a;
  USchedule b;
  {
    // Each block ends one fixed clock before the next begins. At 12:00 on the 10th the next due
    // time is 17:00 that day; at 18:00 on the 11th it is 17:00 on the 12th.
    FixedNow now(Local{2026, 3, 10, 12, 0, 0}.time());
    a.set(anchor, USchedule::kEveryDay);
  }
  {
    FixedNow now(Local{2026, 3, 11, 18, 0, 0}.time());
    b.set(anchor, USchedule::kEveryDay);
  }
  EXPECT_NE(a.nextDue(), b.nextDue());
  EXPECT_EQ(a, b);
  b.setKind(USchedule::kEveryWeekday);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == USchedule(anchor.plusSeconds(1), USchedule::kEveryDay));
}

}  // namespace
}  // namespace corvia
