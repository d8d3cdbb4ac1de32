/*
 * Checks RWCString as a counted byte string: contents may hold NULs, positions are clipped instead
 * of failing, and case folding touches ASCII letters alone.
 */
#include "classlib/RWCString.h"

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(RWCStringTest, KeepsEmbeddedNulsAndClipsSubstrings) {
  RWCString s("a\0b", 3);
  EXPECT_EQ(s.length(), 3u);
  // The arguments are start and length, so of the ten bytes asked for from 1, the two that exist
  // come back. A start past the end gives a null string.
  EXPECT_EQ(s(1, 10), RWCString("\0b", 2));
  EXPECT_TRUE(s(5, 1).isNull());
}

TEST(RWCStringTest, IgnoreCaseSearchAndCompareFoldAsciiOnly) {
  RWCString s("Content-TYPE: text/HTML");
  EXPECT_EQ(s.index("type", 0, RWCString::CaseCompare::kIgnoreCase), 8u);
  EXPECT_EQ(s.index("type"), RWCString::kNpos);
  // Folding leaves bytes above 0x7F as they are, so 0xC9 stays below 0xE9 and the result is -1.
  EXPECT_EQ(RWCString("\xC9").compareTo("\xE9", RWCString::CaseCompare::kIgnoreCase), -1);
  EXPECT_EQ(RWCString("ABC").compareTo("abc", RWCString::CaseCompare::kIgnoreCase), 0);
  EXPECT_LT(RWCString("ab").compareTo("abc"), 0);
}

TEST(RWCStringTest, StripRemovesChosenEnds) {
  RWCString s("  x  ");
  EXPECT_EQ(s.strip(), "  x");
  EXPECT_EQ(s.strip(RWCString::StripType::kLeading), "x  ");
  EXPECT_EQ(s.strip(RWCString::StripType::kBoth), "x");
}

TEST(RWCStringTest, PrefixSuffixAndSearchFromPositions) {
  RWCString s("Text/HTML; text");
  EXPECT_TRUE(s.startsWith("text/", RWCString::CaseCompare::kIgnoreCase));
  EXPECT_FALSE(s.startsWith("text/"));
  EXPECT_TRUE(s.endsWith("text"));
  EXPECT_FALSE(RWCString("xt").endsWith("text"));
  EXPECT_EQ(s.index('t', 1), 3u);
  EXPECT_EQ(s.index('t', 100), RWCString::kNpos);
  EXPECT_EQ(s.lastIndex("t"), 14u);
  // The position bounds the search from above: 14 is past 13, so the match at 11 wins.
  EXPECT_EQ(s.lastIndex("t", 13), 11u);
  EXPECT_EQ(toLower(s), "text/html; text");
  EXPECT_EQ(toUpper(s), "TEXT/HTML; TEXT");
  EXPECT_EQ(RWCString("a") + 'b', "ab");
}

}  // namespace
}  // namespace corvia
