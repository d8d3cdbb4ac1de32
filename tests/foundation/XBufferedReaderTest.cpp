/*
 * Checks a reader that takes a stream in windows of a given size. The tests build it over an
 * XMemoryStream, whose position must be set first, because the reader begins where the source
 * stands. Raw reads and searches are then mixed, and the bytes that come out are compared with
 * those written.
 */
#include "foundation/XBufferedReader.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"

namespace corvia {
namespace {

std::string sampleBytes() {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    bytes += static_cast<char>(i % 7 == 0 ? ';' : 'a' + i % 26);
  }
  return bytes;
}

TEST(XBufferedReaderTest, MixedReadsAcrossRefillsGiveTheSourceBytes) {
  const std::string bytes = sampleBytes();
  XMemoryStream source;
  source.write(RWCString(bytes));
  for (int32_t window : {1, 2, 3, 16, 256, 2048, 5000}) {
    SCOPED_TRACE(window);
    source.seek(5);
    XBufferedReader reader(source, window);
    EXPECT_EQ(reader.position(), 5);
    EXPECT_EQ(reader.size(), 3000);
    std::string got = bytes.substr(0, 5);
    const int32_t sizes[] = {1, 700, 3, 9, 129, 1000, 2};
    for (int round = 0; !reader.atEnd(); ++round) {
      char buf[1000];
      const int32_t n = sizes[round % 7];
      if (round % 3 == 2) {
        RWCString s;
        const int r = reader.readUntil(s, ";");
        got += s.str();
        // The search stops in front of the separator and leaves it unread; without the skip the
        // next search would return at once with nothing.
        if (r == ';') {
          reader.skip(1);
          got += ';';
        }
      } else {
        const int32_t k = reader.readRaw(buf, n);
        ASSERT_GT(k, 0);
        got.append(buf, static_cast<size_t>(k));
      }
    }
    EXPECT_EQ(got, bytes);
  }
}

TEST(XBufferedReaderTest, SearchEndsWithMinusOneAfterTakingBytes) {
  XMemoryStream source;
  source.write(RWCString("ab"));
  source.rewind();
  XBufferedReader reader(source, 2048);
  RWCString s;
  EXPECT_EQ(reader.readUntil(s, ";"), -1);
  EXPECT_EQ(s, "ab");
  // With true the text already in s is kept, so a search that takes nothing leaves ab.
  EXPECT_EQ(reader.readUntil(s, ";", true), -1);
  EXPECT_EQ(s, "ab");
}

TEST(XBufferedReaderTest, SourceGrownAfterConstructionIsNotRead) {
  XMemoryStream source;
  source.write(RWCString('a', 100));
  source.rewind();
  // The end is fixed here: of 300 bytes asked for, 100 come back although the source then holds
  // 200.
  XBufferedReader reader(source, 8);
  source.seekToEnd();
  source.write(RWCString('b', 100));
  char buf[300];
  EXPECT_EQ(reader.readRaw(buf, 300), 100);
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.readRaw(buf, 300), 0);
}

TEST(XBufferedReaderTest, EmptySourceAndNegativeSeek) {
  XMemoryStream source;
  XBufferedReader reader(source, 2048);
  char c = 0;
  RWCString s;
  EXPECT_EQ(reader.readRaw(&c, 1), 0);
  EXPECT_EQ(reader.readUntil(s, "\n"), -1);
  EXPECT_FALSE(reader.readLine(s));
  EXPECT_EQ(reader.seek(-3), 0);
}

}  // namespace
}  // namespace corvia
