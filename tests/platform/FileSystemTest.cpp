/*
 * Runs the directory, file and environment queries against real files in a temporary directory
 * that each test makes for itself. Calls that cannot be carried out answer with false or an empty
 * optional, so most tests pair an existing path with a missing one. Two tests change state of the
 * whole process, the current directory and CORVIA_WINDOWS_DIR, and restore it at their end.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/File.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

TEST(FileSystemTest, DirectoriesAreListedSortedWithoutDots) {
  corvia::test::TempDir dir;
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the next step.
  std::ofstream(dir.path() + "/b.txt") << "b";
  std::ofstream(dir.path() + "/A.txt") << "a";
  // A trailing slash is accepted when making a directory, and the name without it then counts as
  // the same, existing one.
  ASSERT_TRUE(makeDirectory(dir.path() + "/sub/"));
  EXPECT_FALSE(makeDirectory(dir.path() + "/sub")) << "exists already";
  EXPECT_TRUE(isDirectory(dir.path() + "/sub"));
  EXPECT_FALSE(isDirectory(dir.path() + "/b.txt"));

  const auto names = listDirectory(dir.path());
  ASSERT_TRUE(names.has_value());
  // The order is by byte value: "A" is 65, "b" is 98 and "s" is 115.
  EXPECT_EQ(*names, (std::vector<std::string>{"A.txt", "b.txt", "sub"}));
  EXPECT_FALSE(listDirectory(dir.path() + "/missing").has_value());

  EXPECT_FALSE(removeFile(dir.path() + "/sub")) << "a directory is never removed as a file";
  EXPECT_TRUE(isDirectory(dir.path() + "/sub"));
}

TEST(FileSystemTest, DirectoryEntriesAreWalkedWithoutDots) {
  corvia::test::TempDir dir;
  std::ofstream(dir.path() + "/b.txt") << "b";
  std::ofstream(dir.path() + "/A.txt") << "a";
  ASSERT_TRUE(makeDirectory(dir.path() + "/sub"));
  std::vector<std::string> names;
  // The callback gets a view, so the name is copied into a string to keep it beyond the call.
  ASSERT_TRUE(forEachDirectoryEntry(dir.path(),
                                    [&names](std::string_view name) { names.emplace_back(name); }));
  // Unlike listDirectory, the walk promises no order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.txt", "sub"}));
  EXPECT_FALSE(forEachDirectoryEntry(dir.path() + "/missing", [](std::string_view) {}));
}

TEST(FileSystemTest, QueriesAnswerForExistingPathsOnly) {
  corvia::test::TempDir dir;
  std::ofstream(dir.path() + "/f") << "f";
  EXPECT_TRUE(modificationTime(dir.path() + "/f").has_value());
  EXPECT_FALSE(modificationTime(dir.path() + "/missing").has_value());
  EXPECT_TRUE(freeBytes(dir.path()).has_value());
  EXPECT_FALSE(freeBytes(dir.path() + "/missing").has_value());
  EXPECT_FALSE(programDirectory().empty());
  EXPECT_TRUE(isDirectory(programDirectory()));
}

TEST(FileSystemTest, CurrentDirectoryFollowsChanges) {
  corvia::test::TempDir dir;
  const auto before = currentDirectory();
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(changeDirectory(dir.path()));
  EXPECT_EQ(currentDirectory(), dir.path());
  EXPECT_FALSE(changeDirectory(dir.path() + "/missing"));
  // Goes back before the temporary directory is destroyed, so that later tests do not run from a
  // directory that is gone.
  ASSERT_TRUE(changeDirectory(*before));
}

TEST(FileSystemTest, WindowsDirectoryIsMadeWhereTheEnvironmentSays) {
  corvia::test::TempDir dir;
  const char* old = std::getenv("CORVIA_WINDOWS_DIR");
  // The value is copied because setenv may invalidate the pointer that getenv gave. After this the
  // pointer serves only to tell an unset variable from an empty one.
  const std::string saved = old == nullptr ? "" : old;
  const std::string want = dir.path() + "/win/dir";
  // Neither "win" nor "dir" exists yet, so both levels have to be made. The slash added here must
  // be missing from the answer.
  setenv("CORVIA_WINDOWS_DIR", (want + "/").c_str(), 1);
  EXPECT_EQ(windowsDirectory(), want);
  EXPECT_TRUE(isDirectory(want));
  if (old == nullptr) {
    unsetenv("CORVIA_WINDOWS_DIR");
  } else {
    setenv("CORVIA_WINDOWS_DIR", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace platform
