/*
 * Exercises free functions that search, split and compare text: character and word positions,
 * wildcard patterns, path parts and decimal numbers. Positions are plain indexes, so the tests
 * also pass ones beyond the text or below zero and expect -1, an empty word or an unchanged
 * position back. Most checks run through tables of inputs and expected results.
 */
#include "foundation/XTextHelpers.h"

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(XTextHelpersTest, PositionsAreBoundsSafe) {
  const RWCString s("ab,,cd");
  EXPECT_EQ(findCharFrom(s, ",", 0), 2);
  EXPECT_EQ(findCharFrom(s, ",", 4), -1);
  EXPECT_EQ(findCharFrom(s, ",", 6), -1);
  EXPECT_EQ(findCharFrom(s, ",", 100), -1);
  EXPECT_EQ(findCharFrom(s, ",", -5), -1);
  EXPECT_EQ(skipChars(s, ",", 2), 4);
  EXPECT_EQ(skipChars(s, ",", 1), 1);
  EXPECT_EQ(skipChars(s, ",", 100), 100);
  // The explicit length 3 makes the NUL part of the string, and the search must go past it.
  EXPECT_EQ(findCharFrom(RWCString("a\0b", 3), "b", 0), 2);
}

TEST(XTextHelpersTest, Words) {
  // The words start at 2, 6 and 10 and the text is 18 characters long; from 15 on there is only
  // white space.
  const RWCString s("  one two\tthree \r\n");
  EXPECT_EQ(nextWordStart(s, 0), 2);
  EXPECT_EQ(nextWordStart(s, 5), 6);
  EXPECT_EQ(nextWordStart(s, 15), -1);
  EXPECT_EQ(nextWordStart(s, 100), -1);
  EXPECT_EQ(wordEnd(s, 2), 5);
  EXPECT_EQ(wordEnd(RWCString("abc"), 0), 3);
  EXPECT_EQ(wordEnd(s, 100), static_cast<int32_t>(s.length()));
  EXPECT_EQ(wordCount(s), 3);
  EXPECT_EQ(wordCount(RWCString("   ")), 0);
  EXPECT_EQ(wordCount(RWCString()), 0);
  EXPECT_EQ(nthWord(RWCString(" one two "), 1), "two");
  EXPECT_EQ(nthWord(s, 2), "three");
  EXPECT_EQ(nthWord(s, 3), "");
  EXPECT_EQ(nthWord(s, -1), "");
  // The -7 values show that success writes both outputs; the failed call further down must leave
  // pos at 2.
  int32_t pos = -7;
  int32_t len = -7;
  EXPECT_TRUE(nthWordRange(s, 0, pos, len));
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(len, 3);
  EXPECT_FALSE(nthWordRange(s, 3, pos, len));
  EXPECT_EQ(pos, 2);
}

TEST(XTextHelpersTest, WildcardMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  };

  // A star may stand for nothing, but the parts around it must not share characters: "a" fails
  // against "a*a" and "aa" passes. The text after the last star has to match at the very end,
  // which is why "image/png-x" fails.
  const Case cases[] = {
      {"Text/HTML", "text/*", true},
      {"text/html", "*/html", true},
      {"a", "a*a", false},
      {"aa", "a*a", true},
      {"ABC", "abc", true},
      {"abcd", "abc", false},
      {"anything", "*", true},
      {"", "*", true},
      {"image/x-png", "image/*png", true},
      {"image/png-x", "image/*png", false},
      {"abcXdefXghi", "abc*def*ghi", true},
      {"abcXghiXdef", "abc*def*ghi", false},
      {"text/plain", "image/*", false},
      {"abab", "*ab*ab", true},
      {"ab", "*ab*ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(wildcardMatch(c.text, c.pattern, '*'), c.match);
  }
  EXPECT_TRUE(equalsNoCase("Content-Type", "content-TYPE"));
  // Only ASCII letters are folded; these bytes are an upper and lower case pair in Latin-1 and
  // stay different.
  EXPECT_FALSE(equalsNoCase("\xC9", "\xE9"));
}

TEST(XTextHelpersTest, PathParts) {
  struct Case {
    const char* path;
    const char* directory;
    const char* file;
  };

  // The last separator of either kind is the cut. Without one, both functions return the whole
  // path.
  const Case cases[] = {
      {"/x/y.exe", "/x", "y.exe"}, {"C:\\x\\y.exe", "C:\\x", "y.exe"},
      {"y.exe", "y.exe", "y.exe"}, {"a/b\\c", "a/b", "c"},
      {"a\\b/c", "a\\b", "c"},     {"dir/", "dir", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(directoryPart(c.path), c.directory);
    EXPECT_EQ(fileNamePart(c.path), c.file);
  }
}

TEST(XTextHelpersTest, DecimalValue) {
  // Values too large are held at plus or minus 2147483647, so the lowest int32_t is not the
  // negative limit. A blank after the sign means there is no number.
  const std::pair<const char*, int32_t> cases[] = {
      {"42", 42},
      {" \t-3x", -3},
      {"+7", 7},
      {"x", 0},
      {"", 0},
      {"- 4", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(decimalValue(text), value) << text;
  }
}

}  // namespace
}  // namespace corvia
