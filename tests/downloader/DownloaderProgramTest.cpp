// Runs the front end program itself beside a stand-in delivery (and once beside the real
// one): each test installs both in a temporary program directory and points the per-user
// channel, the registry and the Windows directory at temporary directories.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/ChannelDeliveryLink.h"
#include "platform/Channel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FakeDeliveryInstall.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FreePort.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(60);  // generous: sanitizer builds start slowly

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class DownloaderProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = install_.paths.programDir + "/CorviaDownloader";
    fs::copy_file(CORVIA_DOWNLOADER_PATH, program_);
    fs::create_symlink("CorviaDownloader", install_.paths.corviarun());
    // The browser was offered before: no first-run box.
    test::writeFileBytes(install_.paths.settingsFile(), "[Options]\r\nBrowser=0\r\n");
  }

  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // An engine left behind by a failed test.
    ChannelDeliveryLink link(ChannelDeliveryLink::deliveryWindowClass(install_.paths));
    if (link.title()) {
      (void)test::runChild({install_.paths.deliveryProgram(), "-x"}, "/dev/null", kWait);
    }
  }

  // Starts the program named `name` in the program directory with `words`.
  pid_t start(const std::vector<std::string>& words, const std::string& name = "CorviaDownloader") {
    std::vector<std::string> argv{install_.paths.programDir + "/" + name};
    argv.insert(argv.end(), words.begin(), words.end());
    const pid_t pid =
        test::spawnChild(argv, "/dev/null", install_.root() + "/front-end-" + name + ".err");
    EXPECT_NE(pid, 0);
    children_.push_back(pid);
    return pid;
  }

  // The exit code once the process ended, or nothing when it still runs after `limit`.
  std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit = kWait) {
    std::optional<int> code;
    waitFor(
        [&] {
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) != pid) {
            return false;
          }
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    if (code) {
      std::erase(children_, pid);
    }
    return code;
  }

  std::vector<std::string> commands() const { return install_.lines("commands.log"); }

  bool commandsReach(size_t count) const {
    return waitFor([&] { return commands().size() >= count; });
  }

  test::FakeDeliveryInstall install_{CORVIA_FAKE_DELIVERY_PATH};
  std::string program_;
  std::vector<pid_t> children_;
};

TEST_F(DownloaderProgramTest, StartsOnceHandsOverAndExitGivesTheBrowserBackBeforeDeliveryEnds) {
  const pid_t first = start({});
  const std::vector<std::string> load = {
      "-bn",
      "-bn -h proxycache=pc_setPrefs&pc_onlinetype=Local",
      "-bn -bu",
      "-bn -h proxycache=pc_setprefs&pc_timestamping=top",
  };
  ASSERT_TRUE(commandsReach(load.size())) << testing::PrintToString(commands());
  EXPECT_EQ(commands(), load);
  // delivery reports back through the front end's other name.
  EXPECT_NE(test::readFileBytes(install_.paths.oemConfig())
                .find("\r\nloggercommandline=\"" + install_.paths.corviarun() + "\"\r\n"),
            std::string::npos);

  // A second start without words asks the first to show itself and ends; so does one with
  // words, which become the first one's command.
  EXPECT_EQ(waitExit(start({})), 0);
  const pid_t exit = start({"EXIT"});
  EXPECT_EQ(waitExit(exit), 0);
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_TRUE(waitFor([this] { return install_.noEngineRuns(); }));
  std::vector<std::string> expected = load;
  expected.insert(expected.end(), {"-bn -bu", "-bn -x"});
  EXPECT_EQ(commands(), expected);
  EXPECT_EQ(install_.lines("engines.log").size(), 2u);  // one engine, which ended
}

// The end of the user's session (SIGTERM) takes the path of EXIT, and a start with words
// while none runs makes that one the running front end, its words its first command.
TEST_F(DownloaderProgramTest, ASessionsEndEndsItAsExitDoes) {
  const pid_t first = start({"SHOW"});
  ASSERT_TRUE(commandsReach(4));
  kill(first, SIGTERM);
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_TRUE(waitFor([this] { return install_.noEngineRuns(); }));
  const std::vector<std::string> all = commands();
  ASSERT_EQ(all.size(), 6u) << testing::PrintToString(all);
  EXPECT_EQ(all[4], "-bn -bu");
  EXPECT_EQ(all[5], "-bn -x");
}

// At the first start a box asks for a browser; the session's end closes it instead of
// waiting for an answer nobody may give, and ends the program as EXIT does.
TEST_F(DownloaderProgramTest, ASessionsEndDuringTheFirstStartsBoxStillEndsIt) {
  fs::remove(install_.paths.settingsFile());
  const pid_t first = start({});
  ASSERT_TRUE(commandsReach(1));  // delivery started; the box comes next
  kill(first, SIGTERM);
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_TRUE(waitFor([this] { return install_.noEngineRuns(); }));
  const std::vector<std::string> all = commands();
  ASSERT_GE(all.size(), 2u) << testing::PrintToString(all);
  EXPECT_EQ(all[all.size() - 2], "-bn -bu");
  EXPECT_EQ(all.back(), "-bn -x");
}

