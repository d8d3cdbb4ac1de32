/*
 * Checks scans over text given as a pointer and a length, both as free functions and through
 * XTextSpan. For the white space scans and spanFindAnyOf a length of -1 means up to the NUL, but
 * spanFind, spanFindLast and spanEqualsNoCase find no match with it. Results are pointers into the
 * text passed in, so the tests compare addresses.
 */
#include "foundation/XTextSpan.h"

#include <cstring>

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(XTextSpanTest, WhiteSpaceScans) {
  const char* blanks = "   ";
  // Nothing but white space gives null here, while trimming the same text gives its start, an
  // empty span.
  EXPECT_EQ(spanSkipSpace(blanks, 3), nullptr);
  EXPECT_EQ(spanSkipSpace(blanks, -1), nullptr);
  EXPECT_EQ(spanSkipSpace(blanks, 0), nullptr);
  EXPECT_EQ(spanTrimRight(blanks, 3), blanks);
  const char* text = " \t\r\nab c \v\f";
  EXPECT_EQ(spanSkipSpace(text, -1), text + 4);
  // The result points just past the last character kept: the c is at offset 7, so 8 is expected.
  EXPECT_EQ(spanTrimRight(text, -1), text + 8);
  EXPECT_EQ(spanFindSpace(text + 4, -1), text + 6);
  // Without white space the end of the span is returned, not the NUL beyond a shorter length.
  EXPECT_EQ(spanFindSpace("abcd", 2), static_cast<const char*>("abcd") + 2);
  const char* word = "abc";
  EXPECT_EQ(spanFindSpace(word, -1), word + 3);
  // Non-ASCII bytes are not white space in any locale.
  const char* high = "\xA0x";
  EXPECT_EQ(spanSkipSpace(high, -1), high);
}

TEST(XTextSpanTest, FindAnyOfStopsAtTheSpanEnd) {
  const char* text = "key=value;x";
  EXPECT_EQ(spanFindAnyOf(text, -1, "=;"), text + 3);
  EXPECT_EQ(spanFindAnyOf(text, 3, "=;"), nullptr);
  EXPECT_EQ(spanFindAnyOf(text, -1, "#"), nullptr);
}

TEST(XTextSpanTest, CountedCompareAndSearch) {
  struct Case {
    const char* name;
    const char* text;
    int32_t length;
    const char* needle;
    int32_t find;      // offset or -1
    int32_t findLast;  // offset or -1
  };

  // findLast stays at -1 when the sole match is at offset 0. In "xabyab-tail" a length of 6 hides
  // the tail, leaving matches at 1 and 4.
  const Case cases[] = {
      {"only slash is first", "/a", 2, "/", 0, -1},
      {"last slash", "a/b/", 4, "/", 1, 3},
      {"exact length", "ab", 2, "ab", 0, -1},
      {"longer needle", "ab", 2, "abc", -1, -1},
      {"inside a longer text", "xabyab-tail", 6, "ab", 1, 4},
      {"length -1 finds nothing", "a/b/", -1, "/", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* f = spanFind(c.text, c.length, c.needle);
    const char* l = spanFindLast(c.text, c.length, c.needle);
    EXPECT_EQ(f == nullptr ? -1 : f - c.text, c.find);
    EXPECT_EQ(l == nullptr ? -1 : l - c.text, c.findLast);
  }
  const char* abc = "ABCdef";
  EXPECT_TRUE(spanEqualsNoCase(abc, 3, "abc"));
  EXPECT_FALSE(spanEqualsNoCase(abc, 3, "abcd"));
  // Both lengths must agree, so a needle that is merely a prefix is not equal.
  EXPECT_FALSE(spanEqualsNoCase(abc, 3, "ab"));
  EXPECT_FALSE(spanEqualsNoCase(abc, -1, "abcdef"));
  EXPECT_FALSE(spanEqualsNoCase("\xC9", 1, "\xE9"));
  XTextSpan span(abc, 3);
  EXPECT_TRUE(span.equalsNoCase("aBc"));
  EXPECT_EQ(span.find("C"), abc + 2);
  // The d is at offset 3, just outside the three characters of the span.
  EXPECT_EQ(span.find("d"), nullptr);
}

}  // namespace
}  // namespace corvia
