// The delivery program as a browser sees it: each test copies the program into a
// temporary program directory with a few templates and one cached site, starts it on a
// free loopback port, and reads pages through it with curl and with headless Chromium
// (each test is skipped where its client is not installed).
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "foundation/XFileStream.h"
#include "foundation/XPath.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace corvia {
namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(30);  // sanitizer builds start slowly

std::string slurp(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void spit(const std::string& name, const std::string& bytes) {
  fs::create_directories(fs::path(name).parent_path());
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The full path of `program` on PATH, or empty.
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

// A loopback port that was free a moment ago.
uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool canConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Runs `argv` with its standard output in `outFile` and standard error discarded; the exit
// code, or -1 when it had to be killed after `limit`.
int run(const std::vector<std::string>& argv,
        const std::string& outFile,
        std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return -2;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class ProxyEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programDir_ = dir_.path() + "/program";
    fs::create_directories(programDir_ + "/TEMPLATE/PATCH");
    fs::create_directories(programDir_ + "/CACHE");
    fs::create_directories(programDir_ + "/USER");
    fs::copy_file(CORVIA_DELIVERY_PATH, programDir_ + "/delivery");
    port_ = freePort();
    spit(programDir_ + "/TEMPLATE/oem.cfg",
         "[CorviaDownloader]\nproxyport=" + std::to_string(port_) +
             "\nproxyaddress=127.0.0.1\n"
             "registrypath=registry://HKEY_CURRENT_USER/SOFTWARE/Test/Delivery/\n");
    spit(programDir_ + "/TEMPLATE/offline.htm",
         "<html><body><p id=\"o\">You are offline.</p></body></html>");
    spit(programDir_ + "/TEMPLATE/home.htm", "<html><body><p>Home</p></body></html>");
    spit(programDir_ + "/browser.log", "");
    // Chromium upgrades page loads of public domain names to HTTPS, which a proxy without
    // CONNECT cannot carry; a reserved name like ".test" stays plain HTTP.
    putCachedPages({"http://www.site.com/news.htm", "http://www.site.test/news.htm"},
                   "<html><head><title>News</title></head><body><p id=\"n\">Cached news "
                   "of the day.</p></body></html>");
    setenv("CORVIA_RUNTIME_DIR", (dir_.path() + "/run").c_str(), 1);
    setenv("CORVIA_REGISTRY_DIR", (dir_.path() + "/config").c_str(), 1);
    setenv("CORVIA_SECRET_DIR", (dir_.path() + "/secret").c_str(), 1);
  }

  void TearDown() override {
    if (engine_ != 0) {
      kill(engine_, SIGTERM);
      waitpid(engine_, nullptr, 0);
    }
    unsetenv("CORVIA_RUNTIME_DIR");
    unsetenv("CORVIA_REGISTRY_DIR");
    unsetenv("CORVIA_SECRET_DIR");
  }

  // One cache in CACHE with the pages `urls`, each holding `body`, and the sponsor index
  // that lists it.
  void putCachedPages(const std::vector<std::string>& urls, const std::string& body) {
    UCacheMgr mgr;
    XPath cacheDir;
    cacheDir.set(programDir_ + "/CACHE/", true);
    mgr.setDirectory(cacheDir);
    UCache* cache = mgr.getCache("http://www.site.com/", true);
    ASSERT_NE(cache, nullptr);
    for (const std::string& url : urls) {
      RWCString key;
      {
        std::unique_ptr<XFileStream> out = cache->createDataFile(key);
        ASSERT_NE(out, nullptr);
        out->write(body.data(), static_cast<int32_t>(body.size()));
      }
      UCacheEntry e;
      e.url.set(url.c_str(), XURL::kSetText);
      e.fetchTime = XTime::now();
      e.headers = "Content-Type: text/html\r\n\r\n";
      cache->store(key, e);
    }
    cache->saveToc();
    ASSERT_TRUE(mgr.saveSponsors(UCacheMgr::kIndexFileName));
  }

  // Starts delivery without a browser session, its standard error in `errorFile`.
  void spawnEngine(const std::string& errorFile) {
    std::string exe = programDir_ + "/delivery";
    std::string word = "-bn";
    char* argv[] = {exe.data(), word.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    ASSERT_EQ(posix_spawn(&engine_, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // spawnEngine, then waits until its proxy answers.
  void startEngine() {
    spawnEngine(dir_.path() + "/engine.err");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!canConnect(port_)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the proxy never listened";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }

  test::TempDir dir_;
  std::string programDir_;
  uint16_t port_ = 0;
  pid_t engine_ = 0;
};

TEST_F(ProxyEndToEndTest, CurlReadsCachedPagesAndIsSentOfflineForOthers) {
  const std::string curl = findProgram("curl");
  if (curl.empty()) {
    GTEST_SKIP() << "curl is not installed";
  }
  startEngine();
  const std::string out = dir_.path() + "/curl.out";

  struct Case {
    const char* url;
    bool follow;
    const char* status;
    const char* body;
  };

  const Case cases[] = {
      {"http://www.site.com/news.htm", false, "HTTP/1.0 200 Ok\r\n", "Cached news of the day."},
      {"http://www.site.com/other.htm", false, "HTTP/1.0 302 Temporary Redirect\r\n",
       "Location: http://corvia.local/offline.htm\r\n"},
      {"http://www.site.com/other.htm", true, "HTTP/1.0 302 Temporary Redirect\r\n",
       "You are offline."},
      {"http://www.site.com/pic.gif", false, "HTTP/1.0 404 Not found\r\n",
       "Unable to find resource:http://www.site.com/pic.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.follow ? " (following)" : ""));
    std::vector<std::string> argv = {curl, "-s", "-i", "--max-time", "30", "-x", proxy()};
    if (c.follow) {
      argv.emplace_back("-L");
    }
    argv.emplace_back(c.url);
    EXPECT_EQ(run(argv, out), 0);
    const std::string answer = slurp(out);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << answer;
  }
  EXPECT_NE(
      slurp(programDir_ + "/browser.log").find("http://www.site.com/pic.gif\n*** Unavailable"),
      std::string::npos);
}

TEST_F(ProxyEndToEndTest, ChromiumShowsACachedPageAndTheOfflinePageForAnother) {
  std::string chromium = findProgram("chromium");
  if (chromium.empty()) {
    GTEST_SKIP() << "chromium is not installed";
  }
  startEngine();
  const std::string out = dir_.path() + "/dom.out";

  struct Case {
    const char* url;
    const char* shown;
  };

  const Case cases[] = {
      {"http://www.site.test/news.htm", "Cached news of the day."},
      {"http://www.site.test/missing.htm", "You are offline."},
  };
  int profile = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> argv = {
        chromium,
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + dir_.path() + "/profile" + std::to_string(profile++),
        "--proxy-server=" + proxy(),
        "--dump-dom",
    };
    if (geteuid() == 0) {
      argv.emplace_back("--no-sandbox");
    }
    argv.emplace_back(c.url);
    EXPECT_EQ(run(argv, out, std::chrono::seconds(90)), 0);
    const std::string dom = slurp(out);
    EXPECT_NE(dom.find(c.shown), std::string::npos) << dom;
  }
}

}  // namespace
}  // namespace corvia

namespace corvia {
namespace {

TEST_F(ProxyEndToEndTest, APortThatCannotBeOpenedIsReported) {
  // Another program holds the configured port.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const std::string errors = dir_.path() + "/engine.err";
  spawnEngine(errors);
  const std::string expected =
      "delivery: the proxy cannot listen on 127.0.0.1:" + std::to_string(port_) +
      " (socket error 10048)";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (slurp(errors).find(expected) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(slurp(errors).find(expected), std::string::npos) << slurp(errors);
  close(holder);
}

}  // namespace
}  // namespace corvia
