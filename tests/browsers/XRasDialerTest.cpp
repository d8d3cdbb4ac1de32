// The dial-up connection against the scripted phone book of FakeDialUp: entries, dialing with
// its second attempt, adopting a line that is up, hanging up, and the time limits.
#include "browsers/XRasDialer.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/CCELL.h"
#include "tests/support/FakeDialUp.h"
#include "tests/support/FakeProcessSource.h"
#include "tests/support/TempDir.h"
#include "transport/XRegistry.h"

namespace corvia {

// Google Test finds this by argument-dependent lookup, so it has to stand in corvia itself; in the
// unnamed namespace below it would be missed.
inline void PrintTo(const RWCString& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}

namespace {

using Calls = std::vector<std::string>;

class XRasDialerTest : public ::testing::Test {
 protected:
  // Only Office gets a stored user name, which the credentials test relies on; jo and pw show up
  // in the expected calls as "jo:pw".
  XRasDialerTest() {
    fake_.addEntry("Home");
    fake_.addEntry("Office", "stored");
    dialer_.setUserName("jo");
    dialer_.setPassword("pw");
  }

  // dir_ comes first because the members after it are built from its path, and it must outlive
  // them.
  test::TempDir dir_;
  test::ScopedEnv registry_{"CORVIA_REGISTRY_DIR", dir_.path() + "/registry"};
  test::FakeDialUp fake_{dir_.path()};
  XRasDialer dialer_;
};

TEST_F(XRasDialerTest, DialMakesASecondAttemptAndReportsTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> failures;
    bool dialed;
    const char* error;
    Calls calls;
  };

  // Each failed attempt is followed by a hang-up, so two failures give up, down, up, down. The
  // error is empty when the second attempt succeeds; after two failures "BUSY" is kept, not "NO
  // CARRIER".
  const Case cases[] = {
      {"the first attempt succeeds", {}, true, "", {"up Office jo:pw"}},
      {"the second attempt succeeds",
       {"BUSY"},
       true,
       "",
       {"up Office jo:pw", "down Office", "up Office jo:pw"}},
      {"both fail: the first text",
       {"BUSY", "NO CARRIER"},
       false,
       "BUSY",
       {"up Office jo:pw", "down Office", "up Office jo:pw", "down Office"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that dialed leaves Office up, so the line is put down before the next one starts.
    fake_.setLineUp("Office", false);
    fake_.failNext("Office", c.failures);
    dialer_.setup("Office");
    EXPECT_EQ(dialer_.dial(), c.dialed);
    EXPECT_EQ(dialer_.errorText(), c.error);
    EXPECT_EQ(fake_.takeCalls(), c.calls);
    EXPECT_EQ(dialer_.dialedByUs(), c.dialed);
    EXPECT_EQ(dialer_.isConnected(), c.dialed);
    EXPECT_EQ(dialer_.connection(), c.dialed ? "Office" : "");
  }
}

TEST_F(XRasDialerTest, TheGivenUserNameReplacesTheStoredOneAndThePasswordGoesWhole) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    const char* call;
  };

