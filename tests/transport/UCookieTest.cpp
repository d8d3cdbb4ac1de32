/*
 * Feeds Set-Cookie values into a UCookieList and compares the Cookie header text it then builds
 * for a target address. The calls take the time as an argument, so expiry is measured from the
 * fixed kNow and offsets from it. The table covers parsing, domain, path and expiry rules with a
 * new list per row. The later tests cover the last second of validity, replacement under one name,
 * and the list's append, search, copy and remove operations.
 */
#include "transport/UCookie.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/XURL.h"

namespace corvia {
namespace {

const XTime kNow = XTime::fromUnix(1700000000);  // Tue, 14 Nov 2023 22:13:20 GMT

XURL url(const char* text) {
  XURL u;
  u.set(text, XURL::kSetText);
  return u;
}

std::string header(const UCookieList& list, const char* to, XTime now = kNow) {
  // Starts non-empty, so a cookieHeader that appended to the string, or left it alone when no
  // cookie matches, would fail even the rows that expect "".
  RWCString out("stale");
  list.cookieHeader(out, url(to), now);
  return out.str();
}

TEST(UCookieTest, SetCookieThenCookieHeaderTable) {
  const struct {
    const char* name;
    std::vector<const char*> fields;  // Set-Cookie values, in order
    // Address the fields are received from. It supplies the host of a host-only cookie and decides
    // whether a domain attribute is acceptable.
    const char* from;
    const char* to;
    // The whole header value, empty when nothing may be sent. Cookies are joined with "; ", the
    // newest first, so a=1 followed by b=2 gives "b=2; a=1".
    const char* expected;
  } cases[] = {
      {"base64 value keeps its =", {"sid=abc=="}, "http://a.b/", "http://a.b/x", "sid=abc=="},
      {"jwt-like value", {"t = x.y=z ; Path=/"}, "http://a.b/", "http://a.b/", "t=x.y=z"},
      {"attributes are no cookies",
       {"sid=1; Max-Age=3600; SameSite=Lax; Version=1; Comment=x; HttpOnly; Priority=High"},
       "http://a.b/",
       "http://a.b/",
       "sid=1"},
      {"one cookie per field", {"a=1; b=2"}, "http://a.b/", "http://a.b/", "a=1"},
      {"replacement", {"sid=1", "sid=2"}, "http://a.b/", "http://a.b/", "sid=2"},
      {"newer first", {"a=1", "b=2"}, "http://a.b/", "http://a.b/", "b=2; a=1"},
      {"host-only not sent to a longer host", {"s=1"}, "http://a.b/", "http://xa.b/", ""},
      {"host-only not sent to a subdomain", {"s=1"}, "http://a.b/", "http://x.a.b/", ""},
      {"host-only ignores case", {"s=1"}, "http://A.b/", "http://a.B/", "s=1"},
      {"domain covers subdomains",
       {"s=1; domain=.a.b"},
       "http://www.a.b/",
       "http://x.y.a.b/",
       "s=1"},
      {"domain covers itself", {"s=1; Domain=a.b"}, "http://www.a.b/", "http://a.b/", "s=1"},
      {"domain not a suffix match", {"s=1; domain=a.b"}, "http://a.b/", "http://xa.b/", ""},
      {"foreign domain refused", {"s=1; domain=evil.com"}, "http://a.b/", "http://evil.com/", ""},
      {"sibling domain refused", {"s=1; domain=c.a.b"}, "http://d.a.b/", "http://c.a.b/", ""},
      {"single label refused", {"s=1; domain=b"}, "http://a.b/", "http://a.b/", ""},
      {"public suffix refused",
       {"s=1; domain=co.uk"},
       "http://www.shop.co.uk/",
       "http://bank.co.uk/",
       ""},
      {"private public suffix refused",
       {"s=1; domain=.github.io"},
       "http://me.github.io/",
       "http://other.github.io/",
       ""},
      {"registered name under a suffix",
       {"s=1; domain=shop.co.uk"},
       "http://www.shop.co.uk/",
       "http://shop.co.uk/",
       "s=1"},
      {"suffix host keeps it for itself",
       {"s=1; domain=co.uk"},
       "http://co.uk/",
       "http://x.co.uk/",
       ""},
      {"suffix host gets it back", {"s=1; domain=co.uk"}, "http://co.uk/", "http://co.uk/", "s=1"},
      {"empty domain is host-only", {"s=1; domain="}, "http://a.b/", "http://x.a.b/", ""},
      {"address domain only itself",
       {"s=1; domain=0.0.1"},
       "http://127.0.0.1/",
       "http://127.0.0.1/",
       ""},
      {"expired by date",
       {"s=1; expires=Thu, 01 Jan 1970 00:00:00 GMT"},
       "http://a.b/",
       "http://a.b/",
       ""},
      {"expires in 9999",
       {"s=1; expires=Fri, 31 Dec 9999 23:59:59 GMT"},
       "http://a.b/",
       "http://a.b/",
       "s=1"},
      {"max-age wins over expires",
       {"s=1; expires=Thu, 01 Jan 1970 00:00:00 GMT; max-age=60"},
       "http://a.b/",
       "http://a.b/",
       "s=1"},
      {"max-age 0 deletes", {"s=1", "s=; Max-Age=0"}, "http://a.b/", "http://a.b/", ""},
      {"secure never over http", {"s=1; Secure", "t=2"}, "http://a.b/", "http://a.b/", "t=2"},
      {"path /x covers /x and below", {"s=1; path=/x"}, "http://a.b/", "http://a.b/x/y.htm", "s=1"},
      {"path /x not /xy", {"s=1; path=/x"}, "http://a.b/", "http://a.b/xy/", ""},
      {"path naming a file", {"s=1; path=/x/page.htm"}, "http://a.b/", "http://a.b/x/", ""},
      {"empty path covers all", {"s=1"}, "http://a.b/deep/", "http://a.b/", "s=1"},
      {"relative path is the empty path", {"s=1; path=x"}, "http://a.b/", "http://a.b/q", "s=1"},
      {"same name other path kept",
       {"s=1; path=/a", "s=2; path=/"},
       "http://a.b/",
       "http://a.b/a/",
       "s=2; s=1"},
      {"no = is no cookie", {"flag; path=/"}, "http://a.b/", "http://a.b/", ""},
      {"empty name is no cookie", {"=v"}, "http://a.b/", "http://a.b/", ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UCookieList list;
    for (const char* f : c.fields) {
      // All fields of a row are parsed at the same instant, so their order in the vector alone
      // makes one cookie newer than another.
      list.parseSetCookie(f, url(c.from), kNow);
    }
    EXPECT_EQ(header(list, c.to), c.expected);
  }
}

TEST(UCookieTest, ExpiredCookiesStayButAreNotSent) {
  UCookieList list;
  list.parseSetCookie("s=1; Max-Age=60", url("http://a.b/"), kNow);
  // The limit is inclusive: with Max-Age=60 the cookie is still sent 60 seconds after it was set,
  // and no longer at 61.
  EXPECT_EQ(header(list, "http://a.b/", kNow.plusSeconds(60)), "s=1");
  EXPECT_EQ(header(list, "http://a.b/", kNow.plusSeconds(61)), "");
  EXPECT_EQ(list.count(), 1u);
}

TEST(UCookieTest, RefreshedSessionCookieDoesNotGrow) {
  UCookieList list;
  for (int i = 0; i < 100; ++i) {
    // Name, host and path stay the same while the value changes, so each pass has to replace the
    // stored cookie. After sid=0 to sid=99 a single cookie with 99 is left.
    list.parseSetCookie(RWCString("sid=" + std::to_string(i) + "; Path=/"), url("http://a.b/"),
                        kNow);
  }
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(header(list, "http://a.b/"), "sid=99");
}

TEST(UCookieTest, VectorOperationsAndCopy) {
  UCookie a;
  a.set("a", "1", "h", "/", XTime());
  UCookie b;
  b.set("b", "2", "h", "/", XTime(5));
  UCookieList list;
  list.append(a);
  list.append(b);
  // Unlike parseSetCookie, append keeps duplicates: the list is now a, b, a, so b has the
  // zero-based index 1 and a occurs twice.
  list.append(a);
  EXPECT_EQ(list.index(b), 1);
  EXPECT_EQ(list.occurrencesOf(a), 2u);
  UCookieList copy;
  copy = list;
  EXPECT_EQ(copy.capacity(), 64u);
  EXPECT_TRUE(copy.remove(b));
  EXPECT_FALSE(copy.remove(b));
  EXPECT_EQ(copy.removeAll(a), 2u);
  EXPECT_EQ(copy.count(), 0u);
  // Emptying the copy must not touch the source, which proves that the assignment gave the copy
  // its own elements.
  EXPECT_EQ(list.count(), 3u);
  // Removing by position takes just the first a and moves the rest down, turning a, b, a into b,
  // a.
  list.removeAt(0);
  EXPECT_EQ(list.at(0), b);
  UCookie c = b;
  // Changes nothing but the time, so the inequality below shows that comparing cookies includes
  // it.
  c.set("b", "2", "h", "/", XTime(6));
  EXPECT_FALSE(c == b);
}

}  // namespace
}  // namespace corvia
