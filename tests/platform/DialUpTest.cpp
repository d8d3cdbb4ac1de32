// The phone book's text and the running of an entry's command.
#include "platform/DialUp.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Covers the parsing rules in one text. Lines before the first section are dropped, section names
// and keys are trimmed, and "UP" and "Down" match in other cases. A line splits at its first
// equals sign, so "user=jo=1" gives "jo=1". The last line counts without a line end.
TEST(DialUpTest, ThePhoneBookIsReadEntryByEntry) {
  const std::string text =
      "up=/ignored before any entry\r\n"
      "# a comment\n"
      "[ Office ]\r\n"
      "  UP = \"/opt/dial up/pon\" office\r\n"
      "Down=/usr/bin/poff office\n"
      "; status=/commented/out\n"
      "user=jo=1\n"
      "no equals sign\n"
      "[Home]\n"
      "status=/bin/true";
  const std::vector<DialUpEntry> entries = parsePhoneBook(text);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Office");
  // The quotes stay in the value, because they keep the program path with its space together when
  // the command is split later.
  EXPECT_EQ(entries[0].up, "\"/opt/dial up/pon\" office");
  EXPECT_EQ(entries[0].down, "/usr/bin/poff office");
  // The only status line of this section is commented out, so the field stays empty.
  EXPECT_EQ(entries[0].status, "");
  EXPECT_EQ(entries[0].user, "jo=1");
  EXPECT_EQ(entries[1].name, "Home");
  EXPECT_EQ(entries[1].status, "/bin/true");
  EXPECT_TRUE(parsePhoneBook("").empty());
}

TEST(DialUpTest, ACommandGivesItsOutcomeAndTheFirstLineItWrote) {
  using Outcome = DialUpCommandResult::Outcome;
  const auto limit = std::chrono::milliseconds(2000);

  struct Case {
    const char* name;
    std::string command;
    Outcome outcome;
    int status;
    std::string firstLine;
  };

  // The printf row writes 150 zeros, of which 100 are kept. In the input row the shell reads "jo"
  // and then "pw" and echoes them swapped as "pwjo", which shows both lines arrived in order. The
  // exit status is -1 wherever no program ran to its own end.
  const Case cases[] = {
      {"success", "/bin/sh -c \"echo up; echo more\"", Outcome::kSucceeded, 0, "up"},
      {"failure", "/bin/sh -c \"echo BUSY; exit 3\"", Outcome::kFailed, 3, "BUSY"},
      {"a long first line is cut", "/bin/sh -c \"printf '%0150d' 0\"", Outcome::kSucceeded, 0,
       std::string(100, '0')},
      {"the input arrives", "/bin/sh -c \"read -r a; read -r b; echo $b$a\"", Outcome::kSucceeded,
       0, "pwjo"},
      {"no program", "/nonexistent/pon", Outcome::kNotStarted, -1, ""},
      {"no command", "", Outcome::kNoCommand, -1, ""},
      {"too slow", "/bin/sleep 30", Outcome::kTimedOut, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const DialUpCommandResult r =
        runDialUpCommand(c.command, "jo\npw\n",
                         c.outcome == Outcome::kTimedOut ? std::chrono::milliseconds(200) : limit);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.firstLine, c.firstLine);
    // The slow row sleeps for 30 seconds, so staying under 5 shows that the call gave up at its
    // 200 ms limit and did not wait for the program.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace platform
