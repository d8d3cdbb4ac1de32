/*
 * Checks how XStringList is filled from text, searched, changed and indexed. split() replaces the
 * whole list with the comma-separated parts of a text, while addLines() continues the list, so its
 * result depends on the entries already there. Expected contents are compared through a copy made
 * by entriesOf() or through join().
 */
#include "foundation/XStringList.h"

#include <gtest/gtest.h>

#include "classlib/RWExceptions.h"

namespace corvia {
namespace {

using Entries = std::vector<RWCString>;

Entries entriesOf(const XStringList& list) {
  return Entries(list.begin(), list.end());
}

TEST(XStringListTest, Split) {
  struct Case {
    const char* text;
    Entries entries;
  };

  // A blank before an entry is dropped if a comma follows that entry, but the last one keeps it:
  // "a, b,,c" gives "b", "a, b" gives " b".
  const Case cases[] = {
      {"a, b,,c", {"a", "b", "c"}}, {"a, b", {"a", " b"}}, {"a,", {"a", ""}}, {"", {""}},
      {"  x  ,y", {"x  ", "y"}},    {" , ,z", {"z"}},      {",,", {""}},      {"one", {"one"}},
  };
  // One list serves all cases and starts with "stale", so a split that kept old entries would
  // fail.
  XStringList list;
  list.insert("stale");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    list.split(c.text);
    EXPECT_EQ(entriesOf(list), c.entries);
  }
}

TEST(XStringListTest, AddLines) {
  struct Case {
    const char* name;
    Entries before;
    RWCString text;
    Entries after;
  };

  // Text up to the first line end extends the last entry, so "c\nd" after "b" gives "bc" and "d".
  // A run of line ends counts as one, and one at the end opens an empty entry.
  const Case cases[] = {
      {"empty list", {}, "x\r\n\r\ny\r\n", {"x", "y", ""}},
      {"glued onto the last entry", {"a", "b"}, "c\nd", {"a", "bc", "d"}},
      {"no line end glues all", {"a"}, "bc", {"abc"}},
      {"no line end, empty list", {}, "bc", {"bc"}},
      {"leading line end", {"a"}, "\r\nz", {"a", "z"}},
      {"lone CR and LF runs", {}, "p\rq\n\n\rr", {"p", "q", "r"}},
      {"empty text, empty list", {}, "", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XStringList list;
    for (const RWCString& e : c.before) {
      list.insert(e);
    }
    list.addLines(c.text);
    EXPECT_EQ(entriesOf(list), c.after);
  }
}

TEST(XStringListTest, JoinFindAndExactOperations) {
  XStringList list;
  EXPECT_EQ(list.join(), "");
  EXPECT_EQ(list.find("a"), -1);
  list.insert("a");
  list.insert("B");
  list.insert("a");
  EXPECT_EQ(list.join(), "a,B,a");
  // find() ignores case, index() does not.
  EXPECT_EQ(list.find("b"), 1);
  EXPECT_EQ(list.index("b"), -1);
  EXPECT_EQ(list.index("B"), 1);
  EXPECT_EQ(list.occurrencesOf("a"), 2);
  EXPECT_TRUE(list.remove("a"));
  EXPECT_EQ(list.join(), "B,a");
  list.insert("a");
  EXPECT_EQ(list.removeAll("a"), 2);
  EXPECT_FALSE(list.remove("a"));
  EXPECT_EQ(list.entries(), 1);
  list.clear();
  EXPECT_TRUE(list.isEmpty());
}

TEST(XStringListTest, IndexOutOfRangeRaisesTheBoundsError) {
  XStringList list;
  try {
    (void)list.at(0);
    FAIL() << "no bounds error";
  } catch (const RWBoundsErr& e) {
    // The limit is the entry count minus one in unsigned 32 bits, so an empty list shows 0 - 1 as
    // 4294967295; index -1 is printed the same way below.
    EXPECT_STREQ(e.why(), "[INDEX] Index (0) out of range [0->4294967295]");
  }
  list.insert("x");
  EXPECT_EQ(list[0], "x");
  try {
    (void)list.at(-1);
    FAIL() << "no bounds error";
  } catch (const RWBoundsErr& e) {
    EXPECT_STREQ(e.why(), "[INDEX] Index (4294967295) out of range [0->0]");
  }
  EXPECT_THROW((void)list.at(1), RWBoundsErr);
}

}  // namespace
}  // namespace corvia
