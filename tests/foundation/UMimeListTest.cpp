/*
 * Checks that a UMimeList keeps only distinct, trimmed entries containing a slash, and that
 * matching honours wildcards and ignores case. The list is also driven through a reference to its
 * base XStringList, because split and insert have to apply the same filter there.
 */
#include "foundation/UMimeList.h"

#include <gtest/gtest.h>

namespace corvia {
namespace {

using Entries = std::vector<RWCString>;

Entries entriesOf(const XStringList& list) {
  return Entries(list.begin(), list.end());
}

TEST(UMimeListTest, AddFiltersAndTrims) {
  struct Case {
    const char* text;
    Entries entries;
  };

  // In the first row plain has no slash and the second text/html is a repeat, so four items leave
  // two entries.
  const Case cases[] = {
      {"text/html,image/gif,text/html,plain", {"text/html", "image/gif"}},
      {"text/html, image/gif", {"text/html", "image/gif"}},
      {"text/* ,\timage/*\t", {"text/*", "image/*"}},
      {",,", {}},
      {"plain", {}},
      {"  text/plain ", {"text/plain"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    UMimeList list;
    list.add(c.text);
    EXPECT_EQ(entriesOf(list), c.entries);
  }
}

TEST(UMimeListTest, SplitAndInsertGoThroughAdd) {
  UMimeList list;
  XStringList& base = list;
  base.split("text/html, x, image/*,text/html");
  EXPECT_EQ(entriesOf(list), (Entries{"text/html", "image/*"}));
  base.insert("a/b,c/d");
  EXPECT_EQ(entriesOf(list), (Entries{"text/html", "image/*", "a/b", "c/d"}));
  base.addLines("e/f\r\nnoslash");
  // The first line is glued onto "c/d" (no filtering, as for any list); the second is refused.
  EXPECT_EQ(entriesOf(list), (Entries{"text/html", "image/*", "a/b", "c/de/f"}));
}

TEST(UMimeListTest, Matches) {
  UMimeList empty;
  EXPECT_TRUE(empty.matches("anything/at-all"));
  EXPECT_TRUE(empty.matches(""));
  UMimeList list;
  list.add("text/*, image/gif");
  EXPECT_TRUE(list.matches("Text/HTML"));
  EXPECT_TRUE(list.matches("image/gif"));
  EXPECT_FALSE(list.matches("image/png"));
  EXPECT_FALSE(list.matches("application/octet-stream"));
}

}  // namespace
}  // namespace corvia
