/*
 * Checks how names are tested for leaving their base directory and how they are matched to files
 * whatever their case. checkName gives the reason for a refusal, and joinContained yields a path
 * only for names it accepts. resolveNoCase is looser: it takes a leading backslash or an empty
 * name as lying below the base, but still refuses parent steps and drives.
 */
#include "platform/Path.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

void touch(const std::string& path) {
  std::ofstream(path) << "x";
}

TEST(PathTest, CheckNameRefusesEveryEscapingForm) {
  struct Case {
    const char* name;
    std::string_view text;
    NameCheck want;
  };

  using namespace std::string_view_literals;
  // Only a component of exactly two dots counts as a parent step, so "a..b" and "..." pass, while
  // "a/.." is refused although it would end at the base. A colon is refused in any position. The
  // row with the zero byte needs the sv suffix, which keeps all three characters.
  const Case cases[] = {
      {"plain", "x.htm", NameCheck::kOk},
      {"nested", "USER/x.htm", NameCheck::kOk},
      {"backslashes", "user\\x.htm", NameCheck::kOk},
      {"dot components", "./a/./b", NameCheck::kOk},
      {"dots in a name", "a..b/...", NameCheck::kOk},
      {"empty", "", NameCheck::kEmpty},
      {"only dots", "./.", NameCheck::kEmpty},
      {"absolute", "/etc/passwd", NameCheck::kAbsolute},
      {"absolute backslash", "\\x.htm", NameCheck::kAbsolute},
      {"root only", "/", NameCheck::kAbsolute},
      {"parent", "..", NameCheck::kParent},
      {"parent inside", "a/../../b", NameCheck::kParent},
      {"parent backslash", "a\\..\\b", NameCheck::kParent},
      {"parent last", "a/..", NameCheck::kParent},
      {"nul", "a\0b"sv, NameCheck::kNul},
      {"drive", "C:x", NameCheck::kDrive},
      {"drive absolute", "C:\\windows\\win.ini", NameCheck::kDrive},
      {"colon inside", "a/b:c", NameCheck::kDrive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkName(c.text), c.want);
    // Ties the two functions together: a path comes back exactly when the check says kOk.
    EXPECT_EQ(joinContained("/base", c.text).has_value(), c.want == NameCheck::kOk);
  }
}

TEST(PathTest, ResolvesBelowTheProgramDirectoryIgnoringCase) {
  corvia::test::TempDir dir;
  const std::string program = dir.path() + "/delivery";
  ASSERT_TRUE(makeDirectory(program));
  ASSERT_TRUE(makeDirectory(program + "/USER"));
  touch(program + "/USER/x.htm");
  const std::string want = program + "/USER/x.htm";

  // The front end names the file from its own directory; delivery from its own.
  EXPECT_EQ(resolveNoCase(dir.path(), "\\delivery\\user\\x.htm"), want);
  EXPECT_EQ(resolveNoCase(program, "USER/x.htm"), want);
  EXPECT_EQ(resolveNoCase(program, "user\\X.HTM"), want);
  EXPECT_EQ(joinContained(program, "uSeR/x.HtM"), want);
  EXPECT_EQ(resolveNoCase(program, ""), program);

  // A missing file keeps its spelling below the existing directory, so it can be created.
  EXPECT_EQ(joinContained(program, "user/New.htm"), program + "/USER/New.htm");
  // Once "none" is not found there is nothing to match below it, so the rest keeps its spelling
  // too.
  EXPECT_EQ(joinContained(program, "none/Sub/a"), program + "/none/Sub/a");

  const auto cwd = currentDirectory();
  ASSERT_TRUE(cwd.has_value() && changeDirectory(program));
  // An empty base gives a relative result, with the directory still corrected to its real case.
  EXPECT_EQ(joinContained("", "user/x.htm"), "USER/x.htm") << "relative to the current directory";
  ASSERT_TRUE(changeDirectory(*cwd));
  // The leading backslash alone would be accepted here; the parent step behind it is what refuses
  // the name.
  EXPECT_FALSE(resolveNoCase(program, "\\..\\x.htm").has_value());
  EXPECT_FALSE(resolveNoCase(program, "c:\\x.htm").has_value());
}

TEST(PathTest, ExactSpellingWinsOverAnotherCase) {
  corvia::test::TempDir dir;
  // The test needs a file system that tells case apart, since otherwise these two would be one
  // file.
  touch(dir.path() + "/a.txt");
  touch(dir.path() + "/A.txt");
  EXPECT_EQ(joinContained(dir.path(), "A.txt"), dir.path() + "/A.txt");
  EXPECT_EQ(joinContained(dir.path(), "a.txt"), dir.path() + "/a.txt");
  // Neither file has this spelling, so the first match in byte order wins: "A" is 65 and "a" is
  // 97.
  EXPECT_EQ(joinContained(dir.path(), "a.TXT"), dir.path() + "/A.txt") << "first in byte order";
}

}  // namespace
}  // namespace platform
