/*
 * Drives RWFile against real files in a temporary directory. Numbers are written and then read
 * back both as raw bytes and as values, and the open modes are told apart by whether they create,
 * keep or refuse a file. The last test runs random operations on a cached file beside an in-memory
 * string and compares the two after each step, so a stale page or a wrong size shows at the step
 * that caused it.
 */
#include "classlib/RWFile.h"

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace corvia {
namespace {

TEST(RWFileTest, NumbersRoundTripLittleEndian) {
  test::TempDir dir;
  const std::string name = dir.path() + "/n.bin";
  {
    // The inner scope ends the writer's life before the same name is opened for reading.
    RWFile f(name, "wb+");
    ASSERT_TRUE(f.isValid());
    ASSERT_TRUE(f.Write(int32_t{-2}));
    ASSERT_TRUE(f.Write(uint16_t{0x1234}));
    ASSERT_TRUE(f.Write(uint8_t{7}));
  }
  RWFile f(name, "rb");
  ASSERT_TRUE(f.isValid());
  char raw[7];
  ASSERT_TRUE(f.Read(raw, sizeof raw));
  // Four, two and one bytes with no padding make 7. As an int32, -2 is 0xFFFFFFFE, so its low byte
  // FE comes first, and 0x1234 is stored as 34 12.
  EXPECT_EQ(std::string(raw, 7), std::string("\xFE\xFF\xFF\xFF\x34\x12\x07", 7));
  ASSERT_TRUE(f.SeekToBegin());
  int32_t a = 0;
  uint16_t b = 0;
  uint8_t c = 0;
  EXPECT_TRUE(f.Read(a));
  EXPECT_TRUE(f.Read(b));
  EXPECT_TRUE(f.Read(c));
  EXPECT_EQ(a, -2);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, 7);
  EXPECT_FALSE(f.Read(c)) << "reading past the end fails";
}

TEST(RWFileTest, ModesOpenAsExpected) {
  test::TempDir dir;
  const std::string name = dir.path() + "/m.bin";
  EXPECT_FALSE(RWFile(name, "rb").isValid()) << "read mode does not create";
  {
    RWFile f(name);  // update mode creates a missing file
    ASSERT_TRUE(f.isValid());
    EXPECT_TRUE(f.IsEmpty());
    ASSERT_TRUE(f.Write("abc", 3));
  }
  // Reopening in the default mode must not cut the file: the three bytes written above are still
  // there.
  RWFile f(name);
  EXPECT_EQ(f.size(), 3);
  ASSERT_TRUE(f.SeekToEnd());
  EXPECT_EQ(f.CurOffset(), 3);
  EXPECT_TRUE(f.Erase());
  EXPECT_TRUE(f.IsEmpty());
}

TEST(RWFileTest, ExclusiveCreateNeverTouchesAnExistingFile) {
  test::TempDir dir;
  const std::string name = dir.path() + "/x.bin";
  {
    RWFile f(name, "wb+x");
    ASSERT_TRUE(f.isValid());
    ASSERT_TRUE(f.Write("abc", 3));
  }
  EXPECT_FALSE(RWFile(name, "wb+x").isValid());
  EXPECT_EQ(RWFile(name, "rb").size(), 3) << "the existing file keeps its bytes";
}

// A file read through a small page cache reads exactly what a plain copy of the same writes
// holds, across evictions, holes past the end, short reads at the end, cuts and an erase, and
// the size it keeps is the file's own.
TEST(RWFileTest, ReadCacheAlwaysReadsWhatTheFileHolds) {
  test::TempDir dir;
  const std::string name = dir.path() + "/c.bin";
  RWFile f(name, "wb+");
  // Offsets reach 39999, far beyond these 12288 bytes, so pages have to be evicted during the run.
  f.EnableReadCache(3 * 4096);
  std::string model;
  std::mt19937 rng(7);
  for (int step = 0; step < 4000; ++step) {
    const auto op = rng() % 20;
    const auto at = static_cast<int64_t>(rng() % 40000);
    const auto n = static_cast<size_t>(1 + rng() % (rng() % 4 == 0 ? 9000 : 300));
    if (op == 0) {
      ASSERT_TRUE(f.Erase());
      model.clear();
    } else if (op == 1) {
      // The new length stays below the current size, or is 0 for an empty file, so Truncate is
      // tested for cutting and not for growing.
      const size_t length = model.empty() ? 0 : static_cast<size_t>(rng() % model.size());
      ASSERT_TRUE(f.Truncate(static_cast<int64_t>(length)));
      model.resize(length);
    } else if (op < 8) {
      std::string data(n, static_cast<char>('a' + step % 26));
      ASSERT_TRUE(f.SeekTo(at));
      ASSERT_TRUE(f.Write(data.data(), n));
      // A write that starts past the end leaves a gap that reads as zero bytes, so the model is
      // padded with NULs before the data goes in.
      if (model.size() < static_cast<size_t>(at) + n) {
        model.resize(static_cast<size_t>(at) + n, '\0');
      }
      model.replace(static_cast<size_t>(at), n, data);
    } else {
      std::string got(n, '?');
      ASSERT_TRUE(f.SeekTo(at));
      // Read succeeds when all n bytes exist. After a short read the buffer's content is left
      // unchecked.
      const bool whole = static_cast<size_t>(at) + n <= model.size();
      ASSERT_EQ(f.Read(got.data(), n), whole) << step;
      if (whole) {
        ASSERT_EQ(got, model.substr(static_cast<size_t>(at), n)) << step;
      }
    }
    ASSERT_EQ(f.size(), static_cast<int64_t>(model.size())) << step;
    // Asking the file system as well shows that each change has reached the file itself, not just
    // the size RWFile keeps.
    ASSERT_EQ(std::filesystem::file_size(name), model.size()) << step;
  }
}

}  // namespace
}  // namespace corvia
