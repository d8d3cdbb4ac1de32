// The delivery program as a browser sees it: each test copies the program into a
// temporary program directory with a few templates and one cached site, starts it on a
// free loopback port, and reads pages through it with curl and with headless Chromium.
// A test is skipped where its client is not installed, unless CORVIA_REQUIRE_CLIENTS is
// set (CI sets it): a missing client is then a failure.
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <set>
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

#include "classlib/RWFile.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "engine/UDigAgent.h"
#include "engine/UDigSpec.h"
#include "engine/UImageMapFile.h"
#include "engine/UImageMapGenerator.h"
#include "engine/ULinkAttrTable.h"
#include "engine/USession.h"
#include "engine/USite.h"
#include "foundation/XFileStream.h"
#include "foundation/XPath.h"
#include "shell/PCApplication.h"
#include "shell/PCOemConfig.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Clients.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FreePort.h"
#include "tests/support/LoginOrigin.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/MapServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/NginxSite.h"
#include "tests/support/PerUserPlaces.h"
#include "tests/support/TempDir.h"
#include "transport/UListener.h"
#include "transport/XWMSwitchboard.h"

extern char** environ;

namespace corvia {
namespace {

namespace fs = std::filesystem;
using test::requireClient;

constexpr auto kWait = std::chrono::seconds(30);  // sanitizer builds start slowly
// One headless Chromium run; with the start-up above it stays within a test's time limit
// even on a loaded machine.
constexpr auto kBrowserLimit = std::chrono::seconds(80);

// The whole answer to `request` from the loopback port `port`; empty when nothing listens.
std::string ask(uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

// Runs `argv` with its standard output in `outFile` and standard error discarded; the exit
// code, or -1 when it had to be killed after `limit`.
int run(const std::vector<std::string>& argv,
        const std::string& outFile,
        std::chrono::seconds limit = std::chrono::seconds(60)) {
  return test::runChild(argv, outFile, limit);
}

struct LoginSite;

class ProxyEndToEndTest : public ::testing::Test {
 protected:
  // Starts the engine and has Chromium load `url` through it; the page must contain `text`.
  void expectChromiumShows(const std::string& url, const std::string& text);

  std::string deliverSite(const LoginSite& site,
                          const std::string& loginData,
                          std::string& cacheDir);

  void SetUp() override {
    programDir_ = dir_.path() + "/program";
    fs::create_directories(programDir_ + "/TEMPLATE/PATCH");
    fs::create_directories(programDir_ + "/CACHE");
    fs::create_directories(programDir_ + "/USER");
    fs::copy_file(CORVIA_DELIVERY_PATH, programDir_ + "/delivery");
    usePort(test::freeLoopbackPort());
    test::writeFileBytes(programDir_ + "/TEMPLATE/offline.htm",
                         "<html><body><p id=\"o\">You are offline.</p></body></html>");
    test::writeFileBytes(programDir_ + "/TEMPLATE/home.htm",
                         "<html><body><p>Home</p></body></html>");
    test::writeFileBytes(programDir_ + "/TEMPLATE/status.htm",
                         "<html><body><p id=\"s\"><repeat item=site>{?sub_title}: "
                         "{?sitepagesunread} unread; </repeat>{?productname} is "
                         "{?online}.</p></body></html>");
    test::writeFileBytes(programDir_ + "/browser.log", "");
    // Chromium upgrades page loads of public domain names to HTTPS, which a proxy without
    // CONNECT cannot carry; a reserved name like ".test" stays plain HTTP.
    putCachedPages({"http://www.site.com/news.htm", "http://www.site.test/news.htm"},
                   "<html><head><title>News</title></head><body><p id=\"n\">Cached news "
                   "of the day.</p></body></html>");
    places_.emplace(dir_.path());
  }

  void TearDown() override {
    stopEngine();
    places_.reset();
  }

  // One cache in CACHE with the pages `urls`, each holding `body`, the sponsor index that
  // lists it and the subscription that uses it.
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
    // A subscription names the cache, so start-up keeps it.
    PCSiteDb subscriptions;
    subscriptions.setFile(programDir_ + "/USER/" + PCSiteDb::kKeyedFileName, true);
    subscriptions.restoreFile();
    if (subscriptions.find("http://www.site.com/") == nullptr) {
      auto site = std::make_unique<USite>();
      site->init("http://www.site.com/", "");
      site->description().setName("Site");
      subscriptions.insert(std::move(site), true);
    }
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

  void stopEngine() {
    if (engine_ != 0) {
      kill(engine_, SIGTERM);
      waitpid(engine_, nullptr, 0);
      engine_ = 0;
    }
  }

  // The program's configuration names `port`.
  void usePort(uint16_t port) {
    port_ = port;
    test::writeFileBytes(programDir_ + "/TEMPLATE/oem.cfg",
                         "[CorviaDownloader]\nproxyport=" + std::to_string(port_) +
                             "\nproxyaddress=127.0.0.1\n"
                             "registrypath=registry://HKEY_CURRENT_USER/SOFTWARE/Test/Delivery/\n");
  }

  // spawnEngine, then waits until its proxy answers with its own home page (asked for in a
  // reply directory, so that no fresh-directory redirect comes instead). The free port
  // may be taken by another program before delivery binds it; delivery then reports that
  // it cannot listen, and it is started again on a fresh port.
  void startEngine() {
    const std::string errors = dir_.path() + "/engine.err";
    for (int attempt = 0; attempt < 3; ++attempt) {
      ASSERT_NO_FATAL_FAILURE(spawnEngine(errors));
      const auto deadline = std::chrono::steady_clock::now() + kWait;
      bool taken = false;
      while (std::chrono::steady_clock::now() < deadline && !taken) {
        if (ask(port_, "GET http://corvia.local/reply-0/home.htm HTTP/1.0\r\n\r\n")
                .find("<p>Home</p>") != std::string::npos) {
          return;
        }
        taken = test::readFileBytes(errors).find("cannot listen") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      stopEngine();
      if (!taken) {
        break;
      }
      usePort(test::freeLoopbackPort());
    }
    FAIL() << "the proxy never answered: " << test::readFileBytes(errors);
  }

  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Finds curl; false (the test marked skipped, or failed where clients are required) when it
  // is not installed.
  bool findCurl() {
    requireClient("curl", curl_);
    return !curl_.empty();
  }

  // Runs curl through the engine's proxy, quiet and within 30 s, with `args`; its output in
  // the file `out`. curl's exit code.
  int curl(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> argv = {curl_, "-s", "--max-time", "30", "-x", proxy()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out);
  }

  test::TempDir dir_;
  std::optional<test::PerUserPlaces> places_;
  std::string programDir_;
  uint16_t port_ = 0;
  pid_t engine_ = 0;
  std::string curl_;
};

TEST_F(ProxyEndToEndTest, CurlReadsCachedPagesAndIsSentOfflineForOthers) {
  if (!findCurl()) {
    return;
  }
  ASSERT_NO_FATAL_FAILURE(startEngine());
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
    std::vector<std::string> args = {"-i", c.url};
    if (c.follow) {
      args.emplace_back("-L");
    }
    EXPECT_EQ(curl(args, out), 0);
    const std::string answer = test::readFileBytes(out);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << answer;
  }
  EXPECT_NE(test::readFileBytes(programDir_ + "/browser.log")
                .find("http://www.site.com/pic.gif\n*** Unavailable"),
            std::string::npos);
}

// Headless Chromium with a fresh profile reads `url` through the proxy; the page as Chromium
// shows it.
std::string chromiumShows(const std::string& chromium,
                          const std::string& proxy,
                          const std::string& profile,
                          const std::string& url,
                          const std::string& out) {
  EXPECT_EQ(run(test::chromiumCommand(chromium, proxy, profile, url), out, kBrowserLimit), 0);
  return test::readFileBytes(out);
}

void ProxyEndToEndTest::expectChromiumShows(const std::string& url, const std::string& text) {
  std::string chromium;
  requireClient("chromium", chromium);
  if (chromium.empty()) {
    return;
  }
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string dom =
      chromiumShows(chromium, proxy(), dir_.path() + "/profile", url, dir_.path() + "/dom");
  EXPECT_NE(dom.find(text), std::string::npos) << dom;
}

// One Chromium run per test, so that each has the whole time limit of a test.
TEST_F(ProxyEndToEndTest, ChromiumShowsACachedPage) {
  expectChromiumShows("http://www.site.test/news.htm", "Cached news of the day.");
}

TEST_F(ProxyEndToEndTest, ChromiumIsShownTheOfflinePageForAnUncachedOne) {
  expectChromiumShows("http://www.site.test/missing.htm", "You are offline.");
}

constexpr const char* kLoginData = "user=reader&pw=secret";

// A site for the deliveries below: nginx serves the package page, a specification of the
// sections News, Sport and Members, and the two public ones; the login origin serves the
// login form, the login and Members, which it gives only to a client that logged in.
struct LoginSite {
  std::unique_ptr<test::NginxServer> nginx;
  test::LoginOrigin login{kLoginData};
  std::string package;
  std::string news;
  std::string sport;
  std::string members;
};

// Starts the site below `dir`; null, with the test skipped or failed, where nginx cannot run.
std::unique_ptr<LoginSite> startLoginSite(const std::string& dir) {
  auto site = std::make_unique<LoginSite>();
  const std::string root = dir + "/site";
  test::writeSite(
      root, {{"/index.htm", "<html><head><title>Front</title></head><body>front</body></html>"},
             {"/news.htm", "<html><body><p id=\"n\">Delivered news.</p></body></html>"},
             {"/sport.htm", "<html><body>Delivered sport.</body></html>"}});
  site->nginx = test::startNginx(root, dir + "/nginx");
  if (site->nginx == nullptr) {
    return nullptr;
  }
  site->login.setPage(
      "/members.htm",
      "<html><body><p id=\"m\">Members only: the delivered minutes.</p></body></html>");
  site->news = site->nginx->url("/news.htm");
  site->sport = site->nginx->url("/sport.htm");
  site->members = site->login.url("/members.htm");
  test::writeFileBytes(
      root + "/pkg.htm",
      "<html><body><cachesite name=\"Loopback Site\" href=" + site->nginx->url("/index.htm") +
          " loginformhref=" + site->login.url(test::LoginOrigin::kFormPath) +
          "><cachesection name=News href=" + site->news +
          "></cachesection><cachesection "
          "name=Sport href=" +
          site->sport + "></cachesection><cachesection name=Members href=" + site->members +
          "></cachesection></cachesite></body></html>");
  site->package = site->nginx->url("/pkg.htm");
  return site;
}

// A page of the pseudo host is its template rendered, variables and repeats included; a page
// without a template is not found.
TEST_F(ProxyEndToEndTest, CurlIsShownRenderedTemplates) {
  if (!findCurl()) {
    return;
  }
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string out = dir_.path() + "/curl.out";

  const struct {
    const char* url;
    const char* status;
    const char* body;
  } cases[] = {
      {"http://corvia.local/reply-1/status.htm", "HTTP/1.0 200 Ok\r\n",
       "<p id=\"s\">Site: 2 unread; Velko is offline.</p>"},
      {"http://corvia.local/reply-2/nothing.htm", "HTTP/1.0 404 Not found\r\n",
       "Unable to find resource:"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(curl({"-i", c.url}, out), 0);
    const std::string answer = test::readFileBytes(out);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << answer;
  }
}

TEST_F(ProxyEndToEndTest, ChromiumIsShownARenderedTemplate) {
  expectChromiumShows("http://corvia.local/reply-1/status.htm",
                      "Site: 2 unread; Velko is offline.");
}

// The modification times of the documents (data files) of a cache's directory, by name.
std::map<std::string, fs::file_time_type> fileTimes(const std::string& dir) {
  std::map<std::string, fs::file_time_type> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".MUD") {
      out[e.path().filename().string()] = e.last_write_time();
    }
  }
  return out;
}

// One delivery of the site by the application, run in this process on the program
// directory; the first one subscribes, with `loginData` as the login form's data. The
// subscription's error text; `cacheDir` gets the directory of its cache.
std::string ProxyEndToEndTest::deliverSite(const LoginSite& site,
                                           const std::string& loginData,
                                           std::string& cacheDir) {
  const std::unique_ptr<XWMSwitchboard> board = XWMSwitchboard::create();
  PCOemConfig config;
  config.registryPath() = "registry://HKEY_CURRENT_USER/SOFTWARE/Test/Delivery/";
  config.proxyPort() = test::freeLoopbackPort();
  config.proxyAddress() = "127.0.0.1";
  config.patchSpecUrl() = "http://corvia.local/patch/index.htm";
  const fs::path saved = fs::current_path();
  PCApplication app;
  app.startup(programDir_, &config, false);
  USite* subscribed = app.siteDb().find(site.package);
  if (subscribed == nullptr) {
    auto subscription = std::make_unique<USite>();
    subscription->init(site.package, "News & Reference");
    for (const char* section : {"News", "Sport", "Members"}) {
      subscription->publications().insert(section);
    }
    CHttpRequest& login = subscription->loginRequest();
    login = CHttpRequest(CHttpRequest::kMethodPost, site.login.url(test::LoginOrigin::kLoginPath));
    login.setBody(loginData);
    login.set("Content-Type", "application/x-www-form-urlencoded");
    subscribed = subscription.get();
    app.siteDb().insert(std::move(subscription), true);
  }
  bool told = false;
  EXPECT_TRUE(subscribed->deliver(true, [&told](USite*) { told = true; }));
  EXPECT_TRUE(test::pump([&told] { return told; }, 3000));
  EXPECT_EQ(subscribed->description().name(), "Loopback Site");
  const std::string error = subscribed->error().str();
  app.siteDb().save(subscribed);
  if (UCache* cache = app.cacheManager()->getCache(subscribed->packageUrl(), false)) {
    cacheDir = programDir_ + "/CACHE/" + cache->name().str();
  }
  app.shutdown();
  fs::current_path(saved);
  return error;
}

// The site, with its login, is subscribed and delivered, then read offline through the
// proxy of the delivery program with both servers stopped. A second delivery logs in again,
// finds nothing changed and rewrites no document.
TEST_F(ProxyEndToEndTest, ASiteWithALoginIsDeliveredAndReadOfflineByCurl) {
  if (!findCurl()) {
    return;
  }
  std::unique_ptr<LoginSite> site = startLoginSite(dir_.path());
  if (site == nullptr) {
    return;
  }
  std::string cacheDir;
  std::map<std::string, fs::file_time_type> firstTimes;
  for (int delivery = 0; delivery < 2; ++delivery) {
    SCOPED_TRACE(delivery);
    EXPECT_EQ(deliverSite(*site, kLoginData, cacheDir), "");
    if (delivery == 0) {
      firstTimes = fileTimes(cacheDir);
    }
  }
  EXPECT_EQ(site->login.logins(), 2U);
  EXPECT_EQ(site->login.refusals(), 0U);
  EXPECT_EQ(firstTimes.size(), 4U);
  EXPECT_EQ(fileTimes(cacheDir), firstTimes) << "an unchanged site rewrites no document";
  EXPECT_EQ(test::readFileBytes(programDir_ + "/USER/subs.dat").find("pw=secret"),
            std::string::npos)
      << "the login data is stored sealed";

  const std::string news = site->news;
  const std::string sport = site->sport;
  const std::string members = site->members;
  site.reset();
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string out = dir_.path() + "/curl.out";

  const struct {
    std::string url;
    const char* body;
  } cases[] = {{news, "Delivered news."},
               {sport, "Delivered sport."},
               {members, "Members only: the delivered minutes."}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(curl({"-i", c.url}, out), 0);
    const std::string answer = test::readFileBytes(out);
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << answer;
  }
}

// Through the running engine, a template or file that a link leads out of the program
// directory, a key file and the secret store's directory below the program directory are
// never sent, neither rendered as a page nor served as a file.
TEST_F(ProxyEndToEndTest, LinkedTemplatesAndKeyFilesAreNeverServed) {
  const std::string outside = dir_.path() + "/outside.txt";
  test::writeFileBytes(outside, "outside-secret");
  fs::create_symlink(outside, programDir_ + "/TEMPLATE/evil.htm");
  test::writeFileBytes(programDir_ + "/TEMPLATE/sealing.key", "key-secret");
  const std::string keys = programDir_ + "/keys";
  test::writeFileBytes(keys + "/notes.htm", "store-secret");
  fs::create_symlink(keys + "/notes.htm", programDir_ + "/TEMPLATE/notes.htm");
  setenv("CORVIA_SECRET_DIR", keys.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const char* paths[] = {
      "/reply-0/evil.htm",  "/TEMPLATE/evil.htm", "/TEMPLATE/sealing.key",
      "/reply-0/notes.htm", "/keys/notes.htm",    "/TEMPLATE/notes.htm",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const std::string answer =
        ask(port_, std::string("GET http://corvia.local") + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.find("-secret"), std::string::npos) << answer;
    EXPECT_EQ(answer.rfind("HTTP/1.0 ", 0), 0u) << answer;
  }
}

// A login that the site refuses does not stop the delivery: the public sections come, and
// the section that needs the login fails and names itself in the error text.
TEST_F(ProxyEndToEndTest, ASiteWhoseLoginFailsRecordsTheErrorText) {
  std::unique_ptr<LoginSite> site = startLoginSite(dir_.path());
  if (site == nullptr) {
    return;
  }
  std::string cacheDir;
  EXPECT_EQ(deliverSite(*site, "user=reader&pw=wrong", cacheDir),
            "Failed to cache " + site->members + ". ");
  EXPECT_EQ(site->login.logins(), 0U);
  EXPECT_GT(site->login.refusals(), 0U);
  EXPECT_EQ(fileTimes(cacheDir).size(), 3U) << "the start page and the public sections";
}

// Headless Chromium reads the section that needed the login from the cache, through the
// proxy, with both servers stopped.
TEST_F(ProxyEndToEndTest, ChromiumShowsADeliveredPageThatNeededTheLogin) {
  std::string chromium;
  requireClient("chromium", chromium);
  if (chromium.empty()) {
    return;
  }
  std::unique_ptr<LoginSite> site = startLoginSite(dir_.path());
  if (site == nullptr) {
    return;
  }
  std::string cacheDir;
  ASSERT_EQ(deliverSite(*site, kLoginData, cacheDir), "");
  const std::string members = site->members;
  site.reset();
  expectChromiumShows(members, "Members only: the delivered minutes.");
}

TEST_F(ProxyEndToEndTest, APortThatCannotBeOpenedIsReported) {
  // Another program holds the configured port.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof a;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length), 0);
  usePort(ntohs(a.sin_port));
  const std::string errors = dir_.path() + "/engine.err";
  spawnEngine(errors);
  const std::string expected =
      "delivery: the proxy cannot listen on 127.0.0.1:" + std::to_string(port_) +
      ": address already in use";
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (test::readFileBytes(errors).find(expected) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(test::readFileBytes(errors).find(expected), std::string::npos)
      << test::readFileBytes(errors);
  close(holder);
}

// A server-side image map over loopback: a dig of the page probes the map over its image
// (whose size only the GIF gives) into the cache; then, with the map server gone, the real
// program answers a click (curl) with a redirect to the page of the region the click is in,
// serves that page from the cache, and answers a click where the map has nothing with 204.
TEST_F(ProxyEndToEndTest, AProbedImageMapAnswersClicksOffline) {
  if (!findCurl()) {
    return;
  }
  auto server = std::make_unique<test::MapServer>();
  server->setMap("/nav");
  server->addRegion({0, 0, 50, 40, 302, "/a.htm"});
  server->addRegion({50, 0, 100, 40, 302, server->url("/b.htm")});
  server->setFile("/index.htm", "text/html", test::MapServer::page("/nav", "/nav.gif"));
  server->setFile("/nav.gif", "image/gif", test::MapServer::gif(100, 50));
  server->setFile("/a.htm", "text/html", "<html><body><p>Region A</p></body></html>");
  server->setFile("/b.htm", "text/html", "<html><body><p>Region B</p></body></html>");
  const std::string map = server->url("/nav");

  std::multiset<std::string> expected;
  size_t expectedBytes = 0;
  for (const auto& [x, y] : UImageMapGenerator::gridPoints(100, 50)) {
    const auto [status, location] = server->answerFor(x, y);
    const RWCString probe(map + "?" + std::to_string(x) + "," + std::to_string(y));
    const RWCString target(status == 204          ? std::string()
                           : location == "/a.htm" ? server->url("/a.htm")
                                                  : location);
    std::string bytes;
    UImageMapFile::appendPair(bytes, probe, target);
    expectedBytes += bytes.size();
    expected.insert(bytes);
  }
  {
    const std::unique_ptr<XWMSwitchboard> board = XWMSwitchboard::create();
    UCacheMgr mgr;
    XPath cacheDir;
    cacheDir.set(programDir_ + "/CACHE/", true);
    mgr.setDirectory(cacheDir);
    ASSERT_TRUE(mgr.LoadSponsors(UCacheMgr::kIndexFileName));
    USession session;
    session.configure("http://www.site.com/", USession::kNeverFresh, nullptr);
    session.open(&mgr, 0, 0, 0);
    UDigSpec spec;
    XURL start;
    start.set(RWCString(server->url("/index.htm")), XURL::kSetText);
    spec.setHref(start);
    spec.setDigLevel(1);
    ULinkAttrTable table;
    UDigAgent dig;
    dig.configure(&session, &spec, &table, nullptr);
    bool done = false;

    struct : UListener {
      void notify(int, int) override { *flag = true; }

      bool* flag = nullptr;
    } owner;

    owner.flag = &done;
    dig.start(&owner, 1);
    ASSERT_TRUE(test::pumpFor([&done] { return done; }, kWait));

    // The pairs are the expected ones, each whole, in the order the answers came.
    UCache* cache = mgr.getCache("http://www.site.com/", false);
    ASSERT_NE(cache, nullptr);
    XURL mapUrl;
    mapUrl.set(RWCString(map), XURL::kSetText);
    const std::string file =
        test::readFileBytes(cache->directory() + cache->dataFileName(mapUrl).str());
    EXPECT_EQ(file.size(), expectedBytes);
    std::multiset<std::string> stored;
    RWFile in(cache->directory() + cache->dataFileName(mapUrl).str(), "rb");
    RWCString probe;
    RWCString target;
    while (UImageMapFile::readPair(in, probe, target)) {
      std::string bytes;
      UImageMapFile::appendPair(bytes, probe, target);
      stored.insert(bytes);
    }
    EXPECT_EQ(stored, expected);
    session.close();
    ASSERT_TRUE(mgr.saveSponsors());
  }
  server.reset();  // offline from here on
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string out = dir_.path() + "/curl.out";

  const struct {
    int32_t x, y;
    std::string head;
    std::string location;
  } clicks[] = {{10, 10, "HTTP/1.0 302", "/a.htm"},
                {90, 20, "HTTP/1.0 302", "/b.htm"},
                {95, 48, "HTTP/1.0 204", ""}};

  for (const auto& c : clicks) {
    const std::string click = map + "?" + std::to_string(c.x) + "," + std::to_string(c.y);
    SCOPED_TRACE(click);
    EXPECT_EQ(curl({"-i", click}, out), 0);
    const std::string answer = test::readFileBytes(out);
    EXPECT_EQ(answer.rfind(c.head, 0), 0u) << answer;
    if (!c.location.empty()) {
      const std::string prefix = map.substr(0, map.rfind('/'));
      EXPECT_NE(answer.find("Location: " + prefix + c.location), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(curl({"-L", map + "?10,10"}, out), 0);
  EXPECT_NE(test::readFileBytes(out).find("Region A"), std::string::npos)
      << test::readFileBytes(out);
}

// Command links that do not carry this run's token are refused by the real program; a
// subscription link on a site's page is sent to the confirmation page of the program's host.
TEST_F(ProxyEndToEndTest, CurlIsRefusedCommandsWithoutTheToken) {
  if (!findCurl()) {
    return;
  }
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string out = dir_.path() + "/curl.out";
  const std::string command =
      "http://corvia.local/?proxycache=pc_specify&pc_specpage=www.made.test%2F";
  for (const std::string& link :
       {command, command + "&pc_token=00000000000000000000000000000000",
        std::string("http://www.site.com/news.htm?proxycache=pc_unsubscribe"
                    "&pc_package=all")}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(curl({"-i", link}, out), 0);
    EXPECT_EQ(test::readFileBytes(out).rfind("HTTP/1.0 403", 0), 0u) << test::readFileBytes(out);
  }
  EXPECT_FALSE(fs::exists(programDir_ + "/USER/qspec1.htm"));
  EXPECT_EQ(curl({"-i", "http://www.site.com/news.htm?proxycache=pc_subscribe"}, out), 0);
  EXPECT_NE(test::readFileBytes(out).find("Location: http://corvia.local/?proxycache=pc_subscribe"
                                          "&pc_package=http%3A%2F%2Fwww.site.com%2Fnews.htm\r\n"),
            std::string::npos)
      << test::readFileBytes(out);
}

// The href of the link whose text is `text` in `page`, with "&amp;" read as "&"; empty when
// there is none.
std::string linkHref(const std::string& page, const std::string& text) {
  const size_t at = page.find(">" + text + "</a>");
  const size_t start = at == std::string::npos ? at : page.rfind("href=\"", at);
  if (start == std::string::npos) {
    return std::string();
  }
  std::string href = page.substr(start + 6, page.find('"', start + 6) - start - 6);
  for (size_t amp = href.find("&amp;"); amp != std::string::npos; amp = href.find("&amp;", amp)) {
    href.replace(amp, 5, "&");
    ++amp;
  }
  return href;
}

// A command link of a page the engine rendered carries this run's token: curl following it
// runs the command, and the same link without the token or with another one is refused. A
// command that fails sends the browser to its failure page, which shows the reason.
TEST_F(ProxyEndToEndTest, CurlFollowsTheCommandLinksOfARenderedPage) {
  if (!findCurl()) {
    return;
  }
  test::writeFileBytes(
      programDir_ + "/TEMPLATE/links.htm",
      "<html><body>"
      "<a href=\"http://corvia.local/?proxycache=pc_specify&amp;pc_specpage=www.made.test%2F"
      "&amp;pc_onsuccess=done.htm\">make</a> "
      "<a href=\"/?proxycache=pc_specify&amp;pc_package=http%3A%2F%2Fwww.gone.test%2F"
      "&amp;pc_onfailure=failed.htm#top\">change</a>"
      "</body></html>");
  test::writeFileBytes(programDir_ + "/TEMPLATE/failed.htm",
                       "<html><body><p id=\"e\">Failed: {?commanderror}</p></body></html>");
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string out = dir_.path() + "/curl.out";
  ASSERT_EQ(curl({"http://corvia.local/reply-0/links.htm"}, out), 0);
  const std::string page = test::readFileBytes(out);
  const std::string make = linkHref(page, "make");
  const size_t token = make.find("&pc_token=");
  ASSERT_NE(token, std::string::npos) << page;

  const std::string bare = make.substr(0, token);
  for (const std::string& link : {bare, bare + "&pc_token=00000000000000000000000000000000"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(curl({"-i", link}, out), 0);
    EXPECT_EQ(test::readFileBytes(out).rfind("HTTP/1.0 403", 0), 0u) << test::readFileBytes(out);
  }
  EXPECT_FALSE(fs::exists(programDir_ + "/USER/qspec1.htm"));

  EXPECT_EQ(curl({"-i", make}, out), 0);
  std::string answer = test::readFileBytes(out);
  EXPECT_EQ(answer.rfind("HTTP/1.0 302", 0), 0u) << answer;
  EXPECT_NE(answer.find("Location: http://corvia.local/done.htm\r\n"), std::string::npos) << answer;
  EXPECT_NE(test::readFileBytes(programDir_ + "/USER/qspec1.htm").find("http://www.made.test/"),
            std::string::npos);

  // A relative link: the token goes before the fragment, which the browser keeps to itself.
  std::string change = linkHref(page, "change");
  ASSERT_NE(change.find("&pc_token="), std::string::npos) << page;
  ASSERT_EQ(change.rfind("#top"), change.size() - 4) << change;
  change = "http://corvia.local" + change.substr(0, change.size() - 4);
  EXPECT_EQ(curl({"-L", change}, out), 0);
  answer = test::readFileBytes(out);
  EXPECT_NE(answer.find("<p id=\"e\">Failed: Can&#39;t find package to modify.</p>"),
            std::string::npos)
      << answer;
}

// "-h" and "-hf" given to a second instance run in the engine, which has carried them out
// when the second instance ends.
TEST_F(ProxyEndToEndTest, CommandTextsOfASecondInstanceRunInTheEngine) {
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string exe = programDir_ + "/delivery";
  const std::string out = dir_.path() + "/second.out";
  EXPECT_EQ(run({exe, "-h", "proxycache=pc_specify&pc_specpage=www.one.test%2F"}, out), 0);
  EXPECT_NE(test::readFileBytes(programDir_ + "/USER/qspec1.htm").find("http://www.one.test/"),
            std::string::npos);
  const std::string file = dir_.path() + "/commands.txt";
  test::writeFileBytes(file, "proxycache=pc_specify&pc_specpage=www.two.test%2F&pc_specname=Two");
  EXPECT_EQ(run({exe, "-hf", file}, out), 0);
  EXPECT_NE(test::readFileBytes(programDir_ + "/USER/qspec2.htm").find("Two"), std::string::npos);
  // A text that is no command changes nothing.
  EXPECT_EQ(run({exe, "-h", "pc_specify&pc_specpage=www.three.test"}, out), 0);
  EXPECT_FALSE(fs::exists(programDir_ + "/USER/qspec3.htm"));

  // The subscriptions are in the store once the engine has ended.
  stopEngine();
  PCSiteDb stored;
  stored.openUserDirectory(programDir_ + "/USER");
  EXPECT_NE(stored.find("http://corvia.local/USER/qspec1.htm"), nullptr);
  EXPECT_NE(stored.find("http://corvia.local/USER/qspec2.htm"), nullptr);
  EXPECT_NE(stored.find("http://www.site.com/"), nullptr);
}

// A page of another site that links and posts to the program's commands, opened in Chromium
// through the proxy, changes nothing.
TEST_F(ProxyEndToEndTest, ChromiumRunsNoCommandsOfAForeignPage) {
  std::string chromium;
  requireClient("chromium", chromium);
  if (chromium.empty()) {
    return;
  }
  const std::string attack =
      "<img src=\"http://corvia.local/?proxycache=pc_unsubscribe&amp;pc_package=all\">"
      "<img src=\"http://corvia.local/?proxycache=pc_setprefs&amp;pc_proxy=evil.test:8080\">"
      "<form id=f method=post action=\"http://corvia.local/\">"
      "<input type=hidden name=proxycache value=pc_specify>"
      "<input type=hidden name=pc_specpage value=\"www.evil.test/\"></form>"
      "<script>document.getElementById('f').submit();</script>";
  putCachedPages({"http://www.site.test/evil.htm"},
                 "<html><body><p>Evil</p>" + attack + "</body></html>");
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string dom = chromiumShows(chromium, proxy(), dir_.path() + "/profile",
                                        "http://www.site.test/evil.htm", dir_.path() + "/dom");
  EXPECT_NE(dom.find("did not come from one of the program"), std::string::npos) << dom;
  EXPECT_FALSE(fs::exists(programDir_ + "/USER/qspec1.htm"));

  stopEngine();
  PCSiteDb stored;
  stored.openUserDirectory(programDir_ + "/USER");
  EXPECT_NE(stored.find("http://www.site.com/"), nullptr) << "the foreign page unsubscribed it";
  for (const auto& e : fs::recursive_directory_iterator(dir_.path() + "/config")) {
    if (e.is_regular_file()) {
      EXPECT_EQ(test::readFileBytes(e.path().string()).find("evil.test"), std::string::npos)
          << e.path();
    }
  }
}

// The program's own page posts the same kind of command: its form carries the token, so
// Chromium's submission runs it and lands on the page the command names.
TEST_F(ProxyEndToEndTest, ChromiumRunsAFormOfTheProgramsOwnPage) {
  std::string chromium;
  requireClient("chromium", chromium);
  if (chromium.empty()) {
    return;
  }
  test::writeFileBytes(programDir_ + "/TEMPLATE/own.htm",
                       "<html><body><form id=f method=post action=\"http://corvia.local/\">"
                       "<input type=hidden name=proxycache value=pc_specify>"
                       "<input type=hidden name=pc_specpage value=\"www.own.test/\">"
                       "<input type=hidden name=pc_onsuccess value=\"home.htm\"></form>"
                       "<script>document.getElementById('f').submit();</script></body></html>");
  ASSERT_NO_FATAL_FAILURE(startEngine());
  const std::string dom =
      chromiumShows(chromium, proxy(), dir_.path() + "/profile",
                    "http://corvia.local/reply-1/own.htm", dir_.path() + "/dom");
  EXPECT_NE(dom.find("<p>Home</p>"), std::string::npos) << dom;
  EXPECT_NE(test::readFileBytes(programDir_ + "/USER/qspec1.htm").find("http://www.own.test/"),
            std::string::npos);
}

}  // namespace
}  // namespace corvia
