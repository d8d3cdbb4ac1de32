#include "foundation/XFileStream.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "classlib/RWExceptions.h"
#include "foundation/XMemoryStream.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

std::string contentOf(const std::string& name) {
  XFileStream f;
  if (!f.open(name, XFileStream::kRead)) {
    return "<missing>";
  }
  RWCString s;
  f.readString(s, 1 << 20);
  return s.str();
}

TEST(XFileStreamTest, ModesOpenCreateTruncateAndAppend) {
  test::TempDir dir;
  const std::string name = dir.path() + "/f.txt";
  XFileStream f;
  EXPECT_FALSE(f.open(name, XFileStream::kRead)) << "read does not create";
  EXPECT_FALSE(f.isOpen());

  ASSERT_TRUE(f.open(name, XFileStream::kWrite | XFileStream::kKeep));
  f.writeString("one");
  f.rewind();
  f.writeString("two");
  EXPECT_EQ(f.position(), 6) << "appends land at the end";
  f.rewind();
  RWCString s;
  f.readString(s, 10);
  EXPECT_EQ(s, "onetwo") << "append mode also reads";
  f.close();
  EXPECT_EQ(contentOf(name), "onetwo");

  ASSERT_TRUE(f.open(name, XFileStream::kWrite | XFileStream::kUpdate));
  EXPECT_EQ(f.size(), 0) << "write empties the file";
  f.writeString("x");
  f.close();
  ASSERT_TRUE(f.open(name, XFileStream::kWrite));
  EXPECT_EQ(f.size(), 0);
  f.close();

  for (int32_t bad : {0, 16, 32, 2 | 8, 4 | 8, 2 | 4}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(f.open(name, bad));
  }
  EXPECT_TRUE(XFileStream::exists(name));
  EXPECT_FALSE(XFileStream::exists(name + ".no"));
}

TEST(XFileStreamTest, ClosedStreamReadsAndWritesNothing) {
  XFileStream f;
  char c = 0;
  EXPECT_EQ(f.readRaw(&c, 1), 0);
  EXPECT_EQ(f.write("x", 1), 0);
  EXPECT_EQ(f.size(), 0);
  EXPECT_TRUE(f.atEnd());
}

TEST(XFileStreamTest, ModificationTimeCountsFrom1901) {
  test::TempDir dir;
  const std::string name = dir.path() + "/m.txt";
  EXPECT_EQ(XFileStream::modificationTime(name).seconds(), 0u) << "missing file";
  {
    XFileStream f;
    ASSERT_TRUE(f.open(name, XFileStream::kWrite));
  }
  using namespace std::chrono;
  std::filesystem::last_write_time(name, file_clock::from_sys(sys_seconds(seconds(1000000000))));
  EXPECT_EQ(XFileStream::modificationTime(name).seconds(), 1000000000u + 2177452800u);
}

// A stream saved as a block and restored into a memory stream.
TEST(XFileStreamTest, BlocksRoundTripWithExactHeader) {
  test::TempDir dir;
  const std::string name = dir.path() + "/b.dat";

  struct Case {
    const char* name;
    int32_t size;
    std::string header;
  };

  const Case cases[] = {
      {"empty", 0, std::string("\0\0\0\0", 4)},
      {"small", 5, std::string("\x05\0\0\0", 4)},
      {"several pieces", 3000, std::string("\xB8\x0B\0\0", 4)},
      {"largest", kMaxBlockSize, std::string("\xE0\x7F\0\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMemoryStream m;
    std::string content;
    for (int32_t i = 0; i < c.size; ++i) {
      content += static_cast<char>(i * 7);
    }
    m.write(RWCString(content));
    m.seek(c.size / 2);
    EXPECT_EQ(m.storedSize(), c.size + 4);
    {
      RWFile out(name, "wb");
      ASSERT_TRUE(out.Write("pre", 3));
      m.saveOn(out);
      EXPECT_EQ(m.position(), c.size / 2) << "the position is kept";
    }
    EXPECT_EQ(contentOf(name), "pre" + c.header + content);

    RWFile in(name, "rb");
    ASSERT_TRUE(in.SeekTo(3));
    XMemoryStream back;
    back.copyBlockFrom(in);
    back.rewind();
    RWCString s;
    back.readString(s, 1 << 20);
    EXPECT_EQ(s.str(), content);
  }
}

TEST(XFileStreamTest, BlocksRefuseOversizeAndDamage) {
  test::TempDir dir;
  const std::string name = dir.path() + "/b.dat";
  XMemoryStream big;
  big.write(RWCString('a', kMaxBlockSize + 1));
  {
    RWFile out(name, "wb");
    try {
      big.saveOn(out);
      ADD_FAILURE() << "no error";
    } catch (const RWFileErr& e) {
      EXPECT_STREQ(e.why(), "[READERR] Read error");
    }
    EXPECT_EQ(out.size(), 0) << "nothing written";
  }

  struct Case {
    const char* name;
    std::string bytes;
    int32_t kept;  // bytes written before the error
  };

  const Case cases[] = {
      {"empty file", "", 0},
      {"short length", std::string("\x05\0", 2), 0},
      {"length over the limit", std::string("\xE1\x7F\0\0", 4) + std::string(32737, 'a'), 0},
      {"huge length", std::string("\xFF\xFF\xFF\xFF", 4), 0},
      {"truncated content", std::string("\x00\x08\0\0", 4) + std::string(1500, 'a'), 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      RWFile out(name, "wb");
      ASSERT_TRUE(out.Write(c.bytes.data(), c.bytes.size()));
    }
    RWFile in(name, "rb");
    XMemoryStream m;
    try {
      m.copyBlockFrom(in);
      ADD_FAILURE() << "no error";
    } catch (const RWFileErr& e) {
      EXPECT_STREQ(e.why(), "[READERR] Read error");
    }
    EXPECT_EQ(m.size(), c.kept);
  }
}

TEST(XFileStreamTest, BlockWriteFailureRaises) {
  RWFile full("/dev/full", "wb");
  ASSERT_TRUE(full.isValid());
  XMemoryStream m;
  m.write(RWCString("content"));
  try {
    m.saveOn(full);
    ADD_FAILURE() << "no error";
  } catch (const RWFileErr& e) {
    EXPECT_STREQ(e.why(), "[WRITEERR] Write error");
    EXPECT_EQ(e.errorType(), RWFileErr::ErrorType::kWriteErr);
  }
  EXPECT_EQ(m.position(), 7);

  XFileStream stream;
  ASSERT_TRUE(stream.open("/dev/full", XFileStream::kWrite));
  EXPECT_EQ(stream.writeString("x"), 0);
}

}  // namespace
}  // namespace corvia
