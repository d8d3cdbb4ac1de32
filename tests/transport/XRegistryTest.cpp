/*
 * Runs XRegistry against registry keys and INI files, which it reads and writes through the same
 * get and set with CCELL values. The fixture points both storage locations into a temporary
 * directory, so the tests do not share stored values. A short name refers to the address opened
 * last, while a whole address needs no open but leaves nothing open afterwards. Results are mostly
 * checked by another route, through RegKey or the bytes of the INI file, so that a matching error
 * in get and set cannot hide.
 */
#include "transport/XRegistry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/SafeFile.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace corvia {

// Googletest finds PrintTo by argument-dependent lookup, so it has to stand outside the unnamed
// namespace below. The quotes make empty strings and trailing spaces visible in failure messages.
inline void PrintTo(const RWCString& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}

namespace {

using platform::RegKey;
using platform::RegRoot;
using platform::RegValue;

// The trailing slash makes this the address of a key, so a value name or a further key can be
// appended directly. prefsKey names the same key in backslash form.
constexpr char kPrefs[] = "registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/";

class XRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVIA_REGISTRY_DIR", dir_.path().c_str(), 1);
    // This directory is named here but not created; the INI test creates it before it writes
    // win.ini.
    windows_ = dir_.path() + "/windows";
    setenv("CORVIA_WINDOWS_DIR", windows_.c_str(), 1);
  }

  // The environment belongs to the whole process, so the variables are cleared before dir_ goes
  // away and a later test could pick up its path.
  void TearDown() override {
    unsetenv("CORVIA_REGISTRY_DIR");
    unsetenv("CORVIA_WINDOWS_DIR");
  }

  // Gives direct access to the key behind kPrefs, creating it if needed, so that tests can store
  // or inspect raw values without going through XRegistry.
  static RegKey prefsKey() {
    return *RegKey::create(RegRoot::kCurrentUser, "SOFTWARE\\Quorrin\\Velko");
  }

  corvia::test::TempDir dir_;
  std::string windows_;
};

CCELL stringCell(const char* s) {
  CCELL c;
  c.setString(s);
  return c;
}

CCELL longCell(int32_t v) {
  CCELL c;
  c.setLong(v);
  return c;
}

