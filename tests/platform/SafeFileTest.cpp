/*
 * Checks reading a whole file under a size limit and setting a damaged file aside under a free
 * name. The fixture records each damage report, so tests can compare the returned name, the files
 * on disk and what was reported. One test fills all the names to see the attempt fail, and the
 * last removes the recorder to check the default message.
 */
#include "platform/SafeFile.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/File.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

using corvia::test::readFileBytes;
using corvia::test::writeFileBytes;

// Owns its strings because the reporter receives the description as a string_view, which need not
// outlive the call.
struct Report {
  std::string what;
  std::string file;
  std::string keptAs;
};

class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback holds a pointer to this fixture, so TearDown has to remove it before the object
    // goes away.
    setDamageReporter(
        [this](std::string_view what, const std::string& file, const std::string& keptAs) {
          reports_.push_back(Report{std::string(what), file, keptAs});
        });
  }

  void TearDown() override { setDamageReporter(nullptr); }

  std::string file() const { return dir_.path() + "/store.dat"; }

  corvia::test::TempDir dir_;
  std::vector<Report> reports_;
};

// Sizes around the pieces the reader takes, and the limit on either side of the size.
TEST_F(SafeFileTest, WholeFilesReadBackByteForByteWithinTheLimit) {
  struct Case {
    size_t size;
    int64_t limit;
    ReadResult result;
  };

  // The limit is inclusive: 300001 bytes pass with a limit of 300001 and are too large with
  // 300000.
  const Case cases[] = {
      {0, 100, ReadResult::kOk},
      {1, 100, ReadResult::kOk},
      {16384, 1 << 20, ReadResult::kOk},
      {16385, 1 << 20, ReadResult::kOk},
      {300001, 1 << 20, ReadResult::kOk},
      {300001, 300001, ReadResult::kOk},
      {300001, 300000, ReadResult::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 256 is 1, not 0
      // like byte 0. A piece read twice, skipped or misplaced therefore changes the result.
      bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    writeFileBytes(file(), bytes);
    // Old contents must be replaced, not appended to, even when the file is empty.
    std::string out = "left from before";
    ASSERT_EQ(readWholeFile(file(), out, c.limit), c.result);
    if (c.result == ReadResult::kOk) {
      EXPECT_EQ(out, bytes);
    }
  }
  std::string out;
  EXPECT_EQ(readWholeFile(dir_.path() + "/missing", out), ReadResult::kMissing);
  EXPECT_EQ(readWholeFile(dir_.path(), out), ReadResult::kError) << "a directory";
}

TEST_F(SafeFileTest, DamagedFileIsKeptUnderTheFirstFreeName) {
  struct Case {
    const char* name;
    KeepMode mode;
    bool stays;
  };

  // Each mode uses its own file name, so the .bad files of the first run do not take names from
  // the second.
  for (const Case& c :
       {Case{"move", KeepMode::kMove, false}, Case{"copy", KeepMode::kCopy, true}}) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    const std::string path = dir_.path() + "/" + c.name + ".dat";
    writeFileBytes(path, "first");
    ASSERT_EQ(keepDamagedFile(path, "cache file", c.mode), path + ".bad");
    EXPECT_EQ(readFileBytes(path + ".bad"), "first");
    EXPECT_EQ(pathExists(path), c.stays);

    // Damaged again: the earlier copy is never written over.
    writeFileBytes(path, "second");
    // With .bad taken the numbering starts at 1, and a move must pick a new name just as a copy
    // does.
    ASSERT_EQ(keepDamagedFile(path, "cache file", c.mode), path + ".bad1");
    EXPECT_EQ(readFileBytes(path + ".bad"), "first");
    EXPECT_EQ(readFileBytes(path + ".bad1"), "second");

    ASSERT_EQ(reports_.size(), 2U);
    EXPECT_EQ(reports_[0].what, "cache file");
    EXPECT_EQ(reports_[0].file, path);
    EXPECT_EQ(reports_[0].keptAs, path + ".bad");
    EXPECT_EQ(reports_[1].keptAs, path + ".bad1");
  }
}

TEST_F(SafeFileTest, AFileThatCannotBeKeptAsideStaysAsItIs) {
  for (KeepMode mode : {KeepMode::kMove, KeepMode::kCopy}) {
    SCOPED_TRACE(mode == KeepMode::kMove ? "move" : "copy");
    reports_.clear();
    writeFileBytes(file(), "damaged");
    writeFileBytes(file() + ".bad", "kept");
    // Together with plain .bad this occupies 100 names, up to .bad99. The attempt must then give
    // up instead of going on to .bad100 or reusing a name.
    for (int i = 1; i < 100; ++i) {
      writeFileBytes(file() + ".bad" + std::to_string(i), "kept");
    }
    EXPECT_FALSE(keepDamagedFile(file(), "cache index", mode));
    EXPECT_EQ(readFileBytes(file()), "damaged") << "a damaged file is never deleted";
    EXPECT_FALSE(pathExists(file() + ".bad100"));
    ASSERT_EQ(reports_.size(), 1U);
    // An empty keptAs is how a reporter learns that no copy exists.
    EXPECT_EQ(reports_[0].keptAs, "") << "reported as not kept";
  }

  // A file that is not there cannot be kept either; that too is reported.
  reports_.clear();
  EXPECT_FALSE(keepDamagedFile(dir_.path() + "/missing", "cache file", KeepMode::kCopy));
  EXPECT_EQ(reports_.size(), 1U);
}

TEST_F(SafeFileTest, DefaultReportIsOneLineOnStandardError) {
  setDamageReporter(nullptr);
  writeFileBytes(file(), "x");
  ::testing::internal::CaptureStderr();
  // The first call moves the file away, so the second finds nothing to keep and produces the other
  // form of the message.
  ASSERT_TRUE(keepDamagedFile(file(), "registry file", KeepMode::kMove));
  EXPECT_FALSE(keepDamagedFile(file(), "registry file", KeepMode::kMove));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "registry file " + file() + " is damaged; it was kept as " + file() +
                ".bad\n"
                "registry file " +
                file() + " is damaged and could not be kept aside\n");
}

}  // namespace
}  // namespace platform
