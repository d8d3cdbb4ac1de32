/*
 * Exercises registry keys through RegKey and checks both the values that come back and the text
 * file behind them. The fixture points the store at a temporary directory through an environment
 * variable, so a test can write the file by hand or compare its bytes. Tests that must see what
 * reached the disk switch to another spelling of the directory before reading again. Two tests
 * fork, one for competing writers and one to drop privileges. Damage is observed through a
 * process-wide reporter, which the fixture removes after each test.
 */
#include "platform/Registry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/SafeFile.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { usePath(dir_.path()); }

  // Both settings outlive the fixture object. The reporters installed below capture test locals by
  // reference, so one left in place would refer to dead variables in the next test.
  void TearDown() override {
    unsetenv("CORVIA_REGISTRY_DIR");
    setDamageReporter(nullptr);
  }

  // The same files through another spelling of the directory: this process then has read
  // nothing of them yet, as a freshly started program.
  void reopenAsNewProcess() {
    // Each call lengthens the spelling, "/t" to "/t/." to "/t/./.", so repeated reopening in one
    // test also gives a string not used before.
    spelling_ += "/.";
    usePath(spelling_);
  }

  void usePath(const std::string& path) {
    spelling_ = path;
    setenv("CORVIA_REGISTRY_DIR", path.c_str(), 1);
  }

  // Built from the plain directory, not from spelling_, so it equals the path given to a reporter
  // only while the test has not reopened.
  std::string userFile() const { return dir_.path() + "/HKEY_CURRENT_USER.reg"; }

  corvia::test::TempDir dir_;
  std::string spelling_;
};

// The stored data includes the terminating NUL, so sz("yes") holds four bytes. The NUL is added as
// a one-character string because appending the literal "\0" would add nothing.
RegValue sz(const std::string& text) {
  return RegValue{kRegSz, text + std::string(1, '\0')};
}

TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
  std::string allBytes;
  // Runs through all 256 byte values 390 times and then 160 bytes more, so the long value covers
  // each byte and does not end on a full cycle.
  for (int i = 0; i < 100000; ++i) {
    allBytes += static_cast<char>(i % 256);
  }

  struct Case {
    const char* name;
    RegValue value;
  };

  // Data with embedded NULs is built with an explicit length, since a plain literal would be cut
  // at the first one. Several entries deliberately break their type's usual shape, such as text
  // without its NUL or a two-byte dword, and must still come back byte for byte with the same
  // type.
  const Case cases[] = {
      {"Text", sz("http://h/start page")},
      {"Quoted \"name\" \\ with\nbreak", sz("tab\there \"q\" back\\slash \x01\x7f")},
      {"Dword", RegValue{kRegDword, std::string("\x2a\x00\x00\x80", 4)}},
      {"Binary4", RegValue{kRegBinary, std::string("\x01\x02\x03\x04", 4)}},
      {"BinaryEmpty", RegValue{kRegBinary, ""}},
      {"LongBinary", RegValue{kRegBinary, allBytes}},
      {"LongText", sz(std::string(5000, 'x'))},
      {"TextWithoutNul", RegValue{kRegSz, "abc"}},
      {"TextWithInnerNul", sz(std::string("a\0b", 3))},
      {"ShortDword", RegValue{kRegDword, "\x01\x02"}},
      {"MultiString", RegValue{kRegMultiSz, std::string("a\0b\0\0", 5)}},
      {"ExpandString", RegValue{kRegExpandSz, std::string("%HOME%\0", 7)}},
      {"OddType", RegValue{0x7fffffff, "\xff"}},
      {"", sz("default value")},
  };
  auto key = RegKey::create(RegRoot::kCurrentUser, "SOFTWARE\\Quorrin\\Velko");
  ASSERT_TRUE(key);
  for (const Case& c : cases) {
    ASSERT_TRUE(key->setValue(c.name, c.value)) << c.name;
  }
  reopenAsNewProcess();
  auto again = RegKey::open(RegRoot::kCurrentUser, "SOFTWARE\\Quorrin\\Velko");
  ASSERT_TRUE(again);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = again->query(c.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, c.value.type);
    EXPECT_EQ(got->data, c.value.data);
  }
  std::vector<std::string> names;
  for (const Case& c : cases) {
    names.emplace_back(c.name);
  }
  // Comparing the whole list also shows that no value was added, lost or merged, the unnamed one
  // included.
  EXPECT_EQ(again->valueNames(), names) << "values keep the order they were created in";
}

