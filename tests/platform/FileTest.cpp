/*
 * Puts a hook under the file calls and checks that it sees each of them and can make each fail. In
 * the first half the hook lets calls through and records them; in the second it returns an error
 * number for one kind of operation at a time. The file's bytes at the end show that the refused
 * calls left it alone.
 */
#include "platform/File.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FileBytes.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

using corvia::test::FileFaultScope;

struct Call {
  FileOp op;
  std::string path;
  // For a truncation this holds the new length.
  int64_t offset;
  size_t n;
};

// The hook sees every call with its file, and an error it returns is the call's own: errno
// is set, a refused write writes nothing, a refused open opens nothing.
TEST(FileTest, TheFaultHookSeesEveryCallAndItsErrorsAreTheCallsOwn) {
  corvia::test::TempDir dir;
  const std::string path = dir.path() + "/f";
  std::vector<Call> calls;
  // The hook reads these two by reference, so changing them redirects it between calls. Zero lets
  // the call go ahead.
  int fail = 0;
  FileOp failOp = FileOp::kWrite;
  FileFaultScope scope([&](FileOp op, const std::string& p, int64_t offset, size_t n) {
    calls.push_back({op, p, offset, n});
    return op == failOp ? fail : 0;
  });
  File f = File::open(path, File::Mode::kCreateReadWrite);
  ASSERT_TRUE(f.isValid());
  EXPECT_EQ(f.path(), path);
  // Writing at offset 3 of an empty file leaves three zero bytes in front, so the file is 6 bytes
  // long and the read below gets 6 of the 8 it asks for. Cutting it to 4 then leaves three zeros
  // and "a".
  ASSERT_TRUE(f.writeAt(3, "abc", 3));
  char buf[8];
  EXPECT_EQ(f.readAt(0, buf, sizeof buf), 6);
  EXPECT_TRUE(f.sync());
  EXPECT_TRUE(f.truncate(4));
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].op, FileOp::kOpen);
  EXPECT_EQ(calls[1].op, FileOp::kWrite);
  EXPECT_EQ(calls[1].offset, 3);
  EXPECT_EQ(calls[1].n, 3u);
  EXPECT_EQ(calls[2].op, FileOp::kRead);
  EXPECT_EQ(calls[3].op, FileOp::kSync);
  EXPECT_EQ(calls[4].op, FileOp::kTruncate);
  EXPECT_EQ(calls[4].offset, 4);
  for (const Call& c : calls) {
    EXPECT_EQ(c.path, path);
  }

  struct Case {
    FileOp op;
    int error;
  };

  for (const Case c :
       {Case{FileOp::kWrite, ENOSPC}, Case{FileOp::kWrite, EIO}, Case{FileOp::kRead, EIO},
        Case{FileOp::kSync, EIO}, Case{FileOp::kTruncate, EIO}, Case{FileOp::kOpen, EMFILE}}) {
    SCOPED_TRACE(c.error);
    failOp = c.op;
    fail = c.error;
    // Cleared so that an error left by the previous case cannot pass for this one's.
    errno = 0;
    bool ok = true;
    switch (c.op) {
      case FileOp::kWrite:
        ok = f.writeAt(0, "zz", 2);
        break;
      case FileOp::kRead:
        ok = f.readAt(0, buf, 2) >= 0;
        break;
      case FileOp::kSync:
        ok = f.sync();
        break;
      case FileOp::kTruncate:
        ok = f.truncate(0);
        break;
      case FileOp::kOpen:
        ok = File::open(path, File::Mode::kRead).isValid();
        break;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(errno, c.error);
  }
  fail = 0;
  // The length is given because the text starts with a zero byte, at which a plain literal would
  // end.
  EXPECT_EQ(corvia::test::readFileBytes(path), std::string("\0\0\0a", 4))
      << "neither the refused write nor the refused truncation reached the file";
}

}  // namespace
}  // namespace platform
