#include "foundation/XPath.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XFileStream.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

// Runs a test inside a temporary current directory and restores the old one.
class XPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = platform::currentDirectory().value_or("/");
    ASSERT_TRUE(platform::changeDirectory(dir_.path()));
  }

  void TearDown() override { ASSERT_TRUE(platform::changeDirectory(old_)); }

  void touch(const std::string& name) { std::ofstream(dir_.path() + "/" + name) << "x"; }

  test::TempDir dir_;
  std::string old_;
};

TEST_F(XPathTest, ColonAndNativePathsBecomeDirectories) {
  ASSERT_TRUE(platform::makeDirectory(dir_.path() + "/USER"));
  const std::string here = dir_.path() + "/";

  struct Case {
    const char* name;
    const char* path;
    bool native;
    std::string want;
  };

  const Case cases[] = {
      {"user", ":USER", false, here + "USER/"},
      {"user in another case", ":user", false, here + "USER/"},
      {"two levels", ":TEMPLATE:PATCH", false, here + "TEMPLATE/PATCH/"},
      {"trailing colon", ":CACHE:", false, here + "CACHE/"},
      {"empty colon path", "", false, here},
      {"drive-like first part", "DATA:USER", false, "DATA/USER/"},
      {"native", "/prog/data", true, "/prog/data/"},
      {"native with separator", "/prog/data/", true, "/prog/data/"},
      {"native backslashes", "\\prog\\data", true, "/prog/data/"},
      {"native relative", ".\\x", true, here + "x/"},
      {"native empty", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XPath p;
    p.set(c.path, c.native);
    EXPECT_EQ(p.directory().str(), c.want);
  }
  XPath cwd;
  cwd.setToCurrentDirectory();
  EXPECT_EQ(cwd.directory().str(), here);
}

TEST_F(XPathTest, FilesAreFoundIgnoringCaseAndOutsideNamesAreChecked) {
  ASSERT_TRUE(platform::makeDirectory(dir_.path() + "/USER"));
  touch("USER/x.htm");
  XPath user;
  user.set(":user", false);
  EXPECT_TRUE(user.isDirectory());
  EXPECT_TRUE(user.fileExists("X.HTM"));
  EXPECT_EQ(user.join("X.htm").str(), dir_.path() + "/USER/x.htm");

  XPath top;
  top.set("", false);
  EXPECT_EQ(top.joinContained("user\\X.htm")->str(), dir_.path() + "/USER/x.htm");
  for (const char* bad : {"", "/etc/passwd", "\\x", "../x", "user/../../x", "c:x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(top.joinContained(bad).has_value());
  }
  EXPECT_FALSE(top.joinContained(RWCString("a\0b", 3)).has_value());

  auto stream = top.openFile("user\\X.htm", XFileStream::kRead);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->size(), 1);
  EXPECT_EQ(top.openFile("missing.htm", XFileStream::kRead), nullptr);
}

TEST_F(XPathTest, DirectoriesAreMadeListedAndNeverRemovedAsFiles) {
  XPath cache;
  cache.set(":CACHE", false);
  EXPECT_FALSE(cache.isDirectory());
  ASSERT_TRUE(cache.makeDirectory());
  EXPECT_TRUE(cache.isDirectory());
  touch("CACHE/b.MUD");
  touch("CACHE/a.MUD");
  touch("CACHE/noext");
  ASSERT_TRUE(platform::makeDirectory(dir_.path() + "/CACHE/sub"));

  XDirIterator it = cache.listFiles();
  std::vector<std::string> names;
  while (it.next()) {
    names.push_back(it.name().str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.MUD", "b.MUD", "noext", "sub"}));
  EXPECT_FALSE(it.next()) << "false stays false";

  XDirIterator mud(cache.directory() + "*.mud");
  names.clear();
  while (mud.next()) {
    names.push_back(mud.name().str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.MUD", "b.MUD"}));

  XDirIterator missing(RWCString(dir_.path()) + "/none/*.*");
  EXPECT_FALSE(missing.next());
  EXPECT_FALSE(missing.next());

  cache.removeFile("sub");
  EXPECT_TRUE(platform::isDirectory(dir_.path() + "/CACHE/sub")) << "an empty directory stays";
  cache.removeFile("a.MUD");
  EXPECT_FALSE(cache.fileExists("a.MUD"));
  cache.removeFile("never.there");
}

TEST_F(XPathTest, ChangeToDirectoryAndFreeSpace) {
  ASSERT_TRUE(platform::makeDirectory(dir_.path() + "/USER"));
  XPath user;
  user.set(":USER", false);
  ASSERT_TRUE(user.changeToDirectory());
  EXPECT_EQ(platform::currentDirectory(), dir_.path() + "/USER");
  EXPECT_GE(user.freeSpace(), 0);
  EXPECT_EQ(user.driveNumber(), 3);

  XPath gone;
  gone.set(RWCString(dir_.path()) + "/none", true);
  EXPECT_FALSE(gone.changeToDirectory());
  EXPECT_EQ(gone.freeSpace(), -1);

  EXPECT_EQ(XPath::clampFreeSpace(std::nullopt), -1);
  EXPECT_EQ(XPath::clampFreeSpace(0), 0);
  EXPECT_EQ(XPath::clampFreeSpace(2147483647u), 2147483647);
  EXPECT_EQ(XPath::clampFreeSpace(2147483648u), 2147483647);
  EXPECT_EQ(XPath::clampFreeSpace(uint64_t{5} << 40), 2147483647) << "no wrap at 4 GiB steps";
  EXPECT_EQ(XPath::clampFreeSpace((uint64_t{1} << 32) + 7), 2147483647);
}

TEST(XPathNamesTest, NumberedNamesReplaceTheFirstRun) {
  EXPECT_EQ(XPath::numberedName("#####.MUD", 42), "42.MUD");
  EXPECT_EQ(XPath::numberedName("sub#####.001", 12345), "sub12345.001");
  EXPECT_EQ(XPath::numberedName("a#b##", 7), "a7b##");
  EXPECT_EQ(XPath::numberedName("plain", 7), "plain");
}

TEST(XPathNamesTest, WindowsDirectoryFollowsTheEnvironment) {
  test::TempDir dir;
  const char* old = std::getenv("CORVIA_WINDOWS_DIR");
  const std::string saved = old == nullptr ? "" : old;
  setenv("CORVIA_WINDOWS_DIR", dir.path().c_str(), 1);
  XPath win;
  win.setToWindowsDirectory();
  EXPECT_EQ(win.directory().str(), dir.path() + "/");
  EXPECT_EQ(win.join("win.ini").str(), dir.path() + "/win.ini");
  if (old == nullptr) {
    unsetenv("CORVIA_WINDOWS_DIR");
  } else {
    setenv("CORVIA_WINDOWS_DIR", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace corvia
