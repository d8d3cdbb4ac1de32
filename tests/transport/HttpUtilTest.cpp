/*
 * Checks the HTTP text helpers: Base64, the end of a header block, URL escaping, image map clicks,
 * MIME types, name splitting and the mapping of URL paths to files. Nearly all of it is table
 * driven: each row runs under a trace with its name or text, and the result is compared with the
 * expected one. Only the path resolution at the end touches the file system, inside a temporary
 * directory.
 */
#include "transport/HttpUtil.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "transport/XURL.h"

namespace corvia {
namespace {

// `in` and `out` are strings, not char pointers, because some rows contain NUL bytes and need an
// explicit length.
struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(HttpUtilTest, Base64MatchesStandardVectorsAndRoundTrips) {
  // The last row reaches the end of the alphabet: the bits of ff fe 00 split into 63, 63, 56 and
  // 0, which are '/', '/', '4' and 'A'.
  const TextCase cases[] = {
      {"empty", "", ""},
      {"f", "f", "Zg=="},
      {"fo", "fo", "Zm8="},
      {"foo", "foo", "Zm9v"},
      {"foob", "foob", "Zm9vYg=="},
      {"fooba", "fooba", "Zm9vYmE="},
      {"foobar", "foobar", "Zm9vYmFy"},
      {"high bytes", std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The encoder appends to its target, so the text already there must survive.
    RWCString encoded("prefix:");
    base64Encode(c.in, encoded);
    EXPECT_EQ(encoded.str(), "prefix:" + c.out);
    RWCString decoded;
    base64Decode(c.out, decoded);
    EXPECT_EQ(decoded.str(), c.in);
  }
}

TEST(HttpUtilTest, Base64DecodeIsLenient) {
  // In "Zm*v" the star supplies six zero bits between 25, 38 and 47, which gives the bytes 66 60
  // 2f, or "f`/". A lone fifth character holds only six bits, too few for a byte, and is dropped.
  const TextCase cases[] = {
      {"missing tail counts as padding", "Zm9vYg", "foob"},
      {"invalid character counts as zero", "Zm*v", "f`/"},
      {"lone character gives nothing", "Zm9vY", "foo"},
      {"only padding", "====", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    RWCString decoded;
    base64Decode(c.in, decoded);
    EXPECT_EQ(decoded.str(), c.out);
  }
}

TEST(HttpUtilTest, HeaderCompleteLooksAtTheFinalLineEndRun) {
  // Only line ends at the very end count, so text after a blank line makes the answer false. Bare
  // LF LF or CR CR is enough, but CR LF CR is not yet a second line end.
  const struct {
    const char* text;
    bool complete;
  } cases[] = {
      {"A: b\r\n\r\n", true}, {"A: b\r\n", false}, {"A: b\n\n", true}, {"A: b\r\r", true},
      {"A: b\r\n\r", false},  {"", false},         {"\n", false},      {"\n\n", true},
      {"A\r\n\r\nB", false},  {"A\n\r\n\r", true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isHeaderComplete(c.text), c.complete);
  }
}

TEST(HttpUtilTest, EscapeTable) {
  // Tab, LF and CR are escaped while other control bytes pass unchanged. Bytes above 0x7f are
  // escaped one by one, so a two-byte UTF-8 character becomes two escapes.
  const TextCase cases[] = {
      {"slash and blank", "a/b c", "a%2Fb%20c"},
      {"plus is escaped", "a+b", "a%2Bb"},
      {"reserved", "\t\n\r\"#%&:;<=>?@[\\]^`{|}~",
       "%09%0A%0D%22%23%25%26%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E"},
      {"kept", "$,!'()*-._aZ9", "$,!'()*-._aZ9"},
      {"high bytes", "\xc3\xa9", "%C3%A9"},
      {"low bytes kept", std::string("\x01\x08\x7f", 3), std::string("\x01\x08\x7f", 3)},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    RWCString t(c.in);
    urlEscape(t);
    EXPECT_EQ(t.str(), c.out);
  }
}

TEST(HttpUtilTest, UnescapeTable) {
  // A raw '&' becomes CR, which separates the pairs, while "%26" gives a literal '&'. A '%'
  // followed by two characters that are not both hex digits disappears with them; with fewer than
  // two characters left it stays. Decoding is a single pass, so "%2541" stops at "%41".
  const TextCase cases[] = {
      {"form pairs", "a=1&b=x+y%26z", "a=1\rb=x y&z"},
      {"bad hex vanishes", "100%zz", "100"},
      {"signs are no hex", "%+1%-1% 1x", "x"},
      {"percent near the end stays", "a%4", "a%4"},
      {"lower-case hex", "%c3%A9", "\xc3\xa9"},
      {"decoded percent is not decoded again", "%2541", "%41"},
      {"nul", "a%00b", std::string("a\0b", 3)},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    RWCString t(c.in);
    urlUnescape(t);
    EXPECT_EQ(t.str(), c.out);
  }
}

TEST(HttpUtilTest, UnescapeUndoesEscapeForEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) {
    all += static_cast<char>(c);
  }
  // The round trip holds because the escaper encodes '%', '+' and '&', the characters the
  // unescaper would otherwise treat specially.
  for (const std::string& v : {all, std::string("user+name&pw=100% /x"), std::string("%%41")}) {
    RWCString t(v);
    urlEscape(t);
    urlUnescape(t);
    EXPECT_EQ(t.str(), v);
  }
}

TEST(HttpUtilTest, MapClickTable) {
  // Text after the second number is ignored, as in "0,7x", but a third number makes the click
  // invalid. A number too large for 32 bits is cut to INT32_MAX.
  const struct {
    const char* url;
    bool ok;
    int32_t x, y;
  } cases[] = {
      {"http://a/map?12,34", true, 12, 34},
      {"http://a/map?0,7x", true, 0, 7},
      {"http://a/map?99999999999,1", true, INT32_MAX, 1},
      {"http://a/map?12,34,5", false, -1, -1},
      {"http://a/map?x12,34", false, -1, -1},
      {"http://a/map?12,", false, -1, -1},
      {"http://a/map?12;34", false, -1, -1},
      {"http://a/map", false, -1, -1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    XURL url;
    url.set(c.url, XURL::kSetText);
    // Start values that a failed parse must leave in place.
    int32_t x = -1;
    int32_t y = -1;
    EXPECT_EQ(parseMapClick(url, x, y), c.ok);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(HttpUtilTest, MimeTypeByExtension) {
  // Letter case is ignored. A missing extension counts as HTML, but an unknown one gives an empty
  // type.
  const TextCase cases[] = {
      {"gif", "GIF", "image/gif"}, {"jpg", "jpg", "image/jpeg"},  {"jpeg", "JPeg", "image/jpeg"},
      {"htm", "htm", "text/html"}, {"html", "html", "text/html"}, {"map", "map", "text/html"},
      {"cgi", "cgi", "text/html"}, {"none", "", "text/html"},     {"png", "png", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mimeTypeForExtension(c.in).str(), c.out);
  }
}

TEST(HttpUtilTest, SplitFileNameParts) {
  const struct {
    const char* text;
    const char* parts[3];
  } cases[] = {
      {"1.2.3", {"1", "2", "3"}}, {"4.5", {"4", "5", "0"}},       {"7", {"7", "0", "0"}},
      {"", {"0", "0", "0"}},      {"1.2.3.4", {"1", "2.3", "4"}}, {".x.", {"", "x", ""}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(splitFileName(c.text, p).str(), c.parts[p]) << p;
    }
    // Index 3 stands for the whole text, uncut.
    EXPECT_EQ(splitFileName(c.text, 3).str(), c.text);
  }
}

TEST(HttpUtilTest, ConvertUrlPathForms) {
  // Only paths that start out as URLs are changed. For kFile a leading slash becomes "./", and for
  // kColon each slash becomes a colon.
  const struct {
    PathKind from, to;
    const char* in;
    const char* out;
  } cases[] = {
      {PathKind::kUrl, PathKind::kFile, "/a/b.htm", "./a/b.htm"},
      {PathKind::kUrl, PathKind::kFile2, "a/b", "a/b"},
      {PathKind::kUrl, PathKind::kColon, "/TEMPLATE/x.htm", ":TEMPLATE:x.htm"},
      {PathKind::kFile, PathKind::kColon, "/a/b", "/a/b"},
      {PathKind::kUrl, PathKind::kUrl, "/a/b", "/a/b"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    RWCString p(c.in);
    convertUrlPath(p, c.from, c.to);
    EXPECT_EQ(p.str(), c.out);
  }
}

TEST(HttpUtilTest, ResolveUrlPathStaysBelowItsBase) {
  test::TempDir dir;
  std::ofstream(dir.path() + "/page.htm") << "x";
  // The file on disk is "page.htm"; the lookup ignores letter case and returns the name as stored.
  EXPECT_EQ(resolveUrlPath(dir.path(), "/PAGE.htm"), dir.path() + "/page.htm");
  // Escapes are not decoded here, so "%2e%2e" is an ordinary name and not a step upwards. A path
  // with no file behind it still resolves.
  EXPECT_EQ(resolveUrlPath(dir.path(), "/%2e%2e/x"), dir.path() + "/%2e%2e/x");
  // These give no result: a step upwards, also with a backslash, a NUL byte, a drive letter, and a
  // path that names nothing.
  for (const std::string& bad :
       {std::string("/../x"), std::string("/a/../../x"), std::string("/a/..\\x"),
        std::string("/a\0b", 4), std::string("/c:/x"), std::string("/"), std::string("")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(resolveUrlPath(dir.path(), bad).has_value());
  }
}

}  // namespace
}  // namespace corvia