// A delivery asked of the running front end by a second start ("START,1": the Daily list)
// writes the list's package page and has delivery subscribe to it, then deliver it, in order.
TEST_F(DownloaderProgramTest, ADeliveryAskedByASecondStartSubscribesThenDelivers) {
  test::writeFileBytes(install_.paths.settingsFile(),
                       "[Options]\r\nBrowser=0\r\n[List]\r\n"
                       "1=1\x84"
                       "1\x84"
                       "Docs\x84http://docs.test/\x84"
                       "7\x84\r\n");
  const pid_t first = start({});
  ASSERT_TRUE(commandsReach(4));
  EXPECT_EQ(waitExit(start({"START,1"})), 0);
  ASSERT_TRUE(commandsReach(6)) << testing::PrintToString(commands());
  const std::vector<std::string> all = commands();
  const std::string package = "pc_package=http%3a%2f%2fcorvia.local%2fuser%2fDaily.htm";
  EXPECT_EQ(all[4], "-bn -h proxycache=pc_subscribe&" + package);
  EXPECT_EQ(all[5], "-bn -h proxycache=pc_deliver&" + package);
  const std::string page = test::readFileBytes(install_.paths.userDir() + "/Daily.htm");
  EXPECT_NE(page.find("<cachesite name=Scheduled_Daily>"), std::string::npos) << page;
  EXPECT_NE(page.find("<cacheitem href=http://docs.test/>"), std::string::npos) << page;
  kill(first, SIGTERM);
  EXPECT_EQ(waitExit(first), 0);
}

TEST_F(DownloaderProgramTest, TheLoggersReportReachesTheRunningOneAndAdoptsTheRecordedPackage) {
  test::writeFileBytes(install_.paths.userDir() + "/qspec3.htm",
                       "<cachesite name=\"Rec\">\n<cacheitem href=\"http://example.test/a.htm\" "
                       "diglevel=1>\n</cachesite>\n");
  const pid_t first = start({});
  ASSERT_TRUE(commandsReach(4));
  const std::string package = "http%3A%2F%2Fcorvia.local%2FUSER%2Fqspec3.htm";
  EXPECT_EQ(waitExit(start({"-a", "pc_specify", "-e", "200", "-p", package, "-pcat", "Daily"},
                           "corviarun")),
            0);
  ASSERT_TRUE(commandsReach(5));
  EXPECT_EQ(commands()[4], "-bn -h proxycache=pc_unsubscribe&pc_package=" + package);
  EXPECT_TRUE(waitFor([this] { return !fs::exists(install_.paths.userDir() + "/qspec3.htm"); }));

  EXPECT_EQ(waitExit(start({"EXIT"})), 0);
  EXPECT_EQ(waitExit(first), 0);
  // The adopted address is in the Daily list that the end of the program saved.
  EXPECT_NE(test::readFileBytes(install_.paths.settingsFile()).find("http://example.test/a.htm"),
            std::string::npos);
}

TEST_F(DownloaderProgramTest, WithTheRealDeliveryTheTitleIsAnsweredAndTheEndEndsIt) {
  // The real delivery and its shipped data in place of the stand-in.
  fs::remove(install_.paths.deliveryProgram());
  fs::copy_file(CORVIA_DELIVERY_PATH, install_.paths.deliveryProgram());
  std::string oem = test::readFileBytes(std::string(CORVIA_DATA_DIR) + "/TEMPLATE/oem.cfg");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{
            "proxyport=8384", "proxyport=" + std::to_string(test::freeLoopbackPort())},
        {"showsplash=yes", "showsplash=no"}}) {
    const size_t at = oem.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    oem.replace(at, from.size(), to);
  }
  test::writeFileBytes(install_.paths.oemConfig(), oem);

  const pid_t first = start({});
  ChannelDeliveryLink link(ChannelDeliveryLink::deliveryWindowClass(install_.paths));
  std::optional<std::string> title;
  EXPECT_TRUE(waitFor([&] { return (title = link.title()).has_value(); }));
  EXPECT_EQ(title.value_or("").rfind("Velko", 0), 0u) << title.value_or("(none)");
  EXPECT_EQ(waitExit(start({"EXIT"})), 0);
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_TRUE(waitFor([&link] { return !link.title(); }));
  // Nothing holds delivery's instance lock any more.
  std::unique_ptr<platform::ChannelEndpoint> endpoint;
  std::string error;
  EXPECT_TRUE(waitFor([&] {
    return platform::ChannelEndpoint::open(link.windowClass(), endpoint, &error) ==
           platform::ChannelEndpoint::OpenResult::kOwned;
  }));
}

}  // namespace
}  // namespace corvia