TEST_F(XRegistryTest, RegistryValuesReadAsCells) {
  const std::string longText(300, 'x');

  struct Case {
    const char* name;
    RegValue stored;
    CCELL::Type tag;
    int32_t asLong;
    std::string asString;
  };

  // Numbers are stored low byte first: 01 01 00 00 reads as 1 + 256 = 257, and four ff bytes as -1
  // because the cell is signed. Binary data counts as a number when it has four bytes; eight give
  // an empty tag. Text loses one closing NUL but keeps inner ones, so the four bytes a, NUL, b,
  // NUL become three. The explicit lengths keep a literal from ending at its first NUL.
  const Case cases[] = {
      {"Dword", {platform::kRegDword, std::string("\x05\0\0\0", 4)}, CCELL::Type::kLong, 5, ""},
      {"Negative", {platform::kRegDword, "\xff\xff\xff\xff"}, CCELL::Type::kLong, -1, ""},
      {"Binary4",
       {platform::kRegBinary, std::string("\x01\x01\0\0", 4)},
       CCELL::Type::kLong,
       257,
       ""},
      {"Text", {platform::kRegSz, std::string("abc\0", 4)}, CCELL::Type::kString, 0, "abc"},
      {"TextNoNul", {platform::kRegSz, "abc"}, CCELL::Type::kString, 0, "abc"},
      {"InnerNul",
       {platform::kRegSz, std::string("a\0b\0", 4)},
       CCELL::Type::kString,
       0,
       std::string("a\0b", 3)},
      {"Long", {platform::kRegSz, longText + '\0'}, CCELL::Type::kString, 0, longText},
      {"Binary8", {platform::kRegBinary, "12345678"}, CCELL::Type::kNone, 0, ""},
      {"Expand", {platform::kRegExpandSz, std::string("%X%\0", 4)}, CCELL::Type::kNone, 0, ""},
  };
  RegKey key = prefsKey();
  for (const Case& c : cases) {
    // Stored through RegKey, so this test depends on the reading side of XRegistry alone.
    ASSERT_TRUE(key.setValue(c.name, c.stored));
  }
  XRegistry reg;
  ASSERT_TRUE(reg.open(kPrefs, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCELL cell = reg.get(c.name);
    EXPECT_EQ(cell.tag(), c.tag);
    // The number and the text are compared just for the tag that carries them; in the other rows
    // those columns are fillers.
    if (c.tag == CCELL::Type::kLong) {
      EXPECT_EQ(cell.asLong(), c.asLong);
    }
    if (c.tag == CCELL::Type::kString) {
      EXPECT_EQ(cell.asString().str(), c.asString);
    }
  }
  EXPECT_EQ(reg.get("Missing").tag(), CCELL::Type::kNone);
  EXPECT_EQ(reg.get("dWORD").asLong(), 5) << "value names ignore case";
}

TEST_F(XRegistryTest, CellsWriteRegistryValues) {
  XRegistry reg;
  ASSERT_TRUE(reg.open(kPrefs, true));
  RegKey key = prefsKey();
  CCELL yes;
  yes.setBool(1);
  CCELL no;
  no.setBool(0);
  CCELL number;
  number.setDouble(2.5);
  CCELL when;
  when.setTime(XTime(100));
  reg.set("Count", longCell(5));
  reg.set("Start Page", stringCell("http://h/"));
  reg.set("Yes", yes);
  reg.set("No", no);
  reg.set("Double", number);
  reg.set("Time", when);
  EXPECT_EQ(key.query("Count"), (RegValue{platform::kRegDword, std::string("\x05\0\0\0", 4)}));
  EXPECT_EQ(key.query("Start Page"), (RegValue{platform::kRegSz, std::string("http://h/\0", 10)}));
  EXPECT_EQ(key.query("Yes"), (RegValue{platform::kRegDword, std::string("\x01\0\0\0", 4)}));
  EXPECT_EQ(key.query("No"), (RegValue{platform::kRegDword, std::string(4, '\0')}));
  EXPECT_FALSE(key.query("Double")) << "doubles are not written";
  EXPECT_FALSE(key.query("Time")) << "times are not written";

  // The different case is deliberate: deleting has to find "Count" without regard to case, as
  // reading does.
  reg.set("COUNT", CCELL());
  EXPECT_FALSE(key.query("Count")) << "an empty cell deletes the value";
}

TEST_F(XRegistryTest, UnreadableValuesAreCarriedThroughASaveAndRestore) {
  // Neither value fits a number or a text cell: one is a list type, the other 1000 bytes of binary
  // data.
  const RegValue multi{platform::kRegMultiSz, std::string("a\0b\0\0", 5)};
  const RegValue blob{platform::kRegBinary, std::string(1000, '\xfe')};
  ASSERT_TRUE(
      RegKey::create(RegRoot::kCurrentUser, "Software\\Browser\\Main")->setValue("Multi", multi));
  ASSERT_TRUE(
      RegKey::open(RegRoot::kCurrentUser, "Software\\Browser\\Main")->setValue("Blob", blob));
  const char* names[] = {"Multi", "Blob"};
  XRegistry reg;
  for (const char* name : names) {
    const RWCString original =
        RWCString("registry://HKEY_CURRENT_USER/Software/Browser/Main/") + name;
    const RWCString saved = RWCString(kPrefs) + "Browsers/Main/" + name;
    // The cell has to carry the raw type and bytes even where its tag says it holds nothing, as
    // for Binary8 above. If set took such a cell for an empty one, it would delete the value
    // instead of saving it.
    reg.set(saved, reg.get(original));
    // Deletes the original, so the checks at the end can pass only if the restore loop wrote it
    // back.
    reg.set(original, CCELL());
  }
  auto main = RegKey::open(RegRoot::kCurrentUser, "Software\\Browser\\Main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->query("Multi"));
  for (const char* name : names) {
    const RWCString original =
        RWCString("registry://HKEY_CURRENT_USER/Software/Browser/Main/") + name;
    const RWCString saved = RWCString(kPrefs) + "Browsers/Main/" + name;
    reg.set(original, reg.get(saved));
  }
  // The key opened before the restore sees the new values, and they match in type as well as in
  // bytes.
  EXPECT_EQ(main->query("Multi"), multi);
  EXPECT_EQ(main->query("Blob"), blob);
}

TEST_F(XRegistryTest, OpeningAddresses) {
  XRegistry reg;
  EXPECT_FALSE(reg.open(kPrefs, false)) << "a missing key is not created without the flag";
  EXPECT_TRUE(reg.address().isEmpty());
  ASSERT_TRUE(reg.open(kPrefs, true));
  EXPECT_TRUE(RegKey::open(RegRoot::kCurrentUser, "SOFTWARE\\Quorrin")) << "parents too";
  EXPECT_TRUE(reg.open("registry://hkey_current_user/software/quorrin/velko/", false));
  // An unsupported root or scheme is refused even with the create flag. The address opened
  // successfully before does not survive these failures, which is why the relative open after them
  // has nothing to build on.
  EXPECT_FALSE(reg.open("registry://HKEY_USERS/SOFTWARE/", true));
  EXPECT_FALSE(reg.open("http://h/SOFTWARE/", true));
  EXPECT_FALSE(reg.open("Browsers/", true)) << "nothing was open to resolve against";

  ASSERT_TRUE(reg.open(kPrefs, false));
  // A relative address is resolved against the open one, and the result becomes the new open
  // address.
  ASSERT_TRUE(reg.open("Browsers/", true));
  EXPECT_EQ(reg.address().text(), RWCString(kPrefs) + "Browsers/");
  reg.set("Saved", longCell(7));
  EXPECT_EQ(reg.get(RWCString(kPrefs) + "Browsers/Saved").asLong(), 7);
  EXPECT_TRUE(reg.address().isEmpty()) << "a whole-address get leaves nothing open";
  EXPECT_EQ(reg.get("Saved").tag(), CCELL::Type::kNone);
  reg.set("Saved", longCell(8));  // nothing open: nothing written

  ASSERT_TRUE(reg.open(kPrefs, false));
  reg.set(RWCString(kPrefs) + "Other/Value", stringCell("v"));
  EXPECT_TRUE(reg.address().isEmpty()) << "a whole-address set leaves nothing open";
  XRegistry fresh;
  // Still 7, which proves that the set of 8 with nothing open did not reach the store. A second
  // XRegistry is used so that no state of the first one can influence the answer.
  EXPECT_EQ(fresh.get(RWCString(kPrefs) + "Browsers/Saved").asLong(), 7);
  EXPECT_EQ(fresh.get(RWCString(kPrefs) + "Other/Value").asString(), "v");

  ASSERT_TRUE(RegKey::create(RegRoot::kLocalMachine, "Software\\App Paths\\X.EXE")
                  ->setValue("", {platform::kRegSz, std::string("/opt/x\0", 7)}));
  EXPECT_EQ(fresh.get("registry://HKEY_LOCAL_MACHINE/Software/App Paths/X.EXE/").asString(),
            "/opt/x")
      << "the empty name is the key's default value";
}

TEST_F(XRegistryTest, IniAddresses) {
  ASSERT_TRUE(platform::makeDirectories(windows_, 0700));
  {
    // Binary mode keeps the line ends exactly as written, which matters because the file is
    // compared byte by byte later on.
    std::ofstream out(windows_ + "/win.ini", std::ios::binary);
    out << "; settings\r\n[Netscape]\r\nini=C:\\NS\\netscape.ini\r\n[Other]\r\nx=1\r\n";
  }
  XRegistry reg;
  // A file name without a directory is looked up in the windows directory, and "Win.ini" finds
  // win.ini despite the capital letter.
  CCELL ini = reg.get("inifile://Win.ini/Netscape/ini");
  EXPECT_EQ(ini.tag(), CCELL::Type::kString);
  EXPECT_EQ(ini.asString(), "C:\\NS\\netscape.ini");
  CCELL missing = reg.get("inifile://Win.ini/Netscape/none");
  EXPECT_EQ(missing.tag(), CCELL::Type::kNone);
  EXPECT_EQ(missing.asString(), "");
  CCELL present = reg.get("inifile://Win.ini/Other/x");
  EXPECT_EQ(present.tag(), CCELL::Type::kString);

  ASSERT_TRUE(reg.open("inifile://WIN.INI/netscape/", false));
  EXPECT_EQ(reg.get("INI").asString(), "C:\\NS\\netscape.ini");
  // A number is written as decimal text, and the empty cell after it removes the whole ini line.
  // Home lands inside its own section, before [Other], and the comment and the line ends stay as
  // they were.
  reg.set("Home", longCell(12));
  reg.set("ini", CCELL());
  EXPECT_EQ(test::readFileBytes(windows_ + "/win.ini"),
            "; settings\r\n[Netscape]\r\nHome=12\r\n[Other]\r\nx=1\r\n");

  // A key saved while absent is removed again when restored: the file is as it was.
  const std::string before = test::readFileBytes(windows_ + "/win.ini");
  // The key does not exist yet, so the saved cell is empty, and setting it later deletes the key
  // instead of leaving "proxy=" behind.
  CCELL saved = reg.get("proxy");
  reg.set("proxy", stringCell("127.0.0.1:3128"));
  EXPECT_NE(test::readFileBytes(windows_ + "/win.ini"), before);
  reg.set("proxy", saved);
  EXPECT_EQ(test::readFileBytes(windows_ + "/win.ini"), before);

  const std::string dir = dir_.path() + "/Netscape";
  ASSERT_TRUE(platform::makeDirectories(dir, 0700));
  // Slashes separate the parts of an address, so the path is written with backslashes behind a
  // drive prefix. XRegistry has to turn it back into the plain path, since the file is then
  // expected at dir + "/netscape.ini".
  std::string dosPath = "C|" + dir + "/netscape.ini";
  for (char& c : dosPath) {
    c = c == '/' ? '\\' : c;
  }
  const std::string longValue(1000, 'h');
  XRegistry other;
  // Just the directory exists at this point: the set has to create the file and its section as
  // well as the line. The 1000 characters check that long values are neither cut on writing nor on
  // reading.
  other.set(RWCString("inifile://" + dosPath + "/Main/Home Page"), stringCell(longValue.c_str()));
  EXPECT_EQ(test::readFileBytes(dir + "/netscape.ini"),
            "[Main]\r\nHome Page=" + longValue + "\r\n");
  // Section and key are given in lower case here, so finding the value shows that both names
  // ignore case.
  EXPECT_EQ(other.get(RWCString("inifile://" + dosPath + "/main/home page")).asString().str(),
            longValue);
}

}  // namespace
}  // namespace corvia
