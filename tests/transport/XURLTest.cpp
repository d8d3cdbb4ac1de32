/*
 * Checks how a URL text is split into numbered forms, changed part by part, resolved against a
 * base, tidied, compared, moved and stored. The table tests give a fresh XURL a starting text with
 * kSetText, make one call and compare the result. kSetText also accepts texts that do not split,
 * so its success says nothing about whether the forms are filled. The numbers in the tables are
 * the ones text(form) and set(text, mode) take, so renumbering either breaks the expectations.
 */
#include "transport/XURL.h"

#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"
#include "transport/CHttpRequest.h"
#include "transport/UCookie.h"
#include "transport/XHttpReply.h"

namespace corvia {

// GoogleTest finds PrintTo by argument-dependent lookup, which would not see it inside the unnamed
// namespace below. The quotes make blanks at the ends of a text visible.
inline void PrintTo(const RWCString& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}

namespace {

// The order of '#' and '?' decides where the fragment ends. With '#' first it stops at the '?', so
// p#f?q#g gives fragment "f" and query "q", and "g" is in neither. With '?' first it runs to the
// end, so page?id=5#c?d#e gives "c?d#e".
TEST(XURLTest, FormsOfSplitTexts) {
  struct Case {
    // A text that splits gives "0" for a missing port and "/" for a missing directory. One that
    // does not split leaves even these two empty.
    const char* url;
    // forms 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14
    const char* forms[12];
  };

  const Case cases[] = {
      {"http://srv.a.b:8080/dir/sub/page.htm#top?x=1",
       {"http", "8080", "/dir/sub/", "srv.a.b", "page.htm", "x=1", "htm", "top", "a.b",
        "http://srv.a.b:8080/dir/sub/page.htm?x=1", "/dir/sub/page.htm",
        "http://srv.a.b:8080/dir/sub/page.htm"}},
      {"http://h", {"http", "0", "/", "h", "", "", "", "", "h", "http://h", "/", "http://h/"}},
      {"http://h?q", {"http", "0", "/", "h", "", "q", "", "", "h", "http://h?q", "/", "http://h/"}},
      {"http://h#f", {"http", "0", "/", "h", "", "", "", "f", "h", "http://h/", "/", "http://h/"}},
      {"http://h/p.htm#f?q",
       {"http", "0", "/", "h", "p.htm", "q", "htm", "f", "h", "http://h/p.htm?q", "/p.htm",
        "http://h/p.htm"}},
      // A '#' behind the '?' starts the fragment too; the first '#' is the one that counts.
      {"http://h/p.htm?q#f",
       {"http", "0", "/", "h", "p.htm", "q", "htm", "f", "h", "http://h/p.htm?q", "/p.htm",
        "http://h/p.htm"}},
      {"http://h/page?id=5#c?d#e",
       {"http", "0", "/", "h", "page", "id=5", "", "c?d#e", "h", "http://h/page?id=5", "/page",
        "http://h/page"}},
      {"http://h/p#f?q#g",
       {"http", "0", "/", "h", "p", "q", "", "f", "h", "http://h/p?q", "/p", "http://h/p"}},
      {"HTTPS://Srv.Example.COM:443/a/b.tar.gz",
       {"https", "443", "/a/", "Srv.Example.COM", "b.tar.gz", "", "gz", "", "Example.COM",
        "HTTPS://Srv.Example.COM:443/a/b.tar.gz", "/a/b.tar.gz",
        "HTTPS://Srv.Example.COM:443/a/b.tar.gz"}},
      {"http://a.b.c.d/dir.x/file",
       {"http", "0", "/dir.x/", "a.b.c.d", "file", "", "", "", "c.d", "http://a.b.c.d/dir.x/file",
        "/dir.x/file", "http://a.b.c.d/dir.x/file"}},
      {"http://localhost/d/",
       {"http", "0", "/d/", "localhost", "", "", "", "", "localhost", "http://localhost/d/", "/d/",
        "http://localhost/d/"}},
      {"http://u:p@h/x",
       {"http", "0", "/", "u", "x", "", "", "", "u", "http://u:p@h/x", "/x", "http://u:p@h/x"}},
      {"registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/Value",
       {"registry", "0", "/SOFTWARE/Quorrin/Velko/", "HKEY_CURRENT_USER", "Value", "", "", "",
        "HKEY_CURRENT_USER", "registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/Value",
        "/SOFTWARE/Quorrin/Velko/Value",
        "registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/Value"}},
      {"http://h/a?b://c",
       {"http", "0", "/", "h", "a", "b://c", "", "", "h", "http://h/a?b://c", "/a", "http://h/a"}},
      // Texts that do not split: an unknown scheme, no "://", "://" behind the '?', a port
      // above 65535. Only form 12 of a text without '#' gives the text.
      {"foo://x/y", {"", "", "", "", "", "", "", "", "", "foo://x/y", "", ""}},
      {"www.x.com/a#f", {"", "", "", "", "", "", "", "", "", "", "", ""}},
      {"x?http://h/", {"", "", "", "", "", "", "", "", "", "x?http://h/", "", ""}},
      {"http://h:65536/", {"", "", "", "", "", "", "", "", "", "http://h:65536/", "", ""}},
  };
  // Runs parallel to Case::forms: index 8 means form 11 in both, not 9.
  const int forms[12] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    XURL url;
    ASSERT_TRUE(url.set(c.url, XURL::kSetText));
    EXPECT_EQ(url.text(0), c.url);
    for (int i = 0; i < 12; ++i) {
      SCOPED_TRACE(forms[i]);
      EXPECT_EQ(url.text(forms[i]), c.forms[i]);
    }
    EXPECT_EQ(url.text(9), "") << "forms without a meaning are empty";
  }
  // One above 65535 stops the whole text from splitting, so the scheme is lost along with the
  // port.
  XURL port;
  port.set("http://h:65535/", XURL::kSetText);
  EXPECT_EQ(port.port(), 65535);
  EXPECT_EQ(port.scheme(), kSchemeHttp);
  port.set("http://h:65536/", XURL::kSetText);
  EXPECT_EQ(port.port(), 0);
  EXPECT_EQ(port.scheme(), kSchemeOther);
}

// Names match in either case, as FTP and InIfIlE show. Code 0 covers both an unknown name and a
// text without "://".
TEST(XURLTest, SchemeCodes) {
  const std::pair<const char*, int> cases[] = {
      {"http://h/", 1},   {"FTP://h/", 2},        {"file://h/", 3},
      {"https://h/", 4},  {"registry://R/k/", 5}, {"InIfIlE://Win.ini/Netscape/ini", 6},
      {"gopher://h/", 0}, {"http:/h", 0},
  };
  for (const auto& [text, code] : cases) {
    XURL url;
    url.set(text, XURL::kSetText);
    EXPECT_EQ(url.scheme(), code) << text;
  }
}

TEST(XURLTest, SetModes) {
  struct Case {
    const char* before;
    const char* text;
    // Mode 0 replaces the text, 1 to 5 replace scheme, port, directory, host and file name, and 9
    // sets an absolute URL. Modes 6 and 11 are refused.
    int mode;
    // Success and text are checked apart: a port set on "foo" returns true yet leaves an empty
    // text, and "" in mode 0 returns false yet clears the URL.
    bool ok;
    const char* after;
  };

  const Case cases[] = {
      {"", "http", 1, true, "http:///"},
      {"http:///", "h", 4, true, "http://h/"},
      {"http://h/a", "ftp", 1, true, "ftp://h/a"},
      {"http://h/a", "gopher", 1, false, "http://h/a"},
      {"http://h/x", "8080", 2, true, "http://h:8080/x"},
      {"http://h:8080/x", "", 2, true, "http://h/x"},
      {"http://h:8080/a/b.htm#f?q", "/new/dir/", 3, true, "http://h:8080/new/dir/b.htm#f?q"},
      {"http://h:8080/a/b.htm#f?q", "", 3, true, "http://h:8080/b.htm#f?q"},
      {"http://h:8080/a/b.htm", "/other/", 4, true, "http://other:8080/a/b.htm"},
      {"http://h/a/b.htm", "other", 4, true, "http://other/a/b.htm"},
      {"http://h/a/b.htm#f?q", "c.gif", 5, true, "http://h/a/c.gif#f?q"},
      {"http://h/a/b.htm?q", "c.gif", 5, true, "http://h/a/c.gif?q"},
      {"http://h/a/b.htm", "", 5, true, "http://h/a/"},
      {"foo", "8080", 2, true, ""},
      {"http://h/a", "HTTP://H:80/a", 9, true, "HTTP://H/a"},
      {"http://h/a", "https://h:80/", 9, true, "https://h:80/"},
      {"http://h/a", "www.x.com/a", 9, true, "http://www.x.com/a"},
      {"http://h/a", "http://h:70000/", 9, false, "http://h/a"},
      {"http://h/a", "foo://x", 9, false, "http://h/a"},
      {"http://h/a", "  http://h/ ", 0, true, "http://h/"},
      {"http://h/a", " x ", 0, true, "x"},
      {"http://h/a", "x ", 0, true, "x "},
      {"http://h/a", "", 0, false, ""},
      {"http://h/a", "x", 6, false, "http://h/a"},
      {"http://h/a", "x", 11, false, "http://h/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " / " + c.text + " / " + std::to_string(c.mode));
    XURL url;
    url.set(c.before, XURL::kSetText);
    EXPECT_EQ(url.set(RWCString(c.text), c.mode), c.ok);
    EXPECT_EQ(url.text(), c.after);
  }
  XURL url;
  url.set("http://h/a", XURL::kSetText);
  EXPECT_FALSE(url.set("www.x.com/a", XURL::kSetAbsolute)) << "the character form adds nothing";
  EXPECT_EQ(url.text(), "http://h/a");
}

// A relative path starts from the base's directory /a/b/. So sub/../../z goes through /a/b/sub/,
// /a/b/ and /a/ to /a/z, and surplus ../ steps stop at the root.
TEST(XURLTest, ResolvesReferences) {
  struct Case {
    const char* reference;
    bool ok;
    const char* result;
  };

  const Case cases[] = {
      {"../d.htm", true, "http://h/a/d.htm"},
      {"../../../d.htm", true, "http://h/d.htm"},
      {"/x", true, "http://h/x"},
      {"#n", true, "http://h/a/b/c.htm#n"},
      {"?q", true, "http://h/a/b/?q"},
      {"x.htm", true, "http://h/a/b/x.htm"},
      {"./x.htm", true, "http://h/a/b/x.htm"},
      {"  \tx.htm", true, "http://h/a/b/x.htm"},
      {"../x/../y", true, "http://h/a/y"},
      {"sub/../../z", true, "http://h/a/z"},
      {".", true, "http://h/a/b/."},
      {"..", true, "http://h/a/b/.."},
      {".hidden", true, "http://h/a/b/.hidden"},
      {"//h2/x", true, "http://h2/x"},
      {"//h2", true, "http://h2/"},
      {"http:rel", true, "http://h/a/b/rel"},
      {"https:x", true, "https://h/a/b/x"},
      {"a/b:c.htm", true, "http://h/a/b/a/b:c.htm"},
      {"x?y:z", true, "http://h/a/b/x?y:z"},
      {"http://other:80/p", true, "http://other/p"},
      {"http://other/p/../q", true, "http://other/q"},
      {"foo://x", true, "foo://x/"},
      {"page.htm ", true, "http://h/a/b/page.htm "},
      {"mailto:x", false, "http://h/a/b/c.htm"},
      {"", false, "http://h/a/b/c.htm"},
      {" \r\n", false, "http://h/a/b/c.htm"},
      {"gopher://x:80/", false, "http://h/a/b/c.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    XURL url;
    url.set("http://h/a/b/c.htm", XURL::kSetText);
    EXPECT_EQ(url.set(c.reference, XURL::kSetResolve), c.ok);
    EXPECT_EQ(url.text(), c.result);
  }
  XURL ported;
  ported.set("http://h:8080/a/b.htm", XURL::kSetText);
  ASSERT_TRUE(ported.set("/x", XURL::kSetResolve));
  EXPECT_EQ(ported.text(), "http://h:8080/x");
  ported.set("http://h:80/a", XURL::kSetText);
  ASSERT_TRUE(ported.set("x", XURL::kSetResolve));
  EXPECT_EQ(ported.text(), "http://h/x") << "resolution drops :80 of http";
  XURL registry;
  registry.set("registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/", XURL::kSetText);
  ASSERT_TRUE(registry.set("Browsers/", XURL::kSetResolve));
  EXPECT_EQ(registry.text(), "registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/Browsers/");
}

TEST(XURLTest, Canonicalizes) {
  // A ".." removes a plain segment before it, but not the host, a "." or another "..": /a/../../b
  // keeps one and becomes /../b. Text behind '?' is untouched. Line breaks vanish even inside the
  // scheme. The slash missing after a host goes before the '?', but behind a fragment.
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/a/b/../c", "http://h/a/c"},
      {"http://h/a/../../b", "http://h/../b"},
      {"http://h/../../x", "http://h/../../x"},
      {"http://../a/", "http://../a/"},
      {"x.tp://../b/../c", "x.tp://../c"},
      {"http://h/a?x/../y", "http://h/a?x/../y"},
      {"http://h/a/b/../c?x/../y", "http://h/a/c?x/../y"},
      {"http://h/a/./../b", "http://h/a/./../b"},
      {"http://h?x", "http://h/?x"},
      {"http://h#f", "http://h#f/"},
      {"http://h", "http://h/"},
      {"x?http://h", "x?http://h"},
      {"  http://h/a\r\n  ", "http://h/a"},
      {"ht\ntp://h/\rx", "http://h/x"},
      {"/../x", "../x"},
      {"a/../b", "/b"},
      {"/a/../b", "/b"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(canonicalizeURL(in), out) << in;
  }
}

TEST(XURLTest, CompareHasExtensionAndCache) {
  XURL upper;
  XURL lower;
  upper.set("http://SRV.A.B/", XURL::kSetText);
  lower.set("http://srv.a.b/", XURL::kSetText);
  // Domains compare without regard to case, hosts and whole URLs with it.
  EXPECT_TRUE(upper.compare(lower, XURL::kFormDomain));
  EXPECT_FALSE(upper.compare(lower, XURL::kFormHost));
  EXPECT_FALSE(upper == lower);

  XURL gif;
  gif.set("http://h/a.GIF?x", XURL::kSetText);
  EXPECT_TRUE(gif.hasExtension("gif"));
  EXPECT_FALSE(gif.hasExtension("jpg"));

  XURL url;
  url.set("http://a/x.htm", XURL::kSetText);
  // Fills the cache of the host form, so a set() that failed to drop it would show "a" again
  // below.
  EXPECT_EQ(url.text(XURL::kFormHost), "a");
  XURL copy = url;
  EXPECT_EQ(copy.text(XURL::kFormHost), "a");
  ASSERT_TRUE(url.set("b", XURL::kSetHost));
  EXPECT_EQ(url.text(XURL::kFormHost), "b") << "a change drops the cached form";
  ASSERT_TRUE(url.set("c", XURL::kSetText));
  EXPECT_EQ(url.text(XURL::kFormHost), "");
  url.clear();
  EXPECT_TRUE(url.isEmpty());
  EXPECT_EQ(url.text(XURL::kFormNoFragment), "");
}

// The values that travel by value move without copying their texts.
static_assert(std::is_nothrow_move_constructible_v<XURL> &&
              std::is_nothrow_move_assignable_v<XURL>);
static_assert(std::is_nothrow_move_constructible_v<XURLParts>);
static_assert(std::is_nothrow_move_constructible_v<CHttpHeader>);
static_assert(std::is_nothrow_move_constructible_v<CHttpRequest>);
static_assert(std::is_nothrow_move_constructible_v<XHttpReply>);
static_assert(std::is_nothrow_move_constructible_v<UCookieList>);

TEST(XURLTest, MovesKeepTheFormsAndLeaveTheOtherEmpty) {
  XURL a;
  ASSERT_TRUE(a.set("http://www.site.com:8080/dir/page.htm?q=1#top", XURL::kSetText));
  EXPECT_EQ(a.text(XURL::kFormHost), "www.site.com");  // now cached
  // The cached host must leave together with the text, or the emptied object would still answer
  // with it.
  XURL b(std::move(a));
  EXPECT_EQ(b.text(XURL::kFormHost), "www.site.com");
  EXPECT_EQ(b.text(XURL::kFormFileName), "page.htm");
  EXPECT_EQ(a.text(), "");                 // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.text(XURL::kFormHost), "");  // NOLINT(bugprone-use-after-move)
  a = std::move(b);
  EXPECT_EQ(a.text(XURL::kFormFileName), "page.htm");
  EXPECT_EQ(b.text(XURL::kFormHost), "");  // NOLINT(bugprone-use-after-move)

  XURLParts p;
  ASSERT_TRUE(p.setText("http://host:81/x?y"));
  XURLParts q(std::move(p));
  EXPECT_TRUE(q.hasPort());
  EXPECT_FALSE(p.hasPort());  // NOLINT(bugprone-use-after-move)
}

TEST(XURLTest, StoredFormRoundTrips) {
  XMemoryStream stream;
  XURL url;
  url.set("http://h/", XURL::kSetText);
  EXPECT_EQ(url.storedSize(), 13);
  XURL empty;
  EXPECT_EQ(empty.storedSize(), 4);
  ASSERT_TRUE(url.writeTo(stream));
  ASSERT_TRUE(empty.writeTo(stream));
  ASSERT_EQ(stream.size(), 17);
  stream.seek(0);
  char bytes[17];
  ASSERT_EQ(stream.read(bytes, 17), 17);
  // The count is needed because std::string would otherwise stop at the first zero byte.
  EXPECT_EQ(std::string(bytes, 17), std::string("\x09\0\0\0http://h/\0\0\0\0", 17));

  stream.seek(0);
  XURL back;
  back.set("http://old/", XURL::kSetText);
  ASSERT_TRUE(back.readFrom(stream));
  EXPECT_EQ(back.text(), "http://h/");
  ASSERT_TRUE(back.readFrom(stream));
  EXPECT_TRUE(back.isEmpty()) << "an empty string clears the URL";

  XMemoryStream truncated;
  truncated.write("\x09\0\0\0http", 8);
  truncated.seek(0);
  back.set("http://old/", XURL::kSetText);
  EXPECT_FALSE(back.readFrom(truncated));
  EXPECT_EQ(back.text(), "http://old/");
  XMemoryStream huge;
  // The length reads as 0x7fffffff with no characters behind it; the read must fail and keep the
  // old text.
  huge.write("\xff\xff\xff\x7f", 4);
  huge.seek(0);
  EXPECT_FALSE(back.readFrom(huge));
  EXPECT_EQ(back.text(), "http://old/");
}

}  // namespace
}  // namespace corvia
