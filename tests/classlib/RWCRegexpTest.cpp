#include "classlib/RWCRegexp.h"

#include <random>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(RWCRegexpTest, LeftmostGreedySearch) {
  struct Case {
    const char* pattern;
    const char* text;
    size_t start;
    int position;  // -1: no match
    size_t length;
  };

  const Case cases[] = {
      {"{\\?[^{}]*}", "a {?name} b {?x}", 0, 2, 7},
      {"{\\?[^{}]*}", "a {?name} b {?x}", 3, 12, 4},
      {"{\\?[^{}]*}", "{name} {?a{?b}", 0, 10, 4},
      {"{\\?[^{}]*}", "{?unclosed", 0, -1, 0},
      {"<[^>]*>", "x<em>y</em>", 0, 1, 4},
      {"<[^>]*>", "x<em>y</em>", 5, 6, 5},
      {"<[^>]*>", "<a\nhref=x>", 0, 0, 10},
      {"<[^>]*>", "no tags", 0, -1, 0},
      // "*" runs to the last ";" before the next "&".
      {"&[^&]*;", "x&amp;lt;y&gt;", 0, 1, 8},
      {"&[^&]*;", "&lt;b&gt;", 0, 0, 4},
      {"#+", "sub#####.001", 0, 3, 5},
      {"#+", "none", 0, -1, 0},
      {"a.c", "abc", 0, 0, 3},
      {"a.c", "ac", 0, -1, 0},
      {"ab?c", "ac abc", 0, 0, 2},
      {"ab+c", "ac abbc", 0, 3, 4},
      {"x*", "abc", 0, 0, 0},
      {"^ab", "abab", 0, 0, 2},
      {"^ab", "abab", 1, -1, 0},
      {"^ab", "xab", 0, -1, 0},
      {"ab$", "abab", 0, 2, 2},
      {"ab\\$", "ab$", 0, 0, 3},
      {"a^b$c", "a^b$c", 0, 0, 5},
      {"[a-c]+", "xxbcaz", 0, 2, 3},
      {"[]x]+", "a]x]b", 0, 1, 3},
      {"[a-]+", "b-a-", 0, 1, 3},
      {"[^a-z]", "abC", 0, 2, 1},
      {"[\\]]", "a]", 0, 1, 1},
      {"*a", "x*a", 0, 1, 2},
      {"\\.", "a.b", 0, 1, 1},
      {"[\xE0-\xFF]", "a\xE9", 0, 1, 1},
      {"", "abc", 1, 1, 0},
      {"a", "abc", 4, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    RWCRegexp re(c.pattern);
    ASSERT_EQ(re.status(), RWCRegexp::Status::kOk);
    std::optional<RWCRegexp::Match> m = re.search(RWCString(c.text), c.start);
    if (c.position < 0) {
      EXPECT_FALSE(m.has_value());
      EXPECT_EQ(re.index(c.text, nullptr, c.start), RWCString::kNpos);
      continue;
    }
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->position, static_cast<size_t>(c.position));
    EXPECT_EQ(m->length, c.length);
    size_t length = 99;
    EXPECT_EQ(re.index(c.text, &length, c.start), static_cast<size_t>(c.position));
    EXPECT_EQ(length, c.length);
  }
}

TEST(RWCRegexpTest, MatchesEmbeddedNulsAndRefusesMalformedPatterns) {
  RWCRegexp re("<[^>]*>");
  std::optional<RWCRegexp::Match> m = re.search(std::string_view("\0<\0>", 4));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->position, 1u);
  EXPECT_EQ(m->length, 3u);
  for (const char* bad : {"[abc", "[", "ab\\", "[^"}) {
    SCOPED_TRACE(bad);
    RWCRegexp r(bad);
    EXPECT_NE(r.status(), RWCRegexp::Status::kOk);
    EXPECT_FALSE(r.search(RWCString("[abc ab\\")).has_value());
  }
}

// Several repetitions that overlap could be tried in every split of a long run; a search
// must still end quickly and find what the rule says.
TEST(RWCRegexpTest, StackedRepetitionsStayFast) {
  const std::string run(200, 'a');
  const RWCRegexp re("a*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(re.search(std::string_view(run)).has_value());
  const std::string hit = run + "b";
  std::optional<RWCRegexp::Match> m = re.search(std::string_view(hit));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->position, 0u);
  EXPECT_EQ(m->length, hit.size());

  const RWCRegexp anchored("^x?a*a?a*a*c$");
  EXPECT_FALSE(anchored.search(std::string_view("x" + run + "cc")).has_value());
  EXPECT_TRUE(anchored.search(std::string_view("x" + run + "c")).has_value());
}

// Every match in random texts, walked from each match's end as the program walks a page, is
// the one std::regex finds (leftmost, greedy). The patterns cover each way a repetition scans
// its run (any byte, one byte, all but one or two, a look-up) and gives bytes back (to a
// single next byte, to a next set, past an optional item, nested), and the alphabets repeat
// letters so that runs cross several words.
TEST(RWCRegexpTest, EveryMatchInRandomTextsIsStdRegexs) {
  struct Case {
    const char* ours;
    const char* ecma;
    const char* alphabet;
  };

  const Case cases[] = {
      {"{\\?[^{}]*}", "\\{\\?[^{}]*\\}", "{{}??aaaaaaaa"},
      {"<[^>]*>", "<[^>]*>", "<>/aaaaa"},
      {"&[^&]*;", "&[^&]*;", "&;;aaaaaaa"},
      {"#+", "#+", "##a"},
      {"a[^bc]*a", "a[^bc]*a", "abcdddddd"},
      {"a[^bc]*c", "a[^bc]*c", "abcdddddd"},
      {"x.*y", "x.*y", "xyzzzzz"},
      {"[ab]*b", "[ab]*b", "abc"},
      {"[a-c]+[bc]c", "[a-c]+[bc]c", "abcd"},
      {"a+[ab]?b", "a+[ab]?b", "abc"},
      {"a*a*b", "a*a*b", "aaab"},
      {"[ab]+a[ab]*b", "[ab]+a[ab]*b", "abbc"},
      {"^a[^z]b?c*$", "^a[^z]b?c*$", "abcz"},
  };
  std::mt19937 random(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    const RWCRegexp ours(c.ours);
    ASSERT_EQ(ours.status(), RWCRegexp::Status::kOk);
    const std::regex ecma(c.ecma);
    const std::string alphabet = c.alphabet;
    for (int round = 0; round < 300; ++round) {
      std::string text(random() % 90, ' ');
      for (char& ch : text) {
        ch = alphabet[random() % alphabet.size()];
      }
      SCOPED_TRACE(text);
      size_t start = 0;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), ecma);
           it != std::sregex_iterator(); ++it) {
        const std::optional<RWCRegexp::Match> m = ours.search(std::string_view(text), start);
        ASSERT_TRUE(m.has_value()) << "from " << start;
        ASSERT_EQ(m->position, static_cast<size_t>(it->position())) << "from " << start;
        ASSERT_EQ(m->length, static_cast<size_t>(it->length())) << "from " << start;
        start = m->position + m->length;
      }
      EXPECT_FALSE(ours.search(std::string_view(text), start).has_value()) << "from " << start;
    }
  }
}

}  // namespace
}  // namespace corvia
