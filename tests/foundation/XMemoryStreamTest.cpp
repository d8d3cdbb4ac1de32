#include "foundation/XMemoryStream.h"

#include <string>

#include <gtest/gtest.h>

namespace corvia {
namespace {

using namespace std::string_literals;

TEST(XMemoryStreamTest, GrowsInSteps) {
  XMemoryStream m;
  EXPECT_EQ(m.capacity(), 0);
  m.write(RWCString('a', 1500));
  EXPECT_EQ(m.capacity(), 2048);
  m.write(RWCString('b', 600));
  EXPECT_EQ(m.capacity(), 3072);
  EXPECT_EQ(m.size(), 2100);
  EXPECT_EQ(m.write("x", 0), 0);
  EXPECT_EQ(m.size(), 2100);
}

TEST(XMemoryStreamTest, SeeksRefuseNegativePositionsAndGapsReadAsZero) {
  XMemoryStream m;
  m.write(RWCString("abc"));
  EXPECT_EQ(m.seek(-1), 3);
  EXPECT_EQ(m.position(), 3);
  EXPECT_EQ(m.seek(6), 6);
  EXPECT_TRUE(m.atEnd());
  char c = 0;
  EXPECT_EQ(m.readRaw(&c, 1), 0) << "nothing to read past the end";
  m.write(RWCString("z"));
  EXPECT_EQ(m.size(), 7);
  m.rewind();
  RWCString s;
  m.readString(s, 10);
  EXPECT_EQ(s, RWCString("abc\0\0\0z", 7));
}

TEST(XMemoryStreamTest, SearchWithOneDelimiterPassesNuls) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* delimiters;
    std::string taken;
    int result;
  };

  const Case cases[] = {
      {"no delimiter", "ab", ";", "ab", 0},
      {"one delimiter passes nul", "a\0b;c"s, ";", "a\0b"s, ';'},
      {"several stop at nul", "a\0b;c"s, ";,", "a", 0},
      {"several, first found", "ab,c;", ";,", "ab", ','},
      {"delimiter at the start", ";x", ";", "", ';'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMemoryStream m;
    m.write(RWCString(c.bytes));
    m.rewind();
    RWCString s("old");
    EXPECT_EQ(m.readUntil(s, c.delimiters), c.result);
    EXPECT_EQ(s.str(), c.taken);
    EXPECT_EQ(m.position(), static_cast<int32_t>(c.taken.size())) << "stands on the stop";
  }
  XMemoryStream m;
  m.write(RWCString("ab"));
  m.rewind();
  RWCString s;
  EXPECT_EQ(m.readUntil(s, ";"), 0);
  EXPECT_EQ(m.readUntil(s, ";", true), -1);
  EXPECT_EQ(s, "ab") << "nothing changes at the end";
}

}  // namespace
}  // namespace corvia
