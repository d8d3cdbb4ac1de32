/*
 * Round-trips the program's preferences through a registry kept as a text file in a temporary
 * directory, and checks what load() yields and what save() leaves on file. Tests act through
 * PCPreferences on one side and look at the stored cells, or the raw file text, on the other; a
 * second PCPreferences object usually does the reading, so values can't survive merely in memory.
 * Two environment variables, set before each test, choose where the registry and the sealing keys
 * live. Changing the secret directory in mid-test is how a lost or unobtainable key is simulated.
 * Two tests need no storage: they check the timestamping words and the splitting of markup into
 * tags.
 */
#include "shell/PCPreferences.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/CCELL.h"
#include "platform/SecretStore.h"
#include "tests/support/TempDir.h"
#include "transport/HttpUtil.h"
#include "transport/XRegistry.h"

namespace corvia {

// GoogleTest finds this overload by argument-dependent lookup, which would not look inside the
// unnamed namespace below.
inline void PrintTo(const RWCString& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}

namespace {

// The component after the scheme is also the base name of the file that registryFile() reads.
constexpr char kKey[] = "registry://HKEY_CURRENT_USER/SOFTWARE/Quorrin/Velko/";

class PCPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVIA_REGISTRY_DIR", dir_.path().c_str(), 1);
    setenv("CORVIA_SECRET_DIR", (dir_.path() + "/secret").c_str(), 1);
  }

  // Also undoes the secret directory that some tests set for themselves, so it can't leak into the
  // next test.
  void TearDown() override {
    unsetenv("CORVIA_REGISTRY_DIR");
    unsetenv("CORVIA_SECRET_DIR");
  }

  // Uses EXPECT because ASSERT returns without a value, which does not compile in a function that
  // returns a CCELL.
  static CCELL stored(const char* name) {
    XRegistry reg;
    EXPECT_TRUE(reg.open(kKey, false));
    return reg.get(name);
  }

  // Writes a string cell whatever type save() would use, which lets a test plant old or
  // hand-edited values. A failed ASSERT leaves only this helper, not the calling test.
  static void store(const char* name, const RWCString& text) {
    XRegistry reg;
    ASSERT_TRUE(reg.open(kKey, true));
    CCELL cell;
    cell.setString(text);
    reg.set(name, cell);
  }

  // A file that can't be opened gives an empty string, in which no search succeeds; a check that
  // some text is absent therefore needs another one showing that the file was written.
  std::string registryFile() const {
    std::ifstream in(dir_.path() + "/HKEY_CURRENT_USER.reg", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // GoogleTest builds a new fixture for each test, so each starts with its own directory.
  corvia::test::TempDir dir_;
};

// Begins with a zero byte, so code that treated the password as a zero-terminated string would
// lose all of it.
RWCString everyByte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<char>(i));
  }
  return RWCString(bytes);
}

void expectDefaults(PCPreferences& p) {
  EXPECT_TRUE(p.httpProxy().isEmpty());
  EXPECT_FALSE(p.patchWinsock());
  EXPECT_TRUE(p.aggCacher());
  EXPECT_EQ(p.onlineType(), 1);
  EXPECT_EQ(p.timestamping(), 1);
  EXPECT_EQ(p.inCacheMarkupText(), "");
  EXPECT_EQ(p.inCacheMarkup(0), "");
  EXPECT_EQ(p.outCacheMarkupText(), "<em></em>");
  EXPECT_EQ(p.outCacheMarkup(2), "<em>");
  EXPECT_EQ(p.outCacheMarkup(3), "</em>");
  EXPECT_EQ(p.browserAgent(), "");
  EXPECT_EQ(p.browserPath(), "");
  EXPECT_EQ(p.browserType(), "");
  EXPECT_EQ(p.connection(), "");
  EXPECT_EQ(p.connName(), "");
  EXPECT_EQ(p.cacheGlue(), "");
  EXPECT_EQ(p.statWinLeft(), -1);
  EXPECT_EQ(p.statWinTop(), -1);
  EXPECT_EQ(p.statwwshow(), 6);
  EXPECT_FALSE(p.help());
  EXPECT_FALSE(p.firstTime());
  EXPECT_EQ(p.lastAggCacheNum(), 0);
  EXPECT_TRUE(p.autoLaunch());
}

// Nothing has written the key here, so load() must leave members alone when their values are
// missing.
TEST_F(PCPreferencesTest, AFreshLoadKeepsTheDefaults) {
  PCPreferences p;
  expectDefaults(p);
  p.load(kKey);
  expectDefaults(p);
  EXPECT_EQ(p.passwordState(), PCPreferences::PasswordState::kNone);
}

