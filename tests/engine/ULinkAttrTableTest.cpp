/*
 * Checks the table that maps a tag:attribute pair to a kind of link, first with its built-in rows
 * and then with rows loaded from a stream. Each loaded case writes its text to a memory stream and
 * loads that into a new table, then compares kindOf and hasTag with the lists in the case. Loading
 * replaces the built-in rows instead of adding to them. The two queries are checked apart, since a
 * tag can be known while its pair still gives kNotALink.
 */
#include "engine/ULinkAttrTable.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ULink.h"
#include "foundation/XMemoryStream.h"

namespace corvia {
namespace {

using namespace std::string_literals;

struct Lookup {
  const char* pair;
  int32_t kind;
};

// The pair goes into the failure text because all look-ups share one source line.
void expectKinds(const ULinkAttrTable& table, const std::vector<Lookup>& lookups) {
  for (const Lookup& l : lookups) {
    EXPECT_EQ(table.kindOf(l.pair), l.kind) << l.pair;
  }
}

TEST(ULinkAttrTableTest, BuiltInRows) {
  ULinkAttrTable table;
  EXPECT_EQ(table.rowCount(), 5U);
  expectKinds(table, {{"a:href", ULink::kLink},
                      {"area:href", ULink::kLink},
                      {"img:src", ULink::kInline},
                      {"body:background", ULink::kInline},
                      {"img:usemap", ULink::kSibling},
                      {"A:HREF", ULink::kNotALink},
                      {"frame:src", ULink::kNotALink}});
  // The five rows hold only four tags, since img appears in two of them.
  for (const char* tag : {"a", "area", "img", "body"}) {
    EXPECT_TRUE(table.hasTag(tag)) << tag;
  }
  EXPECT_FALSE(table.hasTag("frame"));
  EXPECT_FALSE(table.hasTag("A"));
}

TEST(ULinkAttrTableTest, KindNamesAreExact) {
  EXPECT_EQ(ULinkAttrTable::kindByName("inline"), ULink::kInline);
  EXPECT_EQ(ULinkAttrTable::kindByName("link"), ULink::kLink);
  EXPECT_EQ(ULinkAttrTable::kindByName("sibling"), ULink::kSibling);
  EXPECT_EQ(ULinkAttrTable::kindByName("special"), ULink::kSpecial);
  // An unknown name gives the same value as a pair that has no row, so callers cannot tell the two
  // apart.
  EXPECT_EQ(ULinkAttrTable::kindByName("Link"), ULink::kNotALink);
  EXPECT_EQ(ULinkAttrTable::kindByName(""), ULink::kNotALink);
}

TEST(ULinkAttrTableTest, LoadedFilesReplaceTheRows) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<Lookup> kinds;
    std::vector<const char*> tags;
    std::vector<const char*> noTags;
  };

  // The NUL case needs the s suffix: a plain literal turned into a std::string would stop at the
  // NUL, and the bytes after it would never reach the table. The cut leaves frame:src with the
  // unknown kind name "sib", so frame still counts as a tag, while the a:href row is not read.
  const std::vector<Case> cases = {
      {"only inline images: anchors are gone",
       "img:src\tinline\n",
       {{"img:src", ULink::kInline}, {"a:href", ULink::kNotALink}},
       {"img"},
       {"a", "body"}},
      {"rows in capitals never match lower-case look-ups",
       "A:HREF\tlink\r\n",
       {{"a:href", ULink::kNotALink}, {"A:HREF", ULink::kLink}},
       {"A"},
       {"a"}},
      {"a capital kind name and a row without TAB give kind 0, the tag counts",
       "a:href\tLink\nframe:src\n",
       {{"a:href", ULink::kNotALink}, {"frame:src", ULink::kNotALink}},
       {"a", "frame"},
       {}},
      {"the later row wins; fields past the second are ignored",
       "a:href\tlink\textra\na:href\tsibling\tmore\n",
       {{"a:href", ULink::kSibling}},
       {"a"},
       {}},
      {"empty lines, CRLF and an unknown kind name",
       "\r\n\r\nframe:src\tsibling\r\n\r\nmeta:content\tspooky\r\nbase:href\tspecial",
       {{"frame:src", ULink::kSibling},
        {"meta:content", ULink::kNotALink},
        {"base:href", ULink::kSpecial}},
       {"frame", "meta", "base"},
       {}},
      {"a row without ':' is refused",
       "img\tinline\nimg:src\tinline\n",
       {{"img", ULink::kNotALink}, {"img:src", ULink::kInline}},
       {"img"},
       {}},
      {"a NUL byte ends the file",
       "img:src\tinline\nframe:src\tsib\0ling\na:href\tlink\n"s,
       {{"img:src", ULink::kInline}, {"a:href", ULink::kNotALink}},
       {"img", "frame"},
       {"a"}},
      {"an empty file leaves no rows", "", {{"a:href", ULink::kNotALink}}, {}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMemoryStream file;
    file.write(RWCString(c.file));
    // The table is read from the stream's current position, so the stream goes back to its start
    // after the write.
    file.rewind();
    ULinkAttrTable table;
    table.load(file);
    expectKinds(table, c.kinds);
    for (const char* tag : c.tags) {
      EXPECT_TRUE(table.hasTag(tag)) << tag;
    }
    for (const char* tag : c.noTags) {
      EXPECT_FALSE(table.hasTag(tag)) << tag;
    }
  }
}

}  // namespace
}  // namespace corvia
