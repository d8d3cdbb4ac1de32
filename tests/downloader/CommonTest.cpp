/*
 * Checks the text helpers in Common with tables of input and expected output: replacing text,
 * reading and writing numbers in the settings' form, and joining words into a command line.
 */
#include "downloader/Common.h"

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(CommonTest, ReplaceTextReplacesEveryOccurrenceOnce) {
  struct Case {
    const char* name;
    const char* text;
    const char* search;
    const char* replacement;
    const char* expected;
  };

  // The search goes on after the inserted text, so replacing "a" by "aa" in "aa" gives four
  // letters and does not loop. An empty search leaves the text unchanged.
  const Case cases[] = {
      {"every occurrence", "a b a b", "a", "x", "x b x b"},
      {"replacement holds the search text", "aa", "a", "aa", "aaaa"},
      {"longer search", "one%20two%20", "%20", " ", "one two "},
      {"no occurrence", "plain", "q", "x", "plain"},
      {"empty search keeps the text", "abc", "", "x", "abc"},
      {"empty replacement removes", "a-b-c", "-", "", "abc"},
      {"empty text", "", "a", "b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Common::replaceText(c.text, c.search, c.replacement), c.expected);
  }
}

TEST(CommonTest, NumbersReadAndWriteAsTheSettingsAlwaysDid) {
  struct Case {
    const char* text;
    int32_t value;
  };

  // Reading skips leading blanks, takes a sign and digits, and stops at the first other character.
  // With no digits it gives 0, and values out of range are clamped to the int32 limits.
  const Case cases[] = {
      {"-1", -1},
      {" 0", 0},
      {"  42abc", 42},
      {"+7", 7},
      {"\t-3", -3},
      {"abc", 0},
      {"", 0},
      {"- 1", 0},
      {"8:00 am", 8},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Common::numberValue(c.text), c.value);
  }
  // A number that is not negative gets a blank where the minus sign would stand.
  EXPECT_EQ(Common::numberText(0), " 0");
  EXPECT_EQ(Common::numberText(-1), "-1");
  EXPECT_EQ(Common::numberText(305), " 305");
}

TEST(CommonTest, CommandLineQuotesTheWordsThatHoldBlanks) {
  EXPECT_EQ(Common::commandLineOf({}), "");
  EXPECT_EQ(Common::commandLineOf({"SHOW"}), "SHOW");
  EXPECT_EQ(Common::commandLineOf({"-a", "pc_specify", "-e", "200", "-p", "X", "-pcat", "Once"}),
            "-a pc_specify -e 200 -p X -pcat Once");
  // An empty word is written as a pair of quotes, since it would otherwise vanish from the line.
  EXPECT_EQ(Common::commandLineOf({"-pcat", "News & Reference", ""}),
            "-pcat \"News & Reference\" \"\"");
}

}  // namespace
}  // namespace corvia