TEST_F(RegistryTest, FileIsReadableTextWithPrivateMode) {
  auto key = RegKey::create(RegRoot::kCurrentUser, "Software\\A b");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->setValue("Name", sz("v\"1")));
  ASSERT_TRUE(key->setValue("Count", RegValue{kRegDword, std::string("\x05\x00\x00\x00", 4)}));
  ASSERT_TRUE(key->setValue("", RegValue{kRegBinary, "\x01\xfe"}));
  const std::string text = corvia::test::readFileBytes(userFile());
  // The leading newline pins the header to the start of a line. The dword bytes 05 00 00 00 are
  // little-endian and appear as 00000005, the text's NUL is not written out, and the unnamed value
  // is spelled @.
  EXPECT_NE(text.find("\n[Software\\A b]\n\"Name\"=sz:\"v\\\"1\"\n\"Count\"=dword:00000005\n"
                      "@=hex:01,fe\n"),
            std::string::npos)
      << text;

  struct stat st {};

  ASSERT_EQ(stat(userFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(RegKey::open(RegRoot::kLocalMachine, "Software")) << "roots are separate files";
}

TEST_F(RegistryTest, HandWrittenFileIsRead) {
  // Covers what an editor may leave behind: a comment, CRLF line ends, a blank line and
  // indentation. %5d stands for the closing bracket, which would otherwise end the key header
  // early, and hex(2) carries the type number in parentheses.
  corvia::test::writeFileBytes(
      userFile(),
      "; a comment\r\n\r\n[Software\\Net%5dscape]\r\n  \"Home Page\"=sz:\"http://x/\"\r\n"
      "@=hex(2):41,00\r\n[Other]\n");
  auto key = RegKey::open(RegRoot::kCurrentUser, "software\\net]scape");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->query("home page"), sz("http://x/"));
  EXPECT_EQ(key->query(""), (RegValue{kRegExpandSz, std::string("A\0", 2)}));
  // The file has no [Software] header of its own; the key exists because a deeper one names it.
  EXPECT_TRUE(RegKey::open(RegRoot::kCurrentUser, "Software")) << "parents exist";
  auto root = RegKey::open(RegRoot::kCurrentUser, "");
  ASSERT_TRUE(root);
  // Other comes first although the file mentions Software first, so the expected order is not that
  // of the file.
  EXPECT_EQ(root->subKeyNames(), (std::vector<std::string>{"Other", "Software"}));
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirSpelling) {
  EXPECT_FALSE(RegKey::open(RegRoot::kCurrentUser, "Software\\Quorrin"));
  // The doubled and the trailing backslash yield no empty key names, as the path below shows.
  auto key = RegKey::create(RegRoot::kCurrentUser, "Software\\Quorrin\\\\Velko\\");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->path(), "Software\\Quorrin\\Velko");
  auto parent = RegKey::open(RegRoot::kCurrentUser, "SOFTWARE\\quorrin");
  ASSERT_TRUE(parent) << "parents are created with the key";
  EXPECT_EQ(parent->subKeyNames(), std::vector<std::string>{"Velko"});

  auto other = RegKey::open(RegRoot::kCurrentUser, "software\\QUORRIN\\velko");
  ASSERT_TRUE(other);
  ASSERT_TRUE(key->setValue("OnlineType", sz("Local")));
  // Writing through a second handle in different case replaces the value seen by the first, while
  // the list keeps the spelling used at creation.
  ASSERT_TRUE(other->setValue("ONLINETYPE", sz("Dial")));
  EXPECT_EQ(key->query("onlinetype"), sz("Dial"));
  EXPECT_EQ(key->valueNames(), std::vector<std::string>{"OnlineType"});

  EXPECT_TRUE(other->deleteValue("onlineTYPE"));
  EXPECT_FALSE(key->query("OnlineType"));
  EXPECT_FALSE(key->deleteValue("OnlineType")) << "nothing left to delete";
}

TEST_F(RegistryTest, TwoProcessesWritingKeepEachOthersValues) {
  // Created before the fork so that both children can open the key without racing to make it.
  ASSERT_TRUE(RegKey::create(RegRoot::kCurrentUser, "Shared"));
  constexpr int kValues = 40;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      auto key = RegKey::open(RegRoot::kCurrentUser, "Shared");
      bool ok = key.has_value();
      for (int i = 0; ok && i < kValues; ++i) {
        // Child 1 stores "7" under "p1-7", so the two sets of names cannot overlap and a missing
        // one means a lost write.
        ok =
            key->setValue("p" + std::to_string(p) + "-" + std::to_string(i), sz(std::to_string(i)));
      }
      // Leaves without running destructors or exit handlers, so the child does not carry on with
      // the parent's copy of the test and its fixture.
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // This process read the file before the children wrote; it must notice the change.
  auto key = RegKey::open(RegRoot::kCurrentUser, "Shared");
  ASSERT_TRUE(key);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kValues; ++i) {
      EXPECT_EQ(key->query("p" + std::to_string(p) + "-" + std::to_string(i)),
                sz(std::to_string(i)));
    }
  }
  // 2 × 40 names, so nothing beyond the children's values may appear.
  EXPECT_EQ(key->valueNames().size(), 2u * kValues);
}

