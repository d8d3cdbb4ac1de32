/*
 * Reads part of an XMemoryStream through XSubStream, whose positions count from the start of its
 * range. Reads and delimiter searches must both stop at the end of that range, even though the
 * source goes on.
 */
#include "foundation/XSubStream.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"

namespace corvia {
namespace {

class XSubStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { source_.write(RWCString("0123456789abcde;ghij;") + RWCString('z', 79)); }

  XMemoryStream source_;
};

TEST_F(XSubStreamTest, ReadsItsRangeAndEnds) {
  XSubStream sub(source_, 10, 5);
  EXPECT_EQ(sub.size(), 5);
  char buf[20];
  EXPECT_EQ(sub.readRaw(buf, 20), 5);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  EXPECT_TRUE(sub.atEnd());
  EXPECT_EQ(sub.readRaw(buf, 20), 0);
}

TEST_F(XSubStreamTest, SearchIsCutAtTheRange) {
  XSubStream sub(source_, 10, 5);
  RWCString s;
  // 0 means text was read up to the end without a delimiter, -1 that nothing was left.
  EXPECT_EQ(sub.readUntil(s, ";"), 0) << "the delimiter just past the range is not reported";
  EXPECT_EQ(s, "abcde");
  EXPECT_EQ(sub.position(), 5);
  EXPECT_EQ(sub.readUntil(s, ";"), -1);
  EXPECT_TRUE(s.isNull());

  XSubStream wide(source_, 10, 9);
  EXPECT_EQ(wide.readUntil(s, ";"), ';');
  EXPECT_EQ(s, "abcde");
  EXPECT_EQ(wide.position(), 5);
  // readUntil() stops on the delimiter, so without this skip the next search would find the same
  // one at once.
  wide.skip(1);
  EXPECT_EQ(wide.readUntil(s, ";"), 0);
  EXPECT_EQ(s, "ghi");
  EXPECT_EQ(wide.readUntil(s, ";"), -1);
}

}  // namespace
}  // namespace corvia
