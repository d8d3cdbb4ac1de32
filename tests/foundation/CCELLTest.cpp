/*
 * Tests how a CCELL converts between its tagged types: text, whole number, double, time, span and
 * yes/no. The fixture pins the time zone and stops the clock, because the expected second counts
 * depend on both. Table tests build a cell with one setter and compare its conversions with
 * literal results. Other tests reuse one cell on purpose, since a conversion can write into the
 * cell and leave a value that a later, failing conversion gives back.
 */
#include "foundation/CCELL.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/PinnedZone.h"

namespace corvia {
namespace {

// Tuesday 1997-03-11 10:00:00 in Central Europe (09:00 GMT).
constexpr int64_t kNowUnix = 858070800;
// Friday 1997-03-07 14:05:09 local.
constexpr uint32_t kTimeSeconds = 3035192709u;

class CCELLTest : public ::testing::Test {
 protected:
  // Local fields become second counts through this zone: 14:05:09 local is 13:05:09 GMT, the
  // moment that kTimeSeconds counts to.
  test::PinnedZone zone_;
  // Cells tagged none, span or bool, or with an unknown tag, give the current time from asTime, so
  // the tests need a clock that stands still.
  XScopedClock clock_{[] { return kNowUnix; }};
};

TEST_F(CCELLTest, ConversionsOfEveryTagKeepTheTag) {
  const uint32_t now = XTime::fromUnix(kNowUnix).seconds();

  struct Case {
    const char* name;
    std::function<void(CCELL&)> make;
    const char* text;
    int32_t asLong;
    uint32_t asTime;
    int32_t asSpan;
    bool asBool;
  };

  // An unknown tag behaves like none. The string row reads the leading digits of 12abc as 12 for
  // both long and span, but the text lacks the six time fields, so its time is 0. setBool(5) comes
  // back as the long 1, not 5.
  const Case cases[] = {
      {"none", [](CCELL&) {}, "", 0, now, 0, false},
      {"string", [](CCELL& c) { c.setString("12abc"); }, "12abc", 12, 0, 12, false},
      {"long", [](CCELL& c) { c.setLong(-42); }, "-42", -42, 0, 0, false},
      {"double", [](CCELL& c) { c.setDouble(-2.75); }, "-2.750000", -2, 0, 0, false},
      {"time", [](CCELL& c) { c.setTime(XTime(kTimeSeconds)); }, "1997 03 07 14 05 09",
       static_cast<int32_t>(kTimeSeconds), kTimeSeconds, 0, false},
      {"span", [](CCELL& c) { c.setTimeSpan(XTimeSpan(90061)); }, "90061", 0, now, 90061, false},
      {"bool", [](CCELL& c) { c.setBool(5); }, "yes", 1, now, 0, true},
      {"false", [](CCELL& c) { c.setBool(0); }, "no", 0, now, 0, false},
      {"tag 7", [](CCELL& c) { c.setTag(static_cast<CCELL::Type>(7)); }, "", 0, now, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCELL cell;
    c.make(cell);
    const CCELL::Type tag = cell.tag();
    // Each conversion gets its own copy, because one may rewrite a slot that the next would read;
    // on a shared cell the results could depend on the order.
    CCELL a = cell;
    EXPECT_EQ(a.asString(), c.text);
    EXPECT_EQ(a.tag(), tag);
    CCELL b = cell;
    EXPECT_EQ(b.asLong(), c.asLong);
    CCELL t = cell;
    EXPECT_EQ(t.asTime().seconds(), c.asTime);
    EXPECT_EQ(t.tag(), tag);
    CCELL s = cell;
    EXPECT_EQ(s.asTimeSpan().seconds(), c.asSpan);
    EXPECT_EQ(s.tag(), tag);
    CCELL o = cell;
    EXPECT_EQ(o.asBool(), c.asBool);
    EXPECT_EQ(o.tag(), tag);
  }
  // The time's second count as a long wraps to a negative number for any time after 1969.
  EXPECT_LT(static_cast<int32_t>(kTimeSeconds), 0);
}

TEST_F(CCELLTest, StringConversionsWriteTheirSlots) {
  CCELL cell;
  // asBool lower-cases the stored text in place and accepts the whole word only: Yes becomes yes
  // and is true, YES please becomes yes please and is false.
  cell.setString("Yes");
  EXPECT_TRUE(cell.asBool());
  EXPECT_EQ(cell.asString(), "yes");
  cell.setString("YES please");
  EXPECT_FALSE(cell.asBool());
  EXPECT_EQ(cell.asString(), "yes please");

  cell.setString("7");
  EXPECT_EQ(cell.asTimeSpan().seconds(), 7);
  // Text without leading digits gives a long of 0 but leaves the span slot alone, so the 7 of the
  // step before comes back. The negative count after it gives 0 instead.
  cell.setString("abc");
  EXPECT_EQ(cell.asLong(), 0);
  EXPECT_EQ(cell.asTimeSpan().seconds(), 7);
  cell.setString("-5");
  EXPECT_EQ(cell.asTimeSpan().seconds(), 0);

  // assign copies the tag and its slot only; the old string stays behind.
  CCELL dest;
  dest.setString("old");
  CCELL src;
  src.setLong(9);
  dest.assign(src);
  EXPECT_EQ(dest.tag(), CCELL::Type::kLong);
  EXPECT_EQ(dest.asLong(), 9);
  dest.setTag(CCELL::Type::kString);
  EXPECT_EQ(dest.asString(), "old");
  CCELL none;
  dest.assign(none);
  EXPECT_EQ(dest.tag(), CCELL::Type::kNone);
}

TEST_F(CCELLTest, LongConversionsSaturate) {
  struct Case {
    const char* text;
    int32_t value;
  };

  // Leading blanks and one sign are skipped, then digits are read up to the first other character:
  // +17x gives 17, while the blank after the sign in "- 8" leaves no digits and gives 0.
  // 2147483648 is one past the limit and stays at INT32_MAX.
  const Case strings[] = {
      {"  +17x", 17},
      {"\t\n-8", -8},
      {"- 8", 0},
      {"", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999", INT32_MIN},
  };
  for (const Case& c : strings) {
    SCOPED_TRACE(c.text);
    CCELL cell;
    cell.setString(c.text);
    EXPECT_EQ(cell.asLong(), c.value);
  }

  struct DoubleCase {
    double value;
    int32_t asLong;
  };

  // Fractions are cut toward zero, so 2147483647.9 still gives INT32_MAX. NaN and out-of-range
  // values need a result chosen before the cast, since converting them to an integer is undefined
  // in C++.
  const DoubleCase doubles[] = {
      {2.9, 2},
      {-2.9, -2},
      {1e20, INT32_MAX},
      {-1e20, INT32_MIN},
      {2147483647.9, INT32_MAX},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::infinity(), INT32_MIN},
  };
  for (const DoubleCase& c : doubles) {
    SCOPED_TRACE(c.value);
    CCELL cell;
    cell.setDouble(c.value);
    EXPECT_EQ(cell.asLong(), c.asLong);
  }
}

TEST_F(CCELLTest, TimeTextRoundTripsAndRefusesBadFields) {
  // 23:30 in July is 21:30 GMT, and 03:04:05 in January is 02:04:05 GMT.
  const XTime summer = XTime::fromLocal(2005, 7, 15, 23, 30, 0);
  const XTime winter = XTime::fromLocal(1997, 1, 2, 3, 4, 5);
  // Summer time is one hour ahead of winter time against GMT.
  EXPECT_EQ(summer.unixSeconds(), 1121463000);
  EXPECT_EQ(winter.unixSeconds(), 852170645);
  for (XTime t : {summer, winter}) {
    CCELL out;
    out.setTime(t);
    CCELL in;
    in.setString(out.asString());
    EXPECT_EQ(in.asTime(), t) << out.asString().str();
  }
  CCELL cell;
  cell.setString("1997 3 7 14 5 9");
  EXPECT_EQ(cell.asTime().seconds(), kTimeSeconds);
  // The cell still holds the time of the good text above, and a refused text leaves that slot
  // alone, so kTimeSeconds comes back after each row. Years 1900 and 2038 lie just outside the
  // accepted range, 1997 has no 29 February, and commas do not separate fields.
  const char* refused[] = {
      "1997 3 7",
      "1997 13 1 0 0 0",
      "1997 2 29 0 0 0",
      "1997 1 32 0 0 0",
      "1997 1 1 24 0 0",
      "1997 1 1 0 60 0",
      "1997 1 1 0 0 60",
      "1900 12 31 0 0 0",
      "2038 1 1 0 0 0",
      "-1997 1 1 0 0 0",
      "1997,3,7,14,5,9",
      "abc",
      "99999999999 1 1 0 0 0",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    cell.setString(text);
    EXPECT_EQ(cell.asTime().seconds(), kTimeSeconds);
  }
  // A moment past what the count holds saturates instead of wrapping.
  cell.setString("2037 12 31 23 59 59");
  // The 32-bit count runs out in February 2037, so December of that year is an accepted date that
  // no longer fits.
  EXPECT_EQ(cell.asTime().seconds(), 0xFFFFFFFFu);
  // With no earlier time in the slot, a refused text gives 0.
  CCELL fresh;
  fresh.setString("1 2 3");
  EXPECT_EQ(fresh.asTime().seconds(), 0u);
}

}  // namespace
}  // namespace corvia