// A damaged line costs that line only: the values around it are read, the file is copied
// aside as it was, and the next save writes it sound.
TEST_F(RegistryTest, DamagedFileIsReportedAndKeptAside) {
  // Starts with a UTF-8 byte order mark, which must not spoil the first header. The only bad line
  // is the unterminated text, followed directly by another key.
  const std::string damaged =
      "\xEF\xBB\xBF[Software]\n\"Kept\"=sz:\"yes\"\n\"Name\"=sz:\"unterminated\n"
      "[Other]\n\"Also\"=dword:00000002\n";
  corvia::test::writeFileBytes(userFile(), damaged);
  std::string reportedFile;
  std::string keptAs;
  setDamageReporter([&](std::string_view, const std::string& file, const std::string& aside) {
    reportedFile = file;
    keptAs = aside;
  });
  auto key = RegKey::open(RegRoot::kCurrentUser, "Software");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->query("Kept"), sz("yes"));
  EXPECT_FALSE(key->query("Name"));
  EXPECT_EQ(RegKey::open(RegRoot::kCurrentUser, "Other")->query("Also"),
            (RegValue{kRegDword, std::string("\x02\0\0\0", 4)}));
  EXPECT_EQ(reportedFile, userFile());
  // Must hold before the contents are compared: the original is still unchanged here, so a report
  // naming it as the copy would pass the next check.
  ASSERT_NE(keptAs, userFile());
  EXPECT_EQ(corvia::test::readFileBytes(keptAs), damaged) << "the damaged file is kept as it was";

  ASSERT_TRUE(key->setValue("Name", sz("fresh")));
  reopenAsNewProcess();
  // Emptied so that a report caused by the second reading would show.
  reportedFile.clear();
  key = RegKey::open(RegRoot::kCurrentUser, "Software");
  EXPECT_EQ(key->query("Name"), sz("fresh"));
  EXPECT_EQ(key->query("Kept"), sz("yes"));
  EXPECT_TRUE(reportedFile.empty()) << "the new file is sound";
  EXPECT_EQ(corvia::test::readFileBytes(keptAs), damaged);
}

TEST_F(RegistryTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  // Giving up root cannot be undone, so it happens in a child. Exit code 0 means the write was
  // refused, 1 that it went through, and 2 or 3 that the preparation failed.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Permission bits bind only an unprivileged user.
    constexpr uid_t kNobody = 65534;
    // The order matters: the directory is handed over while still root, and the group is changed
    // before the user because setuid takes away the right to do so.
    if (geteuid() == 0 && (chown(dir_.path().c_str(), kNobody, kNobody) != 0 ||
                           setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(2);
    }
    auto key = RegKey::create(RegRoot::kCurrentUser, "Software");
    // Mode 0200 leaves the owner able to write but not read, so the file's permissions alone would
    // not stop an overwrite.
    if (!key || !key->setValue("Kept", sz("value")) || chmod(userFile().c_str(), 0200) != 0) {
      _exit(3);
    }
    reopenAsNewProcess();
    _exit(RegKey::create(RegRoot::kCurrentUser, "Other") ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write over a file that could not be read must fail";
  EXPECT_NE(corvia::test::readFileBytes(userFile()).find("\"Kept\"=sz:\"value\""),
            std::string::npos);
}

// Each kind of bad line is reported, and the good key before it and after it are read.
TEST_F(RegistryTest, BadLinesAreReportedAndSkipped) {
  // The faults include three dword digits instead of eight, a non-hex digit, a type that is no
  // number or exceeds 32 bits, an unknown escape, a header without its bracket and an unquoted
  // name.
  const char* bad[] = {
      "\"BeforeAnyKey\"=sz:\"x\"\n",
      "[Key]\n\"Name\"=dword:123\n",
      "[Key]\n\"Name\"=hex:0g\n",
      "[Key]\n\"Name\"=hex(x):00\n",
      "[Key]\n\"Name\"=hex(99999999999):00\n",
      "[Key]\n\"Name\"=sz:\"bad \\q escape\"\n",
      "[Key]\n\"\"=sz:\"empty quoted name\"\n",
      "[Key\n\"Lost\"=sz:\"below a cut key\"\n",
      "[Key%zz]\n",
      "[Key]\nName=sz:\"x\"\n",
  };
  int reports = 0;
  setDamageReporter([&](std::string_view, const std::string&, const std::string&) { ++reports; });
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // A value before any key can only stand at the start.
    const std::string first = "[Before]\n\"A\"=sz:\"1\"\n";
    const std::string last = "[After]\n\"B\"=sz:\"2\"\n";
    // Only the first entry begins with a quote; it goes ahead of [Before], while the others stand
    // between the two good keys.
    corvia::test::writeFileBytes(userFile(),
                                 text[0] == '"' ? text + first + last : first + text + last);
    const int before = reports;
    EXPECT_EQ(RegKey::open(RegRoot::kCurrentUser, "Before")->query("A"), sz("1"));
    EXPECT_EQ(RegKey::open(RegRoot::kCurrentUser, "After")->query("B"), sz("2"));
    // A value under a broken header must not slip into the key above it.
    EXPECT_FALSE(RegKey::open(RegRoot::kCurrentUser, "Before")->query("Lost"));
    // The file is opened three times, yet its damage is reported once.
    EXPECT_EQ(reports, before + 1);
  }
}

}  // namespace
}  // namespace platform
