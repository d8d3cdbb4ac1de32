/*
 * Checks how a launched program is named, found in the process table, started and compared by
 * proxy address. init takes the directory, executable name and arguments; isRunning then looks for
 * the base name among the listed processes, and launch turns the quoted command line into an
 * argument vector. The process tests script the table, except one that starts a real child to
 * cover reaping as well.
 */
#include "browsers/XLaunchedApp.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "browsers/XBrowser.h"
#include "tests/support/FakeProcessSource.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

TEST(XLaunchedAppTest, ModuleBaseNameCutsDirectoryThenEverythingFromTheFirstDot) {
  struct Case {
    const char* in;
    const char* out;
  };

  // The directory goes first, with either slash, so the dot in "dir.d\prog" does not cut the name.
  // Case is kept, which leaves ignoring it to the comparison.
  const Case cases[] = {
      {"C:\\x\\netscape.exe", "netscape"},
      {"/opt/b/iexplore.exe", "iexplore"},
      {"a.b.c", "a"},
      {"", ""},
      {"dir.d\\prog", "prog"},
      {"NETSCAPE.EXE", "NETSCAPE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(moduleBaseName(c.in), c.out);
  }
}

TEST(XLaunchedAppTest, IsRunningComparesWholeBaseNamesIgnoringCaseAndSkipsZombies) {
  struct Case {
    const char* name;
    platform::ProcessInfo process;
    bool running;
  };

  // The path, the first argument and the command name are each enough for a match.
  // "netscape.exe.ab" is exactly 15 bytes and would shorten to "netscape", so it would match if
  // its length did not rule it out.
  const Case cases[] = {
      {"exe path", {10, "/w/NETSCAPE.EXE", "x", "x", false}, true},
      {"first argument", {10, "/usr/bin/loader", "C:\\b\\Netscape.exe", "loader", false}, true},
      {"command name", {10, "", "", "netscape.exe", false}, true},
      {"prefix only", {10, "/w/NETSCAPEX.EXE", "NETSCAPEX", "NETSCAPEX", false}, false},
      {"shorter", {10, "/w/netscap", "netscap", "netscap", false}, false},
      {"zombie", {10, "/w/netscape.exe", "netscape.exe", "netscape.exe", true}, false},
      // A 15-byte command name may be cut by the kernel, so it is not trusted.
      {"cut command name", {10, "", "", "netscape.exe.ab", false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeProcessSource source;
    source.table =
        std::vector<platform::ProcessInfo>{{1, "/sbin/init", "init", "init", false}, c.process};
    XLaunchedApp app;
    app.init("/w", "netscape.exe", "");
    EXPECT_EQ(app.isRunning(), c.running);
    EXPECT_EQ(app.running(), c.running);
  }
}

TEST(XLaunchedAppTest, IsRunningWithoutNameOrTableIsFalse) {
  test::FakeProcessSource source;
  source.table = std::vector<platform::ProcessInfo>{{1, "/x/prog", "prog", "prog", false}};
  XLaunchedApp unnamed;
  unnamed.init("/x", "", "");
  EXPECT_FALSE(unnamed.isRunning());
  // An empty name is answered without listing the processes at all.
  EXPECT_EQ(source.listed, 0);

  source.table.reset();  // the table cannot be read
  XLaunchedApp app;
  app.init("/x", "prog", "");
  EXPECT_FALSE(app.isRunning());
  // The table was asked for once, and failing to read it counts as not running.
  EXPECT_EQ(source.listed, 1);
}

TEST(XLaunchedAppTest, LaunchSplitsTheQuotedCommandLineIntoArguments) {
  struct Case {
    const char* name;
    const char* dir;
    const char* arguments;
    const char* line;
    std::vector<std::string> argv;
  };

  // The path is quoted so that "/opt/my browser" stays one argument. A trailing slash on the
  // directory is not doubled, backslashes become forward slashes, and empty arguments leave a
  // space at the end of the line but add no empty element to argv.
  const Case cases[] = {
      {"start page",
       "/opt/my browser",
       "http://corvia.local/",
       "\"/opt/my browser/netscape.exe\" http://corvia.local/",
       {"/opt/my browser/netscape.exe", "http://corvia.local/"}},
      {"no arguments", "/opt/b/", "", "\"/opt/b/netscape.exe\" ", {"/opt/b/netscape.exe"}},
      {"Windows directory",
       "C:\\Program Files\\b",
       "-x",
       "\"C:/Program Files/b/netscape.exe\" -x",
       {"C:/Program Files/b/netscape.exe", "-x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeProcessSource source;
    XLaunchedApp app;
    app.init(c.dir, "netscape.exe", c.arguments);
    EXPECT_EQ(app.commandLine(), c.line);
    EXPECT_TRUE(app.launch());
    ASSERT_EQ(source.spawned.size(), 1u);
    EXPECT_EQ(source.spawned[0].path, c.argv[0]);
    EXPECT_EQ(source.spawned[0].argv, c.argv);
  }
  test::FakeProcessSource failing;
  failing.spawnSucceeds = false;
  XLaunchedApp app;
  app.init("/opt/b", "netscape.exe", "");
  EXPECT_FALSE(app.launch());
}

TEST(XLaunchedAppTest, ASleepingChildRunsThenEndsAndIsReaped) {
  // The real process table, narrowed to this test's directory.
  test::TempDir dir;
  // The copy gets a name of its own, so the search by base name does not pick up some other sleep
  // process.
  std::filesystem::copy_file("/bin/sleep", dir.path() + "/napper.exe");
  test::ScopedEnv scope("CORVIA_PROCESS_DIR", dir.path());
  XLaunchedApp app;
  // Long enough to be seen running on a loaded machine, short enough to wait for.
  app.init(RWCString(dir.path()), "napper.exe", "2");
  EXPECT_FALSE(app.isRunning());
  ASSERT_TRUE(app.launch());
  EXPECT_TRUE(app.isRunning());
  // The child sleeps for two seconds; the limit of twenty keeps a failure from looping forever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app.isRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(app.isRunning());  // ended, and no zombie left to count
}

TEST(XLaunchedAppTest, SameProxyComparesHostIgnoringCaseLoopbackNamesAndPortsAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };

  const Case cases[] = {
      {"http://127.0.0.1:384", "http://127.0.0.1:384/", true},
      {"http://localhost:384", "http://127.0.0.1:384", true},
      {"http://PROXY.example:80", "http://proxy.example", true},
      {"http://127.0.0.1:385", "http://127.0.0.1:384", false},
      {"http://a:8080", "http://b:8080", false},
      {"", "http://127.0.0.1:384", false},
      {"ftp://127.0.0.1:384", "http://127.0.0.1:384", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    XURL a;
    XURL b;
    a.set(c.a, XURL::kSetText);
    b.set(c.b, XURL::kSetText);
    EXPECT_EQ(isSameProxy(a, b), c.same);
  }
}

}  // namespace
}  // namespace corvia
