// Runs the delivery program itself: each test copies it into a temporary program
// directory (with its TEMPLATE directory) and points the per-user channel, the registry
// and the secret store at temporary directories.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Channel.h"
#include "platform/WindowLookup.h"
#include "shell/PCOemConfig.h"
#include "tests/support/FreePort.h"
#include "tests/support/PerUserPlaces.h"
#include "tests/support/TempDir.h"
#include "transport/XRegistry.h"

extern char** environ;

namespace corvia {
namespace {

namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(30);  // generous: sanitizer builds start slowly

class DeliveryProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programDir_ = dir_.path() + "/program";
    runtimeDir_ = dir_.path() + "/run";
    fs::create_directories(programDir_ + "/TEMPLATE");
    fs::copy_file(CORVIA_DELIVERY_PATH, programDir_ + "/delivery");
  }

  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  pid_t start(const std::vector<std::string>& words) {
    std::string exe = programDir_ + "/delivery";
    std::vector<char*> argv;
    argv.push_back(exe.data());
    std::vector<std::string> copy = words;
    for (std::string& w : copy) {
      argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Started from another directory, so that the program must find its own.
    EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    children_.push_back(pid);
    return pid;
  }

  // The exit code once the process ended, or nothing when it still runs after `limit`.
  std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit = kWait) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool running(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
  }

