/*
 * Tests a block cache of ten slots by watching which reads reach the underlying file. The fixture
 * writes twelve small blocks with known contents and supplies a hook that logs file reads and can
 * make them fail; a read that logs nothing was served from memory. From that the tests infer which
 * block was replaced. A probing read also changes the order of use, so the sequence of calls
 * matters.
 */
#include "foundation/XBlockCache.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XBlockFile.h"
#include "tests/support/FileFaults.h"
#include "tests/support/StoreLayout.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

class XBlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::make_unique<XBlockFile>(dir_.path() + "/c.dat");
    for (int i = 0; i < 12; ++i) {
      // Block i is filled with the letter 'a' + i, so a read that returns the wrong block shows in
      // its first byte. Twelve blocks are two more than the cache holds.
      blocks_.push_back(file_->allocate(8));
      const std::vector<unsigned char> fill(8, static_cast<unsigned char>('a' + i));
      file_->writeAt(blocks_.back(), fill.data(), fill.size());
    }
    // Every read of a block the cache does not hold reaches the file.
    file_->file().DisableReadCache();
  }

  // Records the reads of the file; fails them with `readError` when it is not 0.
  platform::FileFaultHook watch() {
    // The lambda captures the fixture, so a test can change readError_ while the hook is installed
    // and the next read sees it.
    return [this](platform::FileOp op, const std::string& p, int64_t offset, size_t) {
      if (op == platform::FileOp::kRead && p.find("c.dat") != std::string::npos) {
        reads_.push_back(offset);
        return readError_;
      }
      return 0;
    };
  }

  // True when reading block i went to the file.
  bool readMisses(XBlockCache& cache, int i) {
    // Cleared first, so that only this call's reads count.
    reads_.clear();
    unsigned char out[8];
    EXPECT_TRUE(cache.read(blocks_[static_cast<size_t>(i)], out));
    EXPECT_EQ(out[0], 'a' + i);
    return !reads_.empty();
  }

  // Declared before file_, and so destroyed after it: the file object goes away before its
  // directory does.
  test::TempDir dir_;
  std::unique_ptr<XBlockFile> file_;
  std::vector<int32_t> blocks_;
  std::vector<int64_t> reads_;
  int readError_ = 0;
};

TEST_F(XBlockCacheTest, TheEleventhBlockReplacesTheOneUsedLongestAgo) {
  test::FileFaultScope faults(watch());
  XBlockCache cache(*file_, 8, 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(readMisses(cache, i));
  }
  EXPECT_FALSE(readMisses(cache, 0)) << "a hit";
  EXPECT_TRUE(readMisses(cache, 10)) << "replaces block 1, the oldest";
  EXPECT_FALSE(readMisses(cache, 0));
  EXPECT_FALSE(readMisses(cache, 2));
  // Checked last, because this miss takes a slot itself and pushes out another block.
  EXPECT_TRUE(readMisses(cache, 1));
}

TEST_F(XBlockCacheTest, AJustWrittenBlockIsNotTheNextVictim) {
  test::FileFaultScope faults(watch());
  XBlockCache cache(*file_, 8, 10);
  for (int i = 0; i < 10; ++i) {
    readMisses(cache, i);
  }
  const unsigned char z[8] = {'a', 'z', 'z', 'z', 'z', 'z', 'z', 'z'};
  // Block 0 is the one used longest ago at this point, so if a write did not count as a use, the
  // next miss would replace it.
  ASSERT_TRUE(cache.write(z, blocks_[0]));
  EXPECT_EQ(test::readAll(dir_.path() + "/c.dat").substr(static_cast<size_t>(blocks_[0]), 8),
            "azzzzzzz")
      << "written through at once";
  EXPECT_TRUE(readMisses(cache, 10)) << "replaces block 1, not the written block 0";
  reads_.clear();
  unsigned char out[8];
  ASSERT_TRUE(cache.read(blocks_[0], out));
  EXPECT_TRUE(reads_.empty());
  EXPECT_EQ(out[1], 'z');
}

TEST_F(XBlockCacheTest, AFailedReadOrABrokenFileFailsTheReadAndKeepsNothing) {
  test::FileFaultScope faults(watch());
  XBlockCache cache(*file_, 8, 10);
  for (int i = 0; i < 10; ++i) {
    readMisses(cache, i);
  }
  unsigned char out[8];
  readError_ = EIO;
  EXPECT_FALSE(cache.read(blocks_[10], out));
  readError_ = 0;
  ASSERT_TRUE(cache.read(blocks_[10], out)) << "the failed slot kept no block";
  EXPECT_EQ(out[0], 'a' + 10);

  // A write that failed outside an update leaves the file broken: a read that must first
  // flush to free a slot fails, and so does the flush.
  {
    test::FaultPlan plan{platform::FileOp::kWrite, "c.dat", 0, EIO, false};
    test::FileFaultScope failing(test::hookFor(plan));
    const unsigned char z[8] = {};
    EXPECT_FALSE(cache.write(z, blocks_[0]));
  }
  EXPECT_TRUE(file_->broken());
  // Block 11 is not held and the slots are full, so one has to be freed first; block 10 below
  // needs no slot and is answered from memory.
  EXPECT_FALSE(cache.read(blocks_[11], out)) << "the flush before replacing failed";
  EXPECT_FALSE(cache.flush());
  ASSERT_TRUE(cache.read(blocks_[10], out)) << "a block held is still served";
}

}  // namespace
}  // namespace corvia
