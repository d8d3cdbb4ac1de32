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

}  // namespace
}  // namespace corvia