// Each value set differs from its default; one that save() or load() skipped would come back as
// the default and fail.
TEST_F(PCPreferencesTest, EveryValueSurvivesSaveAndLoad) {
  // 18 + 1000 + 7 = 1025 characters, with quotes inside, to exercise both length and quoting in
  // the text file.
  const RWCString markup = "<font color=\"red\">" + RWCString('x', 1000) + "</font>";
  {
    PCPreferences p;
    p.httpProxy().set("http://proxy.example:8080/", XURL::kSetText);
    p.patchWinsock() = true;
    p.aggCacher() = false;
    p.onlineType() = 0;
    p.timestamping() = 2;
    p.setInCacheMarkup(markup);
    p.setOutCacheMarkup("<b>");
    p.browserAgent() = "Agent/1.0";
    p.browserPath() = "/usr/bin/browser";
    p.browserType() = "NETNAVIG";
    p.connection() = "Office line";
    p.connName() = "jo";
    p.cacheGlue() = everyByte();
    p.statWinLeft() = 17;
    p.statWinTop() = -3;
    p.statwwshow() = 1;
    p.help() = true;
    p.firstTime() = true;
    p.lastAggCacheNum() = 41;
    p.autoLaunch() = false;
    p.save(kKey);
  }
  PCPreferences q;
  q.load(kKey);
  EXPECT_EQ(q.httpProxy().text(), "http://proxy.example:8080/");
  EXPECT_TRUE(q.patchWinsock());
  EXPECT_FALSE(q.aggCacher());
  EXPECT_EQ(q.onlineType(), 0);
  EXPECT_EQ(q.timestamping(), 2);
  EXPECT_EQ(q.inCacheMarkupText(), markup);
  EXPECT_EQ(q.inCacheMarkup(2), "<font color=\"red\">");
  EXPECT_EQ(q.inCacheMarkup(3), "</font>");
  EXPECT_EQ(q.outCacheMarkup(1), "<b>");
  EXPECT_EQ(q.browserAgent(), "Agent/1.0");
  EXPECT_EQ(q.browserPath(), "/usr/bin/browser");
  EXPECT_EQ(q.browserType(), "NETNAVIG");
  EXPECT_EQ(q.connection(), "Office line");
  EXPECT_EQ(q.connName(), "jo");
  EXPECT_EQ(q.cacheGlue(), everyByte());
  EXPECT_EQ(q.passwordState(), PCPreferences::PasswordState::kProtected);
  EXPECT_EQ(q.statWinLeft(), 17);
  EXPECT_EQ(q.statWinTop(), -3);
  EXPECT_EQ(q.statwwshow(), 1);
  EXPECT_TRUE(q.help());
  EXPECT_TRUE(q.firstTime());
  EXPECT_EQ(q.lastAggCacheNum(), 41);
  EXPECT_FALSE(q.autoLaunch());

  // Booleans are longs on file, the banner place its word.
  EXPECT_EQ(stored("AutoLaunch").tag(), CCELL::Type::kLong);
  EXPECT_EQ(stored("Help").tag(), CCELL::Type::kLong);
  EXPECT_EQ(stored("Timestamping").asString(), "bottom");
  // The password is sealed: neither its bytes nor their base64 reach the file.
  const std::string file = registryFile();
  EXPECT_NE(file.find("Office line"), std::string::npos) << "sanity: the file is text";
  RWCString glue;
  // Plain base64 is the legacy form of the password, so finding it would mean that save() had not
  // sealed it.
  base64Encode(everyByte(), glue);
  EXPECT_EQ(file.find(glue.str()), std::string::npos);
  RWCString sealed;
  base64Decode(stored("CacheGlue").asString(), sealed);
  EXPECT_TRUE(platform::isProtectedBlob(sealed.view()));
}

TEST_F(PCPreferencesTest, AnEmptyProxyStaysEmptyAndAMissingOneClearsIt) {
  {
    PCPreferences p;
    p.save(kKey);
  }
  EXPECT_EQ(stored("httpProxy").asString(), "");
  EXPECT_EQ(stored("CacheGlue").asString(), "") << "no key file for an empty password";
  PCPreferences q;
  // Gives load() something to clear; with a fresh object, ignoring the empty stored value would
  // pass too.
  q.httpProxy().set("http://old/", XURL::kSetText);
  q.load(kKey);
  EXPECT_TRUE(q.httpProxy().isEmpty());
}

TEST_F(PCPreferencesTest, ALegacyPasswordIsReadAndSavedBackSealed) {
  RWCString legacy;
  base64Encode("old secret", legacy);
  store("CacheGlue", legacy);
  PCPreferences p;
  p.load(kKey);
  EXPECT_EQ(p.cacheGlue(), "old secret");
  EXPECT_EQ(p.passwordState(), PCPreferences::PasswordState::kLegacy);

  // The password is not touched between load() and save(), so saving alone must move it to the
  // sealed form.
  p.save(kKey);
  RWCString bytes;
  base64Decode(stored("CacheGlue").asString(), bytes);
  EXPECT_TRUE(platform::isProtectedBlob(bytes.view()));
  EXPECT_EQ(registryFile().find(legacy.str()), std::string::npos);
  PCPreferences q;
  q.load(kKey);
  EXPECT_EQ(q.cacheGlue(), "old secret");
  EXPECT_EQ(q.passwordState(), PCPreferences::PasswordState::kProtected);
}