  // The stored name is used when the given one is empty, and an empty password still leaves the
  // colon, as in "ann:".
  const Case cases[] = {
      {"no user name: the stored one", "", "secret", "up Office stored:secret"},
      {"a given user name", "ann", "x", "up Office ann:x"},
      {"no password", "ann", "", "up Office ann:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.setLineUp("Office", false);
    dialer_.setUserName(c.user);
    dialer_.setPassword(c.password);
    dialer_.setup("Office");
    ASSERT_TRUE(dialer_.dial());
    EXPECT_EQ(fake_.takeCalls(), Calls{c.call});
  }
}

TEST_F(XRasDialerTest, APasswordThatACommandPrintsIsNotInTheErrorText) {
  // The first text contains the password pw set by the constructor, which comes back as ***. The
  // second text, "again", is not reported.
  fake_.failNext("Office", {"login pw refused", "again"});
  dialer_.setup("Office");
  EXPECT_FALSE(dialer_.dial());
  EXPECT_EQ(dialer_.errorText(), "login *** refused");
}

TEST_F(XRasDialerTest, EntriesAreListedInPhoneBookOrder) {
  XStringList list;
  // enumEntries appends, so an entry already in the list stays at index 0.
  list.insert("kept");
  dialer_.enumEntries(list);
  ASSERT_EQ(list.entries(), 3);
  EXPECT_EQ(list[1], "Home");
  EXPECT_EQ(list[2], "Office");
  EXPECT_TRUE(dialer_.init());

  // A phone book that cannot be read leaves the list and says why; none at all means no
  // dial-up.
  std::filesystem::remove(fake_.phoneBook());
  // A directory under the phone book's name exists but cannot be read as a file, which sets an
  // unreadable book apart from an absent one.
  std::filesystem::create_directory(fake_.phoneBook());
  dialer_.enumEntries(list);
  EXPECT_EQ(list.entries(), 3);
  EXPECT_NE(dialer_.errorText().str().find("cannot be read"), std::string::npos);
  std::filesystem::remove(fake_.phoneBook());
  EXPECT_FALSE(dialer_.init());
}

TEST_F(XRasDialerTest, AttachPrefersTheEntryThenAdoptsTheFirstLineThatIsUp) {
  struct Case {
    const char* name;
    bool homeUp;
    bool officeUp;
    const char* entry;
    bool attached;
    const char* inUse;
  };

  // When only Home is up, that line is taken over; when nothing is up, attach fails and entryInUse
  // still gives Office.
  const Case cases[] = {
      {"the entry's own line", true, true, "Office", true, "Office"},
      {"another line is adopted", true, false, "Office", true, "Home"},
      {"nothing is up", false, false, "Office", false, "Office"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.setLineUp("Home", c.homeUp);
    fake_.setLineUp("Office", c.officeUp);
    // A line this object dialed before: attach forgets that it did.
    fake_.setLineUp("Office", false);
    dialer_.setup("Office");
    ASSERT_TRUE(dialer_.dial());
    // The dial above has set dialedByUs, so the false expected below shows that attach clears it.
    // Only now does the line get the state the case asks for.
    fake_.setLineUp("Office", c.officeUp);
    EXPECT_EQ(dialer_.attach(c.entry), c.attached);
    EXPECT_EQ(dialer_.entryInUse(), c.inUse);
    EXPECT_FALSE(dialer_.dialedByUs()) << "an adopted line is never ours to hang up";
    EXPECT_EQ(dialer_.isConnected(), c.attached);
  }
}

TEST_F(XRasDialerTest, AnEmptyEntryIsTheStoredDefault) {
  dialer_.setup("");
  // No default is stored yet, so there is no entry to dial, whereas attach can still take a line
  // that is up.
  EXPECT_FALSE(dialer_.dial());
  fake_.setLineUp("Home", true);
  EXPECT_TRUE(dialer_.attach("")) << "the first line that is up";
  EXPECT_EQ(dialer_.entryInUse(), "Home");

  XRegistry key;
  ASSERT_TRUE(key.open(XRasDialer::kRemoteAccessKey, true));
  CCELL office;
  office.setString("Office");
  key.set("Default", office);
  key.close();
  dialer_.setup("");
  EXPECT_EQ(dialer_.entry(), "Office");
  EXPECT_TRUE(dialer_.dial());
}

TEST_F(XRasDialerTest, HangUpEndsTheLineAndKeepsTheFlag) {
  dialer_.setup("Office");
  ASSERT_TRUE(dialer_.dial());
  (void)fake_.takeCalls();
  EXPECT_TRUE(dialer_.hangUp());
  EXPECT_EQ(fake_.takeCalls(), Calls{"down Office"});
  EXPECT_FALSE(fake_.lineUp("Office"));
  EXPECT_FALSE(dialer_.isConnected());
  // The flag tells who dialed the line, not whether it is still up, so it outlives the hang-up.
  EXPECT_TRUE(dialer_.dialedByUs());
  EXPECT_FALSE(dialer_.hangUp()) << "no line is held any more";
}

TEST_F(XRasDialerTest, ALineThatStaysUpOrACommandThatHangsIsGivenUpInTime) {
  dialer_.setTimeLimits(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
  dialer_.setup("Office");
  ASSERT_TRUE(dialer_.dial());
  (void)fake_.takeCalls();
  fake_.stickOnDown("Office");
  auto start = std::chrono::steady_clock::now();
  // hangUp reports true although the line stays up; it stops waiting once its limit has passed.
  EXPECT_TRUE(dialer_.hangUp());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(fake_.lineUp("Office"));

  fake_.hangOnUp("Home");
  dialer_.setup("Home");
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dialer_.dial());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(dialer_.errorText(), "The connect command of \"Home\" did not finish in time.");
  // The list starts with the hang-up of Office, since calls were last taken before it. Home then
  // gets both attempts, each cut off by the time limit and followed by its own hang-up.
  EXPECT_EQ(fake_.takeCalls(),
            (Calls{"down Office", "up Home jo:pw", "down Home", "up Home jo:pw", "down Home"}));
}

}  // namespace
}  // namespace corvia
