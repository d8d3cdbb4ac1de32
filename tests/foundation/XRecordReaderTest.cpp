/*
 * Feeds byte strings to XRecordReader and compares the rows and cells it hands out with the
 * expected ones. The bytes go into an XMemoryStream, which is rewound before reading, and reach
 * the reader directly or through an XBufferedReader. A record is fetched with next() before its
 * fields are asked for by index, and next() must stay false once the records have ended.
 */
#include "foundation/XRecordReader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CCELL.h"
#include "foundation/XBufferedReader.h"
#include "foundation/XMemoryStream.h"

namespace corvia {
namespace {

using namespace std::string_literals;
using Rows = std::vector<std::vector<std::string>>;

// Reads every record with two fields, straight from memory and through windows.
Rows readRows(const std::string& bytes, int32_t window) {
  XMemoryStream m;
  m.write(RWCString(bytes));
  m.rewind();
  // The wrapper is built even for window 0, where it gets a size of 1 and source refers to m
  // instead.
  XBufferedReader buffered(m, window > 0 ? window : 1);
  XInStream& source = window > 0 ? static_cast<XInStream&>(buffered) : m;
  XRecordReader reader(source, "\t");
  Rows rows;
  while (reader.next() && rows.size() < 50) {
    RWCString a;
    RWCString b;
    EXPECT_TRUE(reader.field(0, a));
    EXPECT_TRUE(reader.field(1, b));
    rows.push_back({a.str(), b.str()});
  }
  EXPECT_FALSE(reader.next()) << "false again";
  return rows;
}

TEST(XRecordReaderTest, ReadsDelimitedRows) {
  struct Case {
    const char* name;
    std::string bytes;
    Rows rows;
  };

  const Case cases[] = {
      {"two rows, empty line between", "a\t1\r\n\r\nb\t2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"empty lines first", "\n\r\n\ra\t1\n", {{"a", "1"}}},
      {"one field", "a\nb\t2", {{"a", ""}, {"b", "2"}}},
      {"more fields than read", "a\tb\tc\nd\te", {{"a", "b"}, {"d", "e"}}},
      {"last row without an end", "a\t1\nb\t2", {{"a", "1"}, {"b", "2"}}},
      {"empty fields", "\t\n\tx", {{"", ""}, {"", "x"}}},
      {"empty", "", {}},
      {"only line ends", "\r\n\n", {}},
      {"nul inside a row ends it", "a\t1\0z\nb\t2\n"s, {{"a", "1"}}},
      {"nul at a row start", "a\t1\n\0b\t2\n"s, {{"a", "1"}}},
      {"nul first", "\0a\t1"s, {}},
  };
  // Windows of 1 to 3 bytes put buffer edges inside "\r\n" and between a field and its tab; 2048
  // holds each case whole.
  for (int32_t window : {0, 1, 2, 3, 2048}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " window " + std::to_string(window));
      EXPECT_EQ(readRows(c.bytes, window), c.rows);
    }
  }
}

TEST(XRecordReaderTest, FieldsAsCells) {
  XMemoryStream m;
  m.write(RWCString("href\t3\n"));
  m.rewind();
  XRecordReader reader(m, "\t");
  ASSERT_TRUE(reader.next());
  CCELL a;
  CCELL b;
  CCELL c;
  // The old value 9 shows that asking for a missing field overwrites the cell with an empty string
  // and still returns true.
  c.setLong(9);
  EXPECT_TRUE(reader.field(0, a));
  EXPECT_TRUE(reader.field(1, b));
  EXPECT_TRUE(reader.field(2, c));
  EXPECT_EQ(a.tag(), CCELL::Type::kString);
  EXPECT_EQ(a.asString(), "href");
  EXPECT_EQ(b.asLong(), 3);
  EXPECT_EQ(c.tag(), CCELL::Type::kString);
  EXPECT_EQ(c.asString(), "") << "past the last field";
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace corvia