TEST_F(PCPreferencesTest, AnUnopenablePasswordIsReportedAndKeptOnFile) {
  {
    PCPreferences p;
    p.cacheGlue() = "secret";
    p.save(kKey);
  }
  const RWCString sealed = stored("CacheGlue").asString();
  // The key is gone (another user, a lost key file): a new one cannot open the old blob.
  setenv("CORVIA_SECRET_DIR", (dir_.path() + "/other").c_str(), 1);
  PCPreferences p;
  // A prior value shows that a failed opening empties the password instead of leaving the old one
  // in place.
  p.cacheGlue() = "before";
  p.load(kKey);
  EXPECT_EQ(p.passwordState(), PCPreferences::PasswordState::kUnreadable);
  EXPECT_EQ(p.cacheGlue(), "") << "the sealed bytes are never taken as the password";
  // The empty password here means "could not be read". Saving it as empty would destroy a blob
  // that its own key could still open.
  p.save(kKey);
  EXPECT_EQ(stored("CacheGlue").asString(), sealed) << "written back as it was";

  // A new password replaces it.
  p.cacheGlue() = "new";
  p.save(kKey);
  PCPreferences q;
  q.load(kKey);
  EXPECT_EQ(q.cacheGlue(), "new");
}

TEST_F(PCPreferencesTest, NoKeyForSealingLeavesTheStoredPasswordAlone) {
  store("CacheGlue", "");
  // No directory can be created beneath a regular file, so the key store below can't come into
  // being, whatever the user's permissions.
  std::ofstream(dir_.path() + "/file") << "x";
  setenv("CORVIA_SECRET_DIR", (dir_.path() + "/file/keys").c_str(), 1);
  PCPreferences p;
  p.cacheGlue() = "secret";
  // When sealing fails, save() must keep the stored value and not fall back to an unsealed form.
  p.save(kKey);
  EXPECT_EQ(stored("CacheGlue").asString(), "");
  EXPECT_EQ(registryFile().find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(registryFile().find("secret"), std::string::npos);
}

// These cells are strings where save() writes longs for booleans, so load() has to convert: "0"
// must turn off two settings that are on by default.
TEST_F(PCPreferencesTest, StoredValuesAreReadByTheirTypes) {
  store("Timestamping", "Top");
  store("OnlineType", "0");
  store("AutoLaunch", "0");
  PCPreferences p;
  p.load(kKey);
  // An unknown word gives 0, not the default of 1.
  EXPECT_EQ(p.timestamping(), 0) << "the banner word compares exactly";
  EXPECT_EQ(p.onlineType(), 0);
  EXPECT_FALSE(p.autoLaunch());
}

TEST_F(PCPreferencesTest, TimestampingWords) {
  EXPECT_EQ(parseTimestamping("top"), 1);
  EXPECT_EQ(parseTimestamping("bottom"), 2);
  EXPECT_EQ(parseTimestamping("none"), 0);
  EXPECT_EQ(parseTimestamping("Top"), 0);
  EXPECT_EQ(parseTimestamping("top "), 0);
  EXPECT_EQ(timestampingText(1), "top");
  EXPECT_EQ(timestampingText(2), "bottom");
  EXPECT_EQ(timestampingText(0), "none");
  // Numbers outside the known range become "none", so 7 would read back as 0.
  EXPECT_EQ(timestampingText(7), "none");
}

// Part 2 is the first tag, part 3 the second and part 1 both joined; text outside the tags is
// dropped.
TEST_F(PCPreferencesTest, MarkupSplits) {
  struct Case {
    const char* markup;
    const char* open;
    const char* close;
  };

  // The second tag is taken by position, not by matching: "<b><i></i></b>" gives "<b>" and "<i>".
  // A "<" without a ">" makes no tag.
  const Case cases[] = {
      {"<em></em>", "<em>", "</em>"},
      {"<font size=\"2\" color=red></font>", "<font size=\"2\" color=red>", "</font>"},
      {"[<i>]</i> after", "<i>", "</i>"},
      {"<b>", "<b>", ""},
      {"<b><i></i></b>", "<b>", "<i>"},
      {"no tag at all", "", ""},
      {"< unclosed", "", ""},
      {"", "", ""},
  };
  // One object serves all the cases, so an empty part also proves that the previous case's tag was
  // cleared.
  PCPreferences p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    p.setInCacheMarkup(c.markup);
    p.setOutCacheMarkup(c.markup);
    EXPECT_EQ(p.inCacheMarkupText(), c.markup);
    EXPECT_EQ(p.inCacheMarkup(2), c.open);
    EXPECT_EQ(p.inCacheMarkup(3), c.close);
    EXPECT_EQ(p.inCacheMarkup(1), RWCString(c.open) + c.close);
    EXPECT_EQ(p.outCacheMarkup(2), c.open);
    EXPECT_EQ(p.outCacheMarkup(3), c.close);
  }
}

}  // namespace
}  // namespace corvia
