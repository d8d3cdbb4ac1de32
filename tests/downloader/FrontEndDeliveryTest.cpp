// The front end's delivery with the real delivery program: a site on a loopback nginx is
// added to the Once list and delivered once through delivery's command lines and the
// package page the entry store writes; with nginx stopped, curl then reads the site through
// delivery's proxy from its cache. Skipped where nginx or curl is missing, unless CI requires
// them.
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/DeliveryLauncher.h"
#include "downloader/DownloaderPaths.h"
#include "downloader/EntryStore.h"
#include "platform/Channel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FreePort.h"
#include "tests/support/NginxSite.h"
#include "tests/support/PerUserPlaces.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace corvia {
namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(60);  // sanitizer builds deliver slowly
constexpr char kWindowClass[] = "FrontEndTestCls";

std::string findProgram(const std::string& program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

// Starts delivery with each option text split at blanks, one after the other, each waited
// for: a second instance hands its line to the running engine and ends.
class WaitingLauncher : public DeliveryLauncher {
 public:
  explicit WaitingLauncher(std::string program, std::string outFile)
      : program_(std::move(program)), outFile_(std::move(outFile)) {}

  void start(std::string_view options) override {
    std::vector<std::string> argv{program_};
    std::stringstream words{std::string(options)};
    std::string word;
    while (words >> word) {
      argv.push_back(word);
    }
    started.emplace_back(options);
    results.push_back(test::runChild(argv, outFile_, std::chrono::seconds(30)));
  }

  std::vector<std::string> started;
  std::vector<int> results;

 private:
  std::string program_;
  std::string outFile_;
};

class FrontEndDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.programDir = dir_.path() + "/front";
    const std::string d = paths_.deliveryDir();
    fs::create_directories(d + "/TEMPLATE/PATCH");
    fs::create_directories(d + "/CACHE");
    fs::create_directories(paths_.userDir());
    fs::copy_file(CORVIA_DELIVERY_PATH, paths_.deliveryProgram());
    test::writeFileBytes(d + "/TEMPLATE/home.htm", "<html><body><p>Home</p></body></html>");
    test::writeFileBytes(d + "/TEMPLATE/offline.htm", "<html><body>offline</body></html>");
    places_.emplace(dir_.path());
  }

  void TearDown() override {
    stopEngine();
    places_.reset();
  }

  void usePort(uint16_t port) {
    port_ = port;
    test::writeFileBytes(paths_.oemConfig(),
                         "[CorviaDownloader]\nproxyport=" + std::to_string(port_) +
                             "\nproxyaddress=127.0.0.1\nproductclass=" + kWindowClass +
                             "\nregistrypath=registry://HKEY_CURRENT_USER/SOFTWARE/Test/"
                             "FrontEnd/\n");
  }

  // The engine: the first delivery, without a browser session. The free port may be taken
  // before delivery binds it; it is then started again on another.
  void startEngine() {
    const std::string errors = dir_.path() + "/engine.err";
    for (int attempt = 0; attempt < 3; ++attempt) {
      usePort(test::freeLoopbackPort());
      std::string exe = paths_.deliveryProgram();
      std::string word = "-bn";
      char* argv[] = {exe.data(), word.data(), nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      ASSERT_EQ(posix_spawn(&engine_, exe.c_str(), &actions, nullptr, argv, environ), 0);
      posix_spawn_file_actions_destroy(&actions);
      const auto deadline = std::chrono::steady_clock::now() + kWait;
      bool taken = false;
      while (std::chrono::steady_clock::now() < deadline && !taken) {
        if (title().has_value()) {
          return;
        }
        taken = test::readFileBytes(errors).find("cannot listen") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      stopEngine();
      if (!taken) {
        break;
      }
    }
    FAIL() << "delivery never answered: " << test::readFileBytes(errors);
  }

  void stopEngine() {
    if (engine_ != 0) {
      kill(engine_, SIGTERM);
      waitpid(engine_, nullptr, 0);
      engine_ = 0;
    }
  }

  // delivery's title over its channel, as the front end follows it; nothing when it does
  // not answer.
  std::optional<std::string> title() {
    platform::ChannelFrame answer;
    const auto result = platform::channelSend(kWindowClass, platform::ChannelFrame{'T', ""},
                                              &answer, std::chrono::milliseconds(500));
    if (result != platform::ChannelSendResult::kAnswered) {
      return std::nullopt;
    }
    return answer.body;
  }

  // True once a data file of delivery's caches holds `text`.
  bool cached(const std::string& text) {
    std::error_code ec;
    for (const auto& entry :
         fs::recursive_directory_iterator(paths_.deliveryDir() + "/CACHE", ec)) {
      if (entry.is_regular_file() &&
          test::readFileBytes(entry.path().string()).find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  test::TempDir dir_;
  std::optional<test::PerUserPlaces> places_;
  DownloaderPaths paths_;
  uint16_t port_ = 0;
  pid_t engine_ = 0;
};

TEST_F(FrontEndDeliveryTest, ASiteDeliveredOnceIsReadOfflineThroughTheProxy) {
  const std::string curl = findProgram("curl");
  const std::string site = dir_.path() + "/site";
  test::writeSite(site,
                  {{"/index.html",
                    "<html><body><p>Front page of the loopback site.</p>"
                    "<a href=\"more.html\">more</a></body></html>"},
                   {"/more.html", "<html><body><p>The page one link down.</p></body></html>"}});
  std::unique_ptr<test::NginxServer> nginx =
      test::startNginx(site, dir_.path() + "/nginx", !curl.empty(), "nginx and curl");
  if (nginx == nullptr) {
    return;
  }
  ASSERT_NO_FATAL_FAILURE(startEngine());

  EntryStore store;
  const std::string url = nginx->url("/index.html");
  store.addEntry(EntryStore::kOnce, "Loopback site", url);
  WaitingLauncher launcher(paths_.deliveryProgram(), dir_.path() + "/second.out");
  DeliveryRequest request;
  request.kind = -1;
  request.list = EntryStore::kOnce;
  request.selected = {0};
  request.digLevel = 1;
  store.deliver(request, paths_, launcher);
  ASSERT_EQ(launcher.started.size(), 2u);
  EXPECT_NE(launcher.started[0].find("pc_subscribe"), std::string::npos);
  EXPECT_NE(launcher.started[1].find("pc_deliver"), std::string::npos);
  EXPECT_EQ(launcher.results, (std::vector<int>{0, 0})) << "each handed its line over";

  // The delivery has ended once both pages are cached and the title counts nothing.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t = title();
    done = cached("Front page of the loopback site.") && cached("The page one link down.") && t &&
           t->find('-') == std::string::npos;
  }
  ASSERT_TRUE(done) << "title: " << title().value_or("(none)");

  nginx->stop();
  const std::string out = dir_.path() + "/curl.out";
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port_);
  for (const auto& [path, body] : {std::pair<std::string, std::string>{"/index.html", "Front page"},
                                   {"/more.html", "The page one link down."}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(test::runChild({curl, "-s", "-i", "--max-time", "30", "-x", proxy, nginx->url(path)},
                             out, std::chrono::seconds(60)),
              0);
    const std::string answer = test::readFileBytes(out);
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
    EXPECT_NE(answer.find(body), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace corvia
