/*
 * Checks reading, writing and deleting in INI files, mostly by comparing the whole file byte for
 * byte after a call. Reads ignore case in section and key names, and writes touch only the lines
 * concerned, leaving comments, blank lines and other line ends as they were. Bare file names lead
 * to the Windows directory, which the fixture places in a temporary directory through
 * CORVIA_WINDOWS_DIR. Refused writes must leave the file unchanged, and writers in several
 * processes must not lose each other's keys.
 */
#include "platform/Profile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is only named here, not made; that is left to the code under test.
    windows_ = dir_.path() + "/Windows";
    setenv("CORVIA_WINDOWS_DIR", windows_.c_str(), 1);
  }

  void TearDown() override { unsetenv("CORVIA_WINDOWS_DIR"); }

  corvia::test::TempDir dir_;
  std::string windows_;
};

// Mixes both kinds of line end and holds the odd cases the reads below ask for: a repeated key, a
// line without an equals sign, spaces inside the brackets, a lone quote and a second section that
// differs from the first only in case.
const char kSample[] =
    "; leading comment=1\r\n"
    "[Main]\r\n"
    "Home Page = \"http://x/a b\"  \r\n"
    "  Check Server=1\r\n"
    ";Hidden=yes\r\n"
    "dup=first\r\n"
    "dup=second\r\n"
    "NoEquals\r\n"
    "\r\n"
    "[ Proxy Information ]\n"
    "HTTP_Proxy='h'\n"
    "Empty=\n"
    "Inner=a=b\n"
    "OneQuote=\"x\n"
    "[main]\n"
    "Other=2\n";

TEST_F(ProfileTest, ReadRules) {
  const std::string file = dir_.path() + "/netscape.ini";
  corvia::test::writeFileBytes(file, kSample);

  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };

  // The first match counts for keys and for sections alike, so "dup" gives "first" and "Other",
  // which stands in the second [main], is not found. A matching pair of quotes around a value is
  // removed, but a single one stays. An empty value is a value, unlike a missing key.
  const Case cases[] = {
      {"Main", "Home Page", "http://x/a b"},
      {"MAIN", "check server", "1"},
      {"Main", ";Hidden", std::nullopt},
      {"Main", "Hidden", std::nullopt},
      {"Main", "dup", "first"},
      {"Main", "NoEquals", std::nullopt},
      {"main", "Other", std::nullopt},
      {"proxy information", "http_proxy", "h"},
      {"Proxy Information", "Empty", ""},
      {"Proxy Information", "Inner", "a=b"},
      {"Proxy Information", "OneQuote", "\"x"},
      {"Missing", "Home Page", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(getProfileString(file, c.section, c.key), c.value);
  }
  // The list keeps a repeated key twice, though a read only ever returns its first value. The
  // commented line and the one without an equals sign are left out.
  EXPECT_EQ(getProfileKeys(file, "main"),
            (std::vector<std::string>{"Home Page", "Check Server", "dup", "dup"}));
  EXPECT_FALSE(getProfileString(dir_.path() + "/none.ini", "Main", "x"));
}

TEST_F(ProfileTest, WritesKeepTheRestOfTheFile) {
  const std::string file = dir_.path() + "/netscape.ini";

  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* value;
    std::string before;
    std::string after;
  };

  // In the first row the 16 characters replaced are the line without its line end, indent
  // included, and the new line takes the caller's spelling of the key. A new key goes before the
  // blank lines that end its section. Where the last line has no line end, one is added first, so
  // the new header does not run into "A=1".
  const Case cases[] = {
      {"replace in place", "MAIN", "check server", "0", kSample,
       std::string(kSample).replace(std::string(kSample).find("  Check Server=1"), 16,
                                    "check server=0")},
      {"append after last line of the section", "Proxy Information", "HTTP_ProxyPort", "8384",
       "[Proxy Information]\nA=1\n\n\n[Next]\nB=2\n",
       "[Proxy Information]\nA=1\nHTTP_ProxyPort=8384\r\n\n\n[Next]\nB=2\n"},
      {"new section at the end", "New", "k", "v", "[Old]\nA=1", "[Old]\nA=1\r\n[New]\r\nk=v\r\n"},
      {"section without keys", "Empty", "k", "v", "[Empty]\n; note\n[X]\n",
       "[Empty]\n; note\nk=v\r\n[X]\n"},
      {"missing file", "Netscape", "ini", "C:\\x.ini", "", "[Netscape]\r\nini=C:\\x.ini\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty starting text stands for a file that does not exist, so one left by the previous
    // row is removed.
    if (c.before.empty()) {
      ::unlink(file.c_str());
    } else {
      corvia::test::writeFileBytes(file, c.before);
    }
    ASSERT_TRUE(writeProfileString(file, c.section, c.key, c.value));
    EXPECT_EQ(corvia::test::readFileBytes(file), c.after);
    EXPECT_EQ(getProfileString(file, c.section, c.key), c.value);
  }
}

