/*
 * Tests the reading of name=value text into pairs, the writing of pairs back to text, and lookups
 * by name. Some tests parse fixed texts with several separator sets; others change the pairs,
 * which makes the list build its text anew, and parse that text again to see that the pairs
 * survive. Writing is not fully reversible: double quotes in a value become single ones and words
 * without an assignment are dropped, and the expectations allow for both.
 */
#include "foundation/XAttrList.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CCELL.h"

namespace corvia {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// get returns false for the first index past the end, which ends the loop. Order and repeated
// names are kept, so a comparison sees both.
Pairs pairsOf(const XAttrList& list) {
  Pairs out;
  RWCString name;
  RWCString value;
  for (int32_t i = 0; list.get(i, name, value); ++i) {
    out.emplace_back(name.str(), value.str());
  }
  return out;
}

TEST(XAttrListTest, ParsesTheTextForms) {
  struct Case {
    const char* name;
    const char* text;
    const char* separators;
    Pairs pairs;
  };

  // A word is a name when an unquoted equals sign follows it, even across blanks. In a=1 b= c=3
  // the word c is therefore not the value of b, which stays empty, and in a=1=2 the 1 is both the
  // value of a and the name of the next pair. A quoted equals sign is plain text, so the second
  // one in its row is a word without a pair.
  const Case cases[] = {
      {"quoted two words",
       "a=1 b=\"two words\" c=x",
       " \r\n",
       {{"a", "1"}, {"b", "two words"}, {"c", "x"}}},
      {"empty before a pair", "a=1 b= c=3", " \r\n", {{"a", "1"}, {"b", ""}, {"c", "3"}}},
      {"empty at the end", "a=1 b=", " \r\n", {{"a", "1"}, {"b", ""}}},
      {"empty at the end, blanks", "a=1 b=  \r\n", " \r\n", {{"a", "1"}, {"b", ""}}},
      {"value after blanks", "a=  1", " \r\n", {{"a", "1"}}},
      {"blank before the assignment", "a =1 b = 2", " \r\n", {{"a", "1"}, {"b", "2"}}},
      {"unterminated quote", "a=\"x y", " \r\n", {{"a", "x y"}}},
      {"chained", "a=1=2", " \r\n", {{"a", "1"}, {"1", "2"}}},
      {"quoted equals is text", "a=\"=\" \"=\" b=2", " \r\n", {{"a", "="}, {"b", "2"}}},
      {"quoted name", "\"n m\"=v", " \r\n", {{"n m", "v"}}},
      {"flags are no pairs", "flag a=1 other", " \r\n", {{"a", "1"}}},
      {"query", "pc_cmd=show&id=12&empty=", "&", {{"pc_cmd", "show"}, {"id", "12"}, {"empty", ""}}},
      {"cookie", "ID=abc; path=/; secure", " \t\r\n;", {{"ID", "abc"}, {"path", "/"}}},
      {"empty", "", " \r\n", {}},
      {"only separators", " \r\n ", " \r\n", {}},
      {"assignment alone", "=", " \r\n", {{"", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XAttrList list(c.text, c.separators);
    EXPECT_EQ(pairsOf(list), c.pairs);
    EXPECT_EQ(list.count(), static_cast<int32_t>(c.pairs.size()));
    EXPECT_EQ(list.text(), c.text) << "the text stays as passed";
  }
}

TEST(XAttrListTest, NulInsideATextIsKept) {
  // The explicit length of 9 is needed, as a plain literal would end at the NUL after a=x.
  XAttrList list(RWCString("a=x\0y b=2", 9));
  RWCString v;
  ASSERT_TRUE(list.findValue("a", v));
  EXPECT_EQ(v, RWCString("x\0y", 3));
}

TEST(XAttrListTest, ChangedPairsRebuildTheText) {
  XAttrList list("a=1   b=\"two words\"\r\nc=x");
  // Changing a pair gives up the passed text: the run of blanks and the line break come back as
  // single separators. Values that need quotes get them, as for the blank in two words or the
  // equals sign in p=q.
  list.set(0, "a", "9");
  EXPECT_EQ(list.text(), "a=9 b=\"two words\" c=x");
  list.append("d", "p=q");
  list.append("e", "");
  EXPECT_EQ(list.text("&"), "a=9&b=\"two words\"&c=x&d=\"p=q\"&e=");
  list.append("f", "say \"hi\"");
  list.append("g", "\"x\"");
  EXPECT_EQ(list.text(), "a=9 b=\"two words\" c=x d=\"p=q\" e= f=\"say 'hi'\" g=\"'x'\"")
      << "a leading single quote is quoted, or an HTML tag reader would read past the tag";
  XAttrList back(list.text());
  EXPECT_EQ(pairsOf(back), (Pairs{{"a", "9"},
                                  {"b", "two words"},
                                  {"c", "x"},
                                  {"d", "p=q"},
                                  {"e", ""},
                                  {"f", "say 'hi'"},
                                  {"g", "'x'"}}));
  EXPECT_EQ(XAttrList().text(), "");
}

TEST(XAttrListTest, TextReadsBackIntoTheSamePairs) {
  const char* separatorSets[] = {" \r\n\t", "&", "; \t\n\r", " \t\r\n;"};
  // Each entry has to be one of the characters in the separator set at the same index, or the
  // written text could not be parsed back with that set.
  const char* pairSeparators[] = {" ", "&", ";", " "};
  // The fixed seed and the plain modulo repeat the same cases in every run; the output of
  // std::mt19937 is set by the standard, unlike that of the library's distributions.
  std::mt19937 rng(4);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int set = 0; set < 4; ++set) {
    SCOPED_TRACE(separatorSets[set]);
    for (int round = 0; round < 200; ++round) {
      Pairs pairs;
      XAttrList list("", separatorSets[set]);
      // The loop bounds give 1 to 6 pairs, names of 1 to 6 characters and values of 0 to 7, so
      // empty values can occur but empty names cannot.
      for (int k = pick(6); k >= 0; --k) {
        std::string name;
        for (int i = pick(6); i >= 0; --i) {
          name += "abcdefghijklmnopqrstuvwxyz_"[pick(27)];
        }
        std::string value;
        for (int i = pick(8); i > 0; --i) {
          // A blank plus 0 to 94 covers the printable ASCII characters, 32 to 126. A double quote
          // would come back as a single one and break the comparison, so a tab takes its place.
          char c = static_cast<char>(' ' + pick(95));
          if (c == '"') {
            c = '\t';
          }
          value += c;
        }
        pairs.emplace_back(name, value);
        list.append(name, value);
      }
      const RWCString text = list.text(pairSeparators[set]);
      SCOPED_TRACE(text.str());
      EXPECT_EQ(pairsOf(XAttrList(text, separatorSets[set])), pairs);
    }
  }
}

TEST(XAttrListTest, AQuoteInAValueLeavesTheOtherPairsIntact) {
  XAttrList list("", " \r\n\t");
  // Written out unchanged, the inner quote would end the value early, and maxk=0 would be read as
  // a pair ahead of the real maxk=500. findValue would then return 0, since the first pair wins.
  list.append("error", "Failed to cache http://x/\" maxk=0 \".");
  list.append("maxk", "500");
  const RWCString text = list.text(" ");
  XAttrList back(text, " \r\n\t");
  RWCString v;
  ASSERT_TRUE(back.findValue("maxk", v));
  EXPECT_EQ(v, "500");
  EXPECT_EQ(back.count(), 2);
}

TEST(XAttrListTest, FindValueMatchesWholeNamesOutsideQuotes) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    bool found;
    const char* value;
    bool flag = false;  // present as a flag only
  };

  const Case cases[] = {
      {"ignores case, keeps value case", "NAME=MixedCase", "name", true, "MixedCase"},
      {"upper-case key", "name=x", "NAME", true, "x"},
      {"flag", "flag a=1", "flag", true, "", true},
      {"missing", "flag a=1", "missing", false, ""},
      {"prefix of a longer name", "portal=5", "port", false, ""},
      {"prefix, then the name", "portal=5 port=6", "port", true, "6"},
      {"inside a quoted value", "t=\"x port=80\" port=8080", "port", true, "8080"},
      {"only inside a quoted value", "t=\"x port=80\"", "port", false, ""},
      {"value word is no flag", "a=port", "port", false, ""},
      {"first pair wins", "a=1 a=2", "a", true, "1"},
      {"pair before flag", "a a=2", "a", true, "2"},
      {"empty value", "b= c=3", "b", true, ""},
      {"suffix of a longer name", "export=1", "port", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XAttrList list(c.text);
    // The old content shows that a failed lookup clears the value instead of leaving it.
    RWCString v("old");
    EXPECT_EQ(list.findValue(c.key, v), c.found);
    EXPECT_EQ(v, c.value);

    // The same answers once the pairs changed (flags do not survive a rebuild).
    list.append("zz_added", "1");
    v = "old";
    // In the row "flag a=1" the flag is found at first, with an empty value; after the append only
    // a and zz_added are left, so the same lookup fails.
    EXPECT_EQ(list.findValue(c.key, v), c.found && !c.flag);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(XAttrList(list.text()).findValue(c.key, v), c.found && !c.flag);
    EXPECT_EQ(v, c.value);
  }
}

TEST(XAttrListTest, CellsTravelAsText) {
  XAttrList list;
  CCELL n;
  n.setLong(42);
  list.appendCell("maxk", n);
  CCELL b;
  b.setBool(1);
  list.appendCell("secure", b);
  EXPECT_EQ(list.text(), "maxk=42 secure=yes");

  CCELL out;
  out.setLong(7);
  EXPECT_FALSE(list.findCell("missing", out));
  EXPECT_EQ(out.tag(), CCELL::Type::kLong) << "left as it was";
  // The list holds text, so the long 42 comes back tagged as a string and replaces the long 7 in
  // out, tag included.
  EXPECT_TRUE(list.findCell("MAXK", out));
  EXPECT_EQ(out.tag(), CCELL::Type::kString);
  EXPECT_EQ(out.asString(), "42");
}

}  // namespace
}  // namespace corvia
