/*
 * Checks HTTP dates in both directions against fixed Unix times, then the date headers made from
 * the current time. Parsing runs through a table that gives the result and the expected output
 * value for each text. XScopedClock replaces the time source, so the header texts can be compared
 * exactly.
 */
#include "transport/HttpDate.h"

#include <string>

#include <gtest/gtest.h>

#include "transport/XHttpReply.h"

namespace corvia {
namespace {

constexpr int64_t kSample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDateTest, FormatsRfc1123) {
  EXPECT_EQ(formatHttpDate(XTime::fromUnix(kSample)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(XTime::fromUnix(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
  // A default XTime means "no time" and has no text form.
  EXPECT_EQ(formatHttpDate(XTime()), "");
}

TEST(HttpDateTest, ParseTable) {
  // A marker value: a failed parse must leave its output as it was, and the loop compares it for
  // failing rows too.
  const XTime kUnset(12345);

  // XTime counts seconds from the start of 1901, so one second past it is XTime(1). Two-digit
  // years fall in both centuries: 94 gives 1994 and 05 gives 2005. The 1997 row adds three years
  // of 365 days plus one day for 29 February 1996.
  const struct {
    const char* text;
    bool ok;
    XTime time;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, XTime::fromUnix(kSample)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, XTime::fromUnix(kSample)},
      {"sunday, 06-NOV-97 08:49:37 GMT", true, XTime::fromUnix(kSample + 3 * 365 * 86400 + 86400)},
      {"Thu, 01-Jan-05 00:00:00 GMT", true, XTime::fromUnix(1104537600)},
      {"Fri, 01 January 2010 00:00:00 GMT", true, XTime::fromUnix(1262304000)},
      {"Sun, 06Nov1994 08:49:37", true, XTime::fromUnix(kSample)},
      {"Thu, 31 Dec 9999 23:59:59 GMT", true, XTime(XTime::kMax)},
      {"Sat, 07 Feb 2037 00:00:00 GMT", true, XTime(XTime::kMax)},
      {"Sun Nov  6 08:49:37 1994", false, kUnset},  // asctime
      {"Sun, 06 Nov 1994 08:49", false, kUnset},    // five numbers
      {"Sat, 31 Feb 2004 00:00:00 GMT", false, kUnset},
      {"Sat, 29 Feb 2003 00:00:00 GMT", false, kUnset},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, kUnset},
      {"Sun, 06 Nox 1994 08:49:37 GMT", false, kUnset},
      {"Sun, 06 Nov 1800 08:49:37 GMT", false, kUnset},
      {"Tue, 01 Jan 1901 00:00:00 GMT", false, kUnset},  // the "no time" value
      {"Tue, 01 Jan 1901 00:00:01 GMT", true, XTime(1)},
      {"", false, kUnset},
      {",,,,", false, kUnset},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XTime t = kUnset;
    EXPECT_EQ(parseHttpDate(c.text, t), c.ok);
    EXPECT_EQ(t.seconds(), c.time.seconds());
  }
}

TEST(HttpDateTest, ParseSurvivesHugeFields) {
  XTime t(7);
  std::string longMonth = "Sun, 06 " + std::string(200, 'N') + " 1994 08:49:37 GMT";
  EXPECT_FALSE(parseHttpDate(longMonth, t));
  std::string longNumber = "Sun, " + std::string(300, '9') + " Nov 1994 08:49:37 GMT";
  EXPECT_FALSE(parseHttpDate(longNumber, t));
  EXPECT_EQ(t.seconds(), 7u);
}

TEST(HttpDateTest, FormatThenParseRoundTrips) {
  // The lowest value, -2177452799, is 1 January 1901 00:00:01, the first second that is not "no
  // time".
  for (int64_t unix : {int64_t{-2177452799}, int64_t{0}, kSample, int64_t{2000000000}}) {
    XTime t = XTime::fromUnix(unix);
    XTime back;
    ASSERT_TRUE(parseHttpDate(formatHttpDate(t), back)) << unix;
    EXPECT_EQ(back, t);
  }
}

TEST(HttpDateTest, DateHeadersUseNowAndKeepLastModified) {
  XScopedClock clock([] { return kSample; });
  XHttpReply r;
  setDateHeaders(r);
  EXPECT_EQ(r.headersText(),
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nExpires: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
  XHttpReply kept;
  // A value already present is kept, and the lookup below finds it under a different letter case.
  kept.set("Last-Modified", "x");
  setDateHeaders(kept);
  RWCString v;
  ASSERT_TRUE(kept.get("last-modified", v));
  EXPECT_EQ(v, "x");
  // This clock lies before 1901, which XTime cannot hold, so no header is written at all.
  XScopedClock broken([] { return int64_t{-3000000000}; });
  XHttpReply none;
  setDateHeaders(none);
  EXPECT_EQ(none.count(), 0u);
}

}  // namespace
}  // namespace corvia
