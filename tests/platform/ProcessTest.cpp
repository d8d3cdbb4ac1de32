/*
 * Checks the splitting of Windows command lines and the starting, watching and listing of real
 * child processes. The children are small system programs whose output or end is known beforehand.
 * Waiting always has a limit, so a child that hangs makes a check fail and does not stop the run.
 */
#include "platform/Process.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace platform {
namespace {

TEST(ProcessTest, SplitWindowsCommandLineFollowsTheWindowsRules) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  };

  // The second row ends in a space, which must not add an empty argument. An unclosed quote in the
  // last row runs to the end of the text.
  const Case cases[] = {
      {"", {}},
      {"\"C:\\Program Files\\b\\netscape.exe\" ", {"C:\\Program Files\\b\\netscape.exe"}},
      {"\"/opt/b/x.exe\" http://h/?a=1&b=2", {"/opt/b/x.exe", "http://h/?a=1&b=2"}},
      {"prog a\tb  c", {"prog", "a", "b", "c"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},              // 3 backslashes, quote: \"
      {"prog \"a\\\\\" b", {"prog", "a\\", "b"}},           // 2 backslashes, quote ends
      {"prog a\\b\\\\c", {"prog", "a\\b\\\\c"}},            // no quote: literal
      {"prog \"a\"\"b\"", {"prog", "a\"b"}},                // doubled quote inside quotes
      {"C:\\dir\\prog.exe x", {"C:\\dir\\prog.exe", "x"}},  // the program keeps its "\"
      {"prog \"unterminated arg", {"prog", "unterminated arg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(splitWindowsCommandLine(c.in), c.out);
  }
}

TEST(ProcessTest, CaptureOutputReadsStdoutAndGivesUpOnAHangingProgram) {
  // The program's path and its argument list are separate, and the list starts with the program's
  // own name.
  std::optional<std::string> out =
      captureOutput("/bin/echo", {"echo", "4.70.1155"}, std::chrono::seconds(20));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "4.70.1155\n");

  // The sleep lasts far longer than the 100 ms allowed, and the answer is then an empty optional,
  // as it is for a program that cannot be started.
  EXPECT_FALSE(captureOutput("/bin/sleep", {"sleep", "30"}, std::chrono::milliseconds(100)));
  EXPECT_FALSE(captureOutput("/nonexistent/prog", {"prog"}, std::chrono::seconds(1)));
}

TEST(ProcessTest, SpawnedChildIsReapedAndListed) {
  std::optional<pid_t> pid = spawnProcess("/bin/sleep", {"sleep", "0.2"});
  ASSERT_TRUE(pid.has_value());
  std::optional<std::vector<ProcessInfo>> table = listProcesses();
  ASSERT_TRUE(table.has_value());
  // This very process is the one entry certain to be in the table, so it is looked up to check the
  // fields.
  auto self = std::find_if(table->begin(), table->end(),
                           [](const ProcessInfo& p) { return p.pid == getpid(); });
  ASSERT_NE(self, table->end());
  EXPECT_FALSE(self->zombie);
  EXPECT_FALSE(self->exePath.empty());
  // Asks every 20 ms, at most 1000 times, which allows about 20 seconds for a child that sleeps
  // 0.2.
  for (int i = 0; i < 1000 && childRunning(*pid); ++i) {
    usleep(20000);
  }
  EXPECT_FALSE(childRunning(*pid));
  // A program that cannot be executed is reported by the call itself, not by a child that starts
  // and then fails.
  EXPECT_FALSE(spawnProcess("/nonexistent/prog", {"prog"}).has_value());
}

// A detached child has a process group of its own and /dev/null for input and output.
TEST(ProcessTest, ADetachedChildRunsInItsOwnGroupWithoutOurInputAndOutput) {
  corvia::test::TempDir dir;
  const std::string report = dir.path() + "/report";
  // The shell looks at itself through $$, which keeps naming the main shell inside the command
  // substitution, where output goes to a pipe. Fields 1 and 5 of its stat line are the process id
  // and the group id. The report is written under another name and then moved, so it appears only
  // when complete.
  const std::string script =
      "seen=$(readlink /proc/$$/fd/0 /proc/$$/fd/1; cut -d' ' -f1,5 /proc/$$/stat); "
      "printf '%s\\n' \"$seen\" > '" +
      report + ".tmp'; mv '" + report + ".tmp' '" + report + "'";
  std::optional<pid_t> pid = spawnDetached("/bin/sh", {"sh", "-c", script});
  ASSERT_TRUE(pid.has_value());
  for (int i = 0; i < 1000 && childRunning(*pid); ++i) {
    usleep(20000);
  }
  EXPECT_FALSE(childRunning(*pid)) << "reaped";
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  // The same number twice means that the child's group id equals its own process id, so it leads a
  // new group.
  EXPECT_EQ(text.str(),
            "/dev/null\n/dev/null\n" + std::to_string(*pid) + " " + std::to_string(*pid) + "\n");
}

}  // namespace
}  // namespace platform