  // Waits until an engine serves `socketName`: a connection to it is accepted.
  bool waitServing(const std::string& socketName = "VelkoCls.sock") {
    std::string path = runtimeDir_ + "/" + socketName;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(path)) {
        int fd = connectTo(path);
        if (fd >= 0) {
          close(fd);
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static int connectTo(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  corvia::test::TempDir dir_;
  corvia::test::PerUserPlaces places_{dir_.path()};  // its run/ is runtimeDir_
  std::string programDir_;
  std::string runtimeDir_;
  std::vector<pid_t> children_;
};

TEST_F(DeliveryProcessTest, XFromASecondInstanceEndsTheFirstAndBothExitZero) {
  struct Case {
    const char* name;
    bool proxyEntry;
    const char* socket;
  };

  const Case cases[] = {
      {"plain", false, "VelkoCls.sock"},
      {"with a proxy entry", true, "VelkoProxyCls.sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.proxyEntry) {
      fs::create_directory(programDir_ + "/proxy");
    }
    pid_t engine = start({});
    ASSERT_TRUE(waitServing(c.socket));
    // A second instance builds no window: a window platform that does not exist would
    // abort it.
    setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
    pid_t second = start({"-x"});
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(waitExit(second), 0);
    EXPECT_EQ(waitExit(engine), 0);
    EXPECT_FALSE(fs::exists(runtimeDir_ + "/" + c.socket));
  }
}

// The front end follows the deliveries through the title: the running engine tells it
// exactly, as start-up leaves it and as the proxy's notices change it.
TEST_F(DeliveryProcessTest, TheTitleRequestIsAnsweredWithTheExactTitle) {
  const uint16_t port = test::freeLoopbackPort();
  std::ofstream(programDir_ + "/TEMPLATE/oem.cfg")
      << "proxyaddress=127.0.0.1\nproxyport=" << port << "\nshowsplash=no\n";
  pid_t engine = start({"-bn"});
  ASSERT_TRUE(waitServing());
  std::string title;
  const auto titleBecomes = [&title](const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      platform::ChannelFrame answer;
      if (platform::channelSend("VelkoCls", platform::ChannelFrame{'T', ""}, &answer,
                                std::chrono::seconds(5)) ==
              platform::ChannelSendResult::kAnswered &&
          answer.kind == 't') {
        title = answer.body;
        if (title == expected) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  EXPECT_TRUE(titleBecomes("Velko Agent")) << title;

  // One browser request through the proxy: its notices leave the product name alone.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = "GET http://corvia.local/reply-0/home.htm HTTP/1.0\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buf[4096];
  while (recv(fd, buf, sizeof buf, 0) > 0) {
  }
  close(fd);
  EXPECT_TRUE(titleBecomes("Velko")) << title;

  pid_t second = start({"-x"});
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_EQ(waitExit(engine), 0);
}

// What the front end asks besides the title: to hide or show the main window, and about
// (and to raise) a modal dialog, of which none is open here.
TEST_F(DeliveryProcessTest, TheFrontEndsWindowRequestsAreAnswered) {
  std::ofstream(programDir_ + "/TEMPLATE/oem.cfg")
      << "proxyaddress=127.0.0.1\nproxyport=" << test::freeLoopbackPort() << "\nshowsplash=no\n";
  pid_t engine = start({"-bn"});
  ASSERT_TRUE(waitServing());

  struct Case {
    char request;
    const char* body;
    char answer;
  };

  const Case cases[] = {{'S', "0", 's'}, {'S', "5", 's'}, {'M', "", 'm'}, {'R', "", 'r'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.request) + c.body);
    platform::ChannelFrame answer;
    ASSERT_EQ(platform::channelSend("VelkoCls", platform::ChannelFrame{c.request, c.body}, &answer,
                                    std::chrono::seconds(10)),
              platform::ChannelSendResult::kAnswered);
    EXPECT_EQ(answer, (platform::ChannelFrame{c.answer, ""}));
  }
  pid_t second = start({"-x"});
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_EQ(waitExit(engine), 0);
}

TEST_F(DeliveryProcessTest, AnEmptySecondStartChangesNothing) {
  pid_t engine = start({});
  ASSERT_TRUE(waitServing());
  pid_t second = start({});
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_TRUE(running(engine));
  EXPECT_TRUE(waitServing());
  pid_t third = start({"-bn", "-x"});
  EXPECT_EQ(waitExit(third), 0);
  EXPECT_EQ(waitExit(engine), 0);
}

TEST_F(DeliveryProcessTest, SimultaneousStartsGiveExactlyOneEngine) {
  std::vector<pid_t> starts;
  for (int i = 0; i < 4; ++i) {
    starts.push_back(start({}));
  }
  // Every process but the engine hands over an empty line and ends at once.
  int ended = 0;
  pid_t engine = 0;
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (ended < 3 && std::chrono::steady_clock::now() < deadline) {
    for (pid_t& pid : starts) {
      if (pid == 0) {
        continue;
      }
      if (std::optional<int> code = waitExit(pid, std::chrono::milliseconds(0))) {
        EXPECT_EQ(*code, 0);
        ++ended;
        pid = 0;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ended, 3);
  for (pid_t pid : starts) {
    if (pid != 0) {
      engine = pid;
    }
  }
  ASSERT_TRUE(waitServing());
  EXPECT_TRUE(running(engine));
  pid_t quitter = start({"-x"});
  EXPECT_EQ(waitExit(quitter), 0);
  EXPECT_EQ(waitExit(engine), 0);
}

TEST_F(DeliveryProcessTest, AKilledEnginesSocketIsReplaced) {
  pid_t first = start({});
  ASSERT_TRUE(waitServing());
  kill(first, SIGKILL);
  waitExit(first);
  ASSERT_TRUE(fs::exists(runtimeDir_ + "/VelkoCls.sock"));  // left behind

  pid_t engine = start({});
  ASSERT_TRUE(waitServing());
  pid_t second = start({"-x"});
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_EQ(waitExit(engine), 0);
}

TEST_F(DeliveryProcessTest, AnOversizedFrameIsRefusedAndTheEngineGoesOn) {
  pid_t engine = start({});
  ASSERT_TRUE(waitServing());
  int fd = connectTo(runtimeDir_ + "/VelkoCls.sock");
  ASSERT_GE(fd, 0);
  const char header[5] = {'C', static_cast<char>(0xFF), static_cast<char>(0xFF),
                          static_cast<char>(0xFF), static_cast<char>(0xFF)};
  ASSERT_EQ(send(fd, header, sizeof header, MSG_NOSIGNAL), 5);
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char c = 0;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed without an answer
  close(fd);

  EXPECT_TRUE(running(engine));
  pid_t second = start({"-x"});
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_EQ(waitExit(engine), 0);
}

TEST_F(DeliveryProcessTest, ASecondInstanceGivesUpWhenTheRunningOneNeverAnswers) {
  // This test holds the endpoint, listening, but never reads it.
  std::unique_ptr<platform::ChannelEndpoint> stuck;
  std::string error;
  ASSERT_EQ(platform::ChannelEndpoint::open("VelkoCls", stuck, &error),
            platform::ChannelEndpoint::OpenResult::kOwned)
      << error;
  auto started = std::chrono::steady_clock::now();
  pid_t second = start({"-bn"});
  EXPECT_EQ(waitExit(second), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(9));
}

TEST_F(DeliveryProcessTest, AStartUpErrorIsReportedWithANonZeroExit) {
  fs::create_directory(runtimeDir_);
  fs::permissions(runtimeDir_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  pid_t p = start({});
  EXPECT_EQ(waitExit(p), 1);
}

// SIGTERM, SIGINT and SIGHUP (the terminal closed) end the engine between two messages: it shuts
// down in order once (the preferences are written) and exits with 0, however many signals arrive.
TEST_F(DeliveryProcessTest, TerminationSignalsShutTheEngineDownInOrderOnce) {
  struct Case {
    const char* name;
    std::vector<int> signals;
  };

  const Case cases[] = {
      {"SIGTERM", {SIGTERM}}, {"SIGINT then SIGTERM", {SIGINT, SIGTERM}}, {"SIGHUP", {SIGHUP}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() + "/config");
    pid_t engine = start({});
    ASSERT_TRUE(waitServing());
    for (int signo : c.signals) {
      kill(engine, signo);
    }
    EXPECT_EQ(waitExit(engine), 0);
    XRegistry reg;
    ASSERT_TRUE(reg.open(PCOemConfig().registryPath(), false)) << "the preferences were saved";
    EXPECT_EQ(reg.get("Timestamping").asString(), "top");
  }
}

// The browser session of a running engine against the fake Navigator: the fake's settings
// are seeded, it is copied into the test's directory (where the process table is narrowed
// to), and it reports what it was started with.
class DeliveryBrowserTest : public DeliveryProcessTest {
 protected:
  static constexpr const char* kNavigator =
      "registry://HKEY_CURRENT_USER/Software/Netscape/Netscape Navigator/";
  static constexpr const char* kAutoDial =
      "registry://HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/Internet "
      "Settings/EnableAutoDial";

  void SetUp() override {
    DeliveryProcessTest::SetUp();
    exe_ = dir_.path() + "/browser/netscape.exe";
    fs::create_directories(dir_.path() + "/browser");
    fs::copy_file(CORVIA_FAKE_NETSCAPE, exe_);
    setenv("CORVIA_PROCESS_DIR", dir_.path().c_str(), 1);
    setenv("CORVIA_FAKE_BROWSER_REPORT", (dir_.path() + "/report.txt").c_str(), 1);
    set(std::string(kNavigator) + "Proxy Information/Proxy Type", 1);
    set(std::string(kNavigator) + "Proxy Information/HTTP_Proxy", "up.example");
    set(std::string(kNavigator) + "Proxy Information/Http_ProxyPort", 8080);
    set(std::string(kNavigator) + "Main/Home Page", "http://home.example/");
    set(std::string(kNavigator) + "Main/Check Server", 1);
    set(kAutoDial, 1);
    set(preference("BrowserType"), "NETNAVIG");
  }

  void TearDown() override {
    platform::postQuitToWindow("AfxFrameOrView40");  // a fake left running
    unsetenv("CORVIA_PROCESS_DIR");
    unsetenv("CORVIA_FAKE_BROWSER_REPORT");
    DeliveryProcessTest::TearDown();
  }

  static std::string preference(const char* name) {
    return PCOemConfig().registryPath().str() + name;
  }

  static void set(const std::string& address, const char* text) {
    CCELL cell;
    cell.setString(text);
    XRegistry reg;
    reg.set(address.c_str(), cell);
  }

  static void set(const std::string& address, int32_t value) {
    CCELL cell;
    cell.setLong(value);
    XRegistry reg;
    reg.set(address.c_str(), cell);
  }

  static std::string get(const std::string& address) {
    XRegistry reg;
    CCELL cell = reg.get(address.c_str());
    return cell.tag() == CCELL::Type::kNone ? "<none>" : cell.asString().str();
  }

  // The user's Navigator settings and auto-dial, as one text.
  static std::string navigatorSettings() {
    std::string out;
    for (const char* name :
         {"Proxy Information/Proxy Type", "Proxy Information/HTTP_Proxy",
          "Proxy Information/Http_ProxyPort", "Main/Home Page", "Main/Check Server"}) {
      out += std::string(name) + "=" + get(std::string(kNavigator) + name) + "\n";
    }
    return out + "EnableAutoDial=" + get(kAutoDial) + "\n";
  }

  std::string report() const {
    std::ifstream in(dir_.path() + "/report.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool waitReport(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (report().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Hands `words` to the running engine and waits until it has run them.
  void handOver(const std::vector<std::string>& words) { EXPECT_EQ(waitExit(start(words)), 0); }

  std::string exe_;
};

TEST_F(DeliveryBrowserTest, SecondInstancesStartAndEndTheBrowserSession) {
  set(preference("AutoLaunch"), 0);
  const std::string before = navigatorSettings();
  pid_t engine = start({});
  ASSERT_TRUE(waitServing());

  handOver({"-bi", exe_, "-bo"});
  ASSERT_TRUE(waitReport("home=")) << report();
  EXPECT_NE(report().find("proxy=127.0.0.1:384\n"), std::string::npos) << report();
  EXPECT_NE(report().find("page=http://corvia.local/\n"), std::string::npos) << report();
  EXPECT_EQ(get(kAutoDial), "0");

  handOver({"-bx"});  // the browser quits and gets its own settings back
  EXPECT_TRUE(waitReport("quit\n")) << report();
  EXPECT_EQ(navigatorSettings(), before);

  // "-bc" points the browser at the proxy without starting it; "-bu" gives it back.
  handOver({"-bc"});
  EXPECT_EQ(get(std::string(kNavigator) + "Proxy Information/HTTP_Proxy"), "127.0.0.1");
  handOver({"-bu"});
  EXPECT_EQ(navigatorSettings(), before);
  EXPECT_EQ(report().find("started", report().find("quit\n")), std::string::npos)
      << "not started again";

  handOver({"-x"});
  EXPECT_EQ(waitExit(engine), 0);
  EXPECT_EQ(get(preference("Browser")), exe_) << "the path of \"-bi\" is kept";
}

TEST_F(DeliveryBrowserTest, AKilledEnginesBrowserGetsItsSettingsBackAtTheNextStart) {
  const std::string before = navigatorSettings();
  set(preference("AutoLaunch"), 1);
  set(preference("Browser"), exe_.c_str());
  pid_t engine = start({});
  ASSERT_TRUE(waitReport("home=")) << "started with the engine";
  EXPECT_EQ(get(std::string(kNavigator) + "Proxy Information/HTTP_Proxy"), "127.0.0.1");
  kill(engine, SIGKILL);
  waitExit(engine);
  EXPECT_NE(navigatorSettings(), before);

  set(preference("AutoLaunch"), 0);
  pid_t next = start({});
  ASSERT_TRUE(waitServing());
  handOver({"-x"});  // answered once start-up, and with it the recovery, is done
  EXPECT_EQ(waitExit(next), 0);
  EXPECT_EQ(navigatorSettings(), before);
}

}  // namespace
}  // namespace corvia