TEST_F(ProfileTest, DeletesKeysAndSections) {
  const std::string file = dir_.path() + "/x.ini";
  corvia::test::writeFileBytes(file, "[A]\nk=1\nj=2\n[B]\nm=3\n[C]\nn=4\n");
  EXPECT_TRUE(deleteProfileKey(file, "a", "K"));
  // Deleting something that is not there counts as success, and so does deleting from a missing
  // file further down.
  EXPECT_TRUE(deleteProfileKey(file, "A", "missing"));
  EXPECT_TRUE(deleteProfileSection(file, "b"));
  EXPECT_EQ(corvia::test::readFileBytes(file), "[A]\nj=2\n[C]\nn=4\n");
  EXPECT_TRUE(deleteProfileKey(dir_.path() + "/none.ini", "A", "k"));
  EXPECT_FALSE(std::ifstream(dir_.path() + "/none.ini").good()) << "a delete creates no file";
}

TEST_F(ProfileTest, WholeSectionsAreReadAndReplacedAtOnce) {
  const std::string file = dir_.path() + "/x.ini";
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // A missing file reads as an empty section, not as an error.
  EXPECT_EQ(getProfileSection(file, "List"), Pairs{});

  corvia::test::writeFileBytes(
      file, "[Top]\nt=1\n[list]\n; kept\n1 = \"a b\"\n2=x\n1=again\n\n[End]\ne=2");
  EXPECT_EQ(getProfileSection(file, "LIST"), (Pairs{{"1", "a b"}, {"2", "x"}}))
      << "each key once, its first line counting";

  struct Case {
    const char* name;
    Pairs pairs;
    const char* after;
  };

  // The rows build on each other: each starts from the file the previous one left. The second
  // removes the section together with its comment and blank line, so the third has to add it anew,
  // now spelled "List" as the caller gives it.
  const Case cases[] = {
      {"replaced, comment and ending blank line kept",
       {{"1", "one"}, {"2", "two"}, {"3", "three"}},
       "[Top]\nt=1\n[list]\n; kept\n1=one\r\n2=two\r\n3=three\r\n\n[End]\ne=2"},
      {"emptied removes the section", {}, "[Top]\nt=1\n[End]\ne=2"},
      {"added at the end", {{"9", "z"}}, "[Top]\nt=1\n[End]\ne=2\r\n[List]\r\n9=z\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeProfileSection(file, "List", c.pairs));
    EXPECT_EQ(corvia::test::readFileBytes(file), c.after);
    EXPECT_EQ(getProfileSection(file, "List"), c.pairs);
  }

  const std::string before = corvia::test::readFileBytes(file);
  // The three are refused for a line break in a value, for two keys that differ only in case, and
  // for an equals sign in a key. In the first, the good pair before the bad one must not be
  // written either.
  for (const Pairs& refused :
       {Pairs{{"1", "a"}, {"2", "b\r\nc"}}, Pairs{{"k", "a"}, {"K", "b"}}, Pairs{{"a=b", "c"}}}) {
    EXPECT_FALSE(writeProfileSection(file, "List", refused));
  }
  EXPECT_EQ(corvia::test::readFileBytes(file), before) << "a refused section changes nothing";
  EXPECT_TRUE(writeProfileSection(dir_.path() + "/none.ini", "A", {}));
  EXPECT_FALSE(std::ifstream(dir_.path() + "/none.ini").good()) << "an empty section makes no file";
}

TEST_F(ProfileTest, BareNamesLiveInTheWindowsDirectoryFoundInAnyCase) {
  EXPECT_EQ(windowsDirectory(), windows_);
  // The name has no directory, so the file is created in the Windows directory, which is itself
  // made on demand.
  ASSERT_TRUE(writeProfileString("win.ini", "Netscape", "ini", "netscape.ini"));
  EXPECT_EQ(corvia::test::readFileBytes(windows_ + "/win.ini"),
            "[Netscape]\r\nini=netscape.ini\r\n");

  struct stat st {};

  ASSERT_EQ(stat((windows_ + "/win.ini").c_str(), &st), 0);
  // Only the owner may read and write a file that the code creates.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(getProfileString("WIN.INI", "netscape", "INI"), "netscape.ini");
  EXPECT_EQ(profileFilePath("Win.ini"), windows_ + "/win.ini");

  ASSERT_EQ(mkdir((dir_.path() + "/Prog Dir").c_str(), 0700), 0);
  corvia::test::writeFileBytes(dir_.path() + "/Prog Dir/Netscape.INI", "[Main]\nHome Page=h\n");
  // Turns the real path into a DOS one: a drive letter in front, backslashes for slashes, and a
  // case that differs from the names on disk. The lookup has to undo all three.
  std::string dosName = "C:" + dir_.path() + "/prog dir/netscape.ini";
  for (char& c : dosName) {
    c = c == '/' ? '\\' : c;
  }
  EXPECT_EQ(profileFilePath(dosName), dir_.path() + "/Prog Dir/Netscape.INI");
  EXPECT_EQ(getProfileString(dosName, "Main", "Home Page"), "h");
  ASSERT_TRUE(writeProfileString(dosName, "Main", "Home Page", "g"));
  // The file under its real spelling was changed, so the write did not create a second one beside
  // it.
  EXPECT_EQ(corvia::test::readFileBytes(dir_.path() + "/Prog Dir/Netscape.INI"),
            "[Main]\nHome Page=g\r\n");
}

TEST_F(ProfileTest, WritingThroughALinkKeepsTheLink) {
  const std::string target = dir_.path() + "/real.ini";
  const std::string link = dir_.path() + "/link.ini";
  corvia::test::writeFileBytes(target, "[S]\nk=1\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(writeProfileString(link, "S", "k", "2"));

  struct stat st {};

  // lstat looks at the link itself, where stat would follow it and report the target in either
  // case.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(corvia::test::readFileBytes(target), "[S]\nk=2\r\n");
}

TEST_F(ProfileTest, LongValuesAndRefusedNames) {
  const std::string file = dir_.path() + "/long.ini";
  // Long enough to show a value being cut to a fixed size on writing or reading.
  const std::string longValue(10000, 'v');
  ASSERT_TRUE(writeProfileString(file, "S", "k", longValue));
  EXPECT_EQ(getProfileString(file, "S", "k"), longValue);
  // A line break would start a new line in the file, an equals sign would split the key early, and
  // a bracket would end the section name early, so none of these could be read back as written.
  // Empty or blank names are refused as well.
  EXPECT_FALSE(writeProfileString(file, "S", "k", "two\r\nlines"));
  EXPECT_FALSE(writeProfileString(file, "S", "a=b", "v"));
  EXPECT_FALSE(writeProfileString(file, "S]", "k", "v"));
  EXPECT_FALSE(writeProfileString(file, "", "k", "v"));
  EXPECT_FALSE(writeProfileString(file, "S", " ", "v"));
  EXPECT_EQ(getProfileString(file, "S", "k"), longValue) << "a refused write changes nothing";
}

// Every write replaces the file, so a writer that waited on the old one locks the new one;
// eight writers at once still keep every key of each other.
TEST_F(ProfileTest, EightProcessesWritingKeepEachOthersKeys) {
  const std::string file = dir_.path() + "/shared.ini";
  constexpr int kWriters = 8;
  constexpr int kKeys = 150;
  pid_t children[kWriters];
  for (int p = 0; p < kWriters; ++p) {
    // The children are real processes, not threads, so they can be kept apart only by something
    // that works between processes, such as a lock on the file.
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      bool ok = true;
      for (int i = 0; ok && i < kKeys; ++i) {
        // Each key holds its writer's number and its own, as in "p3-17", so no two writers share a
        // key and a missing one can be traced to its writer.
        ok = writeProfileString(file, "S", "p" + std::to_string(p) + "-" + std::to_string(i),
                                std::to_string(i));
      }
      // _exit ends the child without running destructors or the test program's own shutdown, which
      // belong to the parent.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    // All children must have ended before the file is read, and each must report that its every
    // write succeeded.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 8 writers with 150 keys each make 1200. The list would count a repeated key twice, so the
  // exact number rules out both lost and doubled lines.
  EXPECT_EQ(getProfileKeys(file, "S").size(), size_t{kWriters} * kKeys);
  for (int p = 0; p < kWriters; ++p) {
    for (int i = 0; i < kKeys; ++i) {
      EXPECT_EQ(getProfileString(file, "S", "p" + std::to_string(p) + "-" + std::to_string(i)),
                std::to_string(i));
    }
  }

  struct stat st {};

  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new file is private";
}

}  // namespace
}  // namespace platform
