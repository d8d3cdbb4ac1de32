// The relay of a browser connection: requests the proxy cannot answer itself go to a
// scripted loopback origin (or nginx) and come back to the browser, byte for byte.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "engine/USite.h"
#include "foundation/XFileStream.h"
#include "foundation/XPath.h"
#include "foundation/XTime.h"
#include "proxy/CPCHost.h"
#include "proxy/PCCommandProcessor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Clients.h"
#include "tests/support/CommandOwnerFixture.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/FakeResolver.h"
#include "tests/support/HttpOrigin.h"
#include "tests/support/NginxServer.h"
#include "tests/support/NginxSite.h"
#include "tests/support/ProxyFixture.h"
#include "tests/support/SiteSealer.h"
#include "tests/support/SquidServer.h"
#include "transport/TClient.h"

namespace corvia {
namespace {

using test::HttpOrigin;
using test::pump;
using test::RawBrowser;

// Every date of the answers is this moment.
constexpr int64_t kNow = 784887151;
const std::string kNowText = "Tue, 15 Nov 1994 08:12:31 GMT";
const std::string kDates =
    "Date: " + kNowText + "\r\nExpires: " + kNowText + "\r\nLast-modified: " + kNowText + "\r\n";

class CPCHostRelayTest : public test::ProxyTest {
 protected:
  void SetUp() override {
    test::ProxyTest::SetUp();
    owner_.online = true;
    owner_.pages["surftool.htm"] = "[surf]";
    owner_.pages["rectool.htm"] = "[recording]";
  }

  std::string get(const std::string& path, const std::string& method = "GET") {
    return exchange(method + " " + origin_.url(path) +
                    " HTTP/1.0\r\nUser-Agent: Tester/1\r\nAccept-Encoding: gzip\r\n"
                    "Proxy-Connection: keep-alive\r\nConnection: keep-alive, X-Hop\r\n"
                    "X-Hop: 1\r\nX-Kept: 2\r\n\r\n");
  }

  HttpOrigin origin_;
};

// The command side of the proxy for the recording tests: a cache manager over the test's
// program directory and a command owner with its subscription database in USER/, which the
// proxy's owner hands to its connections while the object lives.
class RecordingCommands {
 public:
  RecordingCommands(test::FakeProxyOwner& owner, const std::string& dir)
      : owner_(owner), user_(dir + "/USER") {
    std::filesystem::create_directories(user_);
    test::useProgramDirectory(manager_, dir);
    commands_.db_.openUserDirectory(user_);
    processor_.bind(commands_);
    owner_.commands = &commands_;
  }

  ~RecordingCommands() { owner_.commands = nullptr; }

  RecordingCommands(const RecordingCommands&) = delete;
  RecordingCommands& operator=(const RecordingCommands&) = delete;

  // Runs the command text `text` as a page of the pseudo host asks for it; as
  // PCCommandProcessor::run, false once it has finished.
  bool run(const char* text) { return processor_.run(text, nullptr, 0); }

  UCacheMgr& manager() { return manager_; }

  test::FakeCommandOwner& commands() { return commands_; }

 private:
  test::FakeProxyOwner& owner_;
  const std::string user_;
  test::FakeSealer sealer_;
  UCacheMgr manager_;
  test::FakeCommandOwner commands_{manager_, user_};
  PCCommandProcessor processor_;
};

TEST_F(CPCHostRelayTest, AnswersReachTheBrowserWithTheirFrameAndTheirRealLength) {
  XScopedClock clock([] { return kNow; });
  const std::string page = "<html><head><title>T</title></head><body><p>x</p></body></html>";
  const std::string pageHead = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n";
  const std::string length = "Content-Length: " + std::to_string(page.size()) + "\r\n";
  const std::string framedLength = "Content-Length: " + std::to_string(page.size() + 6) + "\r\n";

  struct Case {
    const char* name;
    int32_t stamping;
    std::string method;
    std::string origin;  // what the origin sends
    std::string answer;  // what the browser gets
  };

  const Case cases[] = {
      {"an image passes unchanged but for its dates and hop-by-hop fields", 1, "GET",
       "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 6\r\n"
       "Date: Mon, 01 Jan 1990 00:00:00 GMT\r\nConnection: keep-alive\r\nKeep-Alive: 5\r\n\r\n"
       "GIF89a",
       "HTTP/1.0 200  OK\r\nContent-Type: image/gif\r\nContent-Length: 6\r\n" + kDates +
           "\r\nGIF89a"},
      {"a page gets the tool frame after its body tag", 1, "GET", pageHead + length + "\r\n" + page,
       "HTTP/1.0 200  OK\r\nContent-Type: text/html; charset=utf-8\r\n" + framedLength + kDates +
           "\r\n<html><head><title>T</title></head><body>[surf]<p>x</p></body></html>"},
      {"at the bottom the frame comes before the closing body tag", 2, "GET",
       pageHead + length + "\r\n" + page,
       "HTTP/1.0 200  OK\r\nContent-Type: text/html; charset=utf-8\r\n" + framedLength + kDates +
           "\r\n<html><head><title>T</title></head><body><p>x</p>[surf]</body></html>"},
      {"without banners a page passes as it came", 0, "GET", pageHead + length + "\r\n" + page,
       "HTTP/1.0 200  OK\r\nContent-Type: text/html; charset=utf-8\r\n" + length + kDates + "\r\n" +
           page},
      {"a page that is not found gets no frame", 1, "GET",
       "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<body>gone</body>",
       "HTTP/1.0 404  Not Found\r\nContent-Type: text/html\r\n" + kDates + "\r\n<body>gone</body>"},
      {"a chunked page is de-chunked, framed, and ends with the connection", 1, "GET",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
       "7\r\n<body>h\r\n8\r\ni</body>\r\n0\r\n\r\n",
       "HTTP/1.0 200  OK\r\nContent-Type: text/html\r\n" + kDates + "\r\n<body>[surf]hi</body>"},
      {"a compressed page is not touched", 1, "GET",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
       "Content-Length: 4\r\n\r\n\x1f\x8b\x08z",
       "HTTP/1.0 200  OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
       "Content-Length: 4\r\n" +
           kDates + "\r\n\x1f\x8b\x08z"},
      {"HEAD of a page gets its head only", 1, "HEAD", pageHead + length + "\r\n",
       "HTTP/1.0 200  OK\r\nContent-Type: text/html; charset=utf-8\r\n" + length + kDates + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.stamping = c.stamping;
    origin_.enqueue(HttpOrigin::Script::raw(c.origin));
    const size_t before = origin_.requestCount();
    EXPECT_EQ(get("/a/p.htm?q=1", c.method), c.answer);
    ASSERT_EQ(origin_.requestCount(), before + 1);
    const HttpOrigin::Request r = origin_.requests().back();
    EXPECT_EQ(r.method + " " + r.target + " " + r.version, c.method + " /a/p.htm?q=1 HTTP/1.0");
    // What belongs to the browser's connection with the proxy stays there.
    EXPECT_EQ(r.header("User-Agent"), "Tester/1");
    EXPECT_EQ(r.header("X-Kept"), "2");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.headerCount("Connection"), 1u);
    EXPECT_EQ(r.headerCount("Proxy-Connection") + r.headerCount("X-Hop"), 0u);
    // Pages that may get a frame are asked for uncompressed.
    EXPECT_EQ(r.headerCount("Accept-Encoding"), c.stamping == 0 ? 1u : 0u);
  }
  EXPECT_EQ(owner_.lineRequests, 8);
}

TEST_F(CPCHostRelayTest, APostGoesOutWithItsBody) {
  origin_.enqueue(HttpOrigin::Script::reply(200, "OK", "done"));
  const std::string answer = exchange("POST " + origin_.url("/form") +
                                      " HTTP/1.0\r\nContent-Type: text/plain\r\n"
                                      "Content-Length: 7\r\n\r\nuser=me");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n")), "\r\n\r\ndone");
  ASSERT_EQ(origin_.requestCount(), 1u);
  EXPECT_EQ(origin_.requests()[0].method, "POST");
  EXPECT_EQ(origin_.requests()[0].body, "user=me");
}

TEST_F(CPCHostRelayTest, NetworkFailuresGetTheirErrorPageOnlyBeforeAHeadWasPassedOn) {
  // The name cannot be found.
  {
    test::FakeResolver resolver;
    RawBrowser b(port_);
    b.send("GET http://no.such.host.example/x.htm HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump([&] { return !resolver.requests().empty(); }));
    resolver.fail();
    ASSERT_TRUE(pump([&] { return b.poll(); }));
    EXPECT_EQ(b.received(),
              "HTTP/1.0 404 Not Found\r\n\r\nno.such.host.example Not Found</h1>\r\n");
  }
  // The server refuses the connection.
  {
    test::RefusingPort refusing;
    EXPECT_EQ(
        exchange("GET http://127.0.0.1:" + std::to_string(refusing.port()) + "/ HTTP/1.0\r\n\r\n"),
        "HTTP/1.0 404 Not Found\r\n\r\n127.0.0.1 Refused</h1>\r\n");
  }
  // The server never answers the connect.
  {
    test::StalledPort stalled;
    RawBrowser b(port_);
    b.send("GET http://127.0.0.1:" + std::to_string(stalled.port()) + "/ HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump([&] { return server_->connectionCount() == 1; }));
    test::settle();
    loop().advanceClock(TClient::kConnectTimeoutMs);
    ASSERT_TRUE(pump([&] { return b.poll(); }));
    EXPECT_EQ(b.received(), "HTTP/1.0 404 Not Found\r\n\r\n127.0.0.1 Busy</h1>\r\n");
  }
  // The server fails the request: its own answer is the page.
  origin_.enqueue(HttpOrigin::Script::raw("HTTP/1.0 500 Broken\r\n\r\nsorry"));
  std::string answer = get("/fails");
  EXPECT_EQ(answer.rfind("HTTP/1.0 500  Broken\r\n", 0), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n")), "\r\n\r\nsorry");
  // The server breaks off after the head: the browser gets what came, then the end.
  origin_.enqueue(HttpOrigin::Script()
                      .send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 100\r\n\r\npart")
                      .reset());
  answer = get("/cut");
  EXPECT_EQ(answer.rfind("HTTP/1.0 200  OK\r\n", 0), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n")), "\r\n\r\npart");
}

TEST_F(CPCHostRelayTest, ARelayThroughThisProxyItselfIsRefused) {
  const std::string self = "http://127.0.0.1:" + std::to_string(port_);
  const std::string page =
      "HTTP/1.0 502 Bad Gateway\r\nContent-Type: text/html\r\n\r\n"
      "<html><body><h1>Relay refused</h1><p>" +
      self +
      "/ is this proxy itself: the request would come back here for "
      "ever.</p></body></html>\r\n";
  EXPECT_EQ(exchange("GET " + self + "/ HTTP/1.0\r\n\r\n"), page);
  owner_.upstream.set(RWCString(self + "/"), XURL::kSetText);
  EXPECT_EQ(exchange("GET " + origin_.url("/") + " HTTP/1.0\r\n\r\n"), page);
  EXPECT_EQ(origin_.connectionCount(), 0u);
  EXPECT_EQ(server_->connectionCount(), 0u);
}

// While a package is recorded, each HTML page relayed becomes a custom package of the
// recording's category, once: the command processor writes it into the user directory.
TEST_F(CPCHostRelayTest, ARecordingWritesAPackageForEachVisitedPageOnce) {
  RecordingCommands recording(owner_, dir_.path());
  test::FakeCommandOwner& commands = recording.commands();
  // The category holds what would add a parameter if it were not escaped again.
  ASSERT_FALSE(recording.run("proxycache=pc_recordstart&pc_packagetype=News%26pc_specname%3Dx"));
  ASSERT_TRUE(commands.commandState().recording);
  owner_.stamping = 1;
  origin_.setRouter([](const HttpOrigin::Request& r) {
    if (r.target == "/pic.gif") {
      return HttpOrigin::Script::reply(200, "OK", "GIF89a", {{"Content-Type", "image/gif"}});
    }
    return HttpOrigin::Script::reply(404, "Not Found", "<body>news</body>",
                                     {{"Content-Type", "text/html"}});
  });
  for (const char* path : {"/p.htm", "/pic.gif", "/p.htm", "/q.htm"}) {
    SCOPED_TRACE(path);
    const std::string answer = get(path);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n")),
              std::string(path) == "/pic.gif" ? "\r\n\r\nGIF89a" : "\r\n\r\n<body>news</body>");
  }
  ASSERT_EQ(commands.db_.siteCount(), 2);
  const char* pages[] = {"/p.htm", "/q.htm"};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(pages[i]);
    const std::string name = "qspec" + std::to_string(i + 1) + ".htm";
    const USite* site = commands.db_.find("http://corvia.local/USER/" + name);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->category(), "News&pc_specname=x");
    EXPECT_EQ(site->description().href().text(), origin_.url(pages[i]));
    EXPECT_NE(test::readFile(dir_.path() + "/USER/" + name).find(origin_.url(pages[i])),
              std::string::npos);
  }
}

// A recorded page gets the recording's tool frame.
TEST_F(CPCHostRelayTest, WhileRecordingPagesGetTheRecordingFrame) {
  RecordingCommands recording(owner_, dir_.path());
  test::FakeCommandOwner& commands = recording.commands();
  commands.commandState().recording = true;
  commands.commandState().recordedPages.insert(RWCString(origin_.url("/p.htm")));
  owner_.stamping = 2;
  origin_.enqueue(
      HttpOrigin::Script::reply(200, "OK", "<body>news</body>", {{"Content-Type", "text/html"}}));
  const std::string answer = get("/p.htm");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n")), "\r\n\r\n<body>news[recording]</body>");
  EXPECT_EQ(commands.db_.siteCount(), 0);  // recorded before: not again
}

// A browser's close looks like the end of its request until the proxy writes to it again:
// then the relayed fetch ends, and the origin sees its connection closed.
TEST_F(CPCHostRelayTest, ABrowserThatGoesAwayEndsTheRelayedFetch) {
  origin_.enqueue(HttpOrigin::Script()
                      .send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst")
                      .hold()
                      .send(std::string(256 * 1024, 'x'))
                      .awaitClientClose());
  {
    RawBrowser b(port_);
    b.send("GET " + origin_.url("/slow") + " HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(pump([&] {
      b.poll();
      return b.received().find("first") != std::string::npos;
    }));
  }
  test::settle();
  origin_.release();
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 0; }));
  ASSERT_TRUE(pump([&] { return origin_.clientCloseCount() == 1; }));
}

// curl, a real client, through the proxy to nginx: the framed page is whole to its length.
TEST_F(CPCHostRelayTest, CurlGetsFramedPagesFromNginxThroughTheProxy) {
  const std::string site = dir_.path() + "/site";
  test::writeSite(site, {{"/page.htm", "<html><body><p>from nginx</p></body></html>"},
                         {"/pic.gif", "GIF89a-nginx"}});
  const std::unique_ptr<test::NginxServer> nginx = test::startNginx(site, dir_.path() + "/nginx");
  if (nginx == nullptr) {
    return;
  }
  owner_.stamping = 1;

  struct Case {
    const char* path;
    const char* body;
  };

  const Case cases[] = {
      {"/page.htm", "<html><body>[surf]<p>from nginx</p></body></html>"},
      {"/pic.gif", "GIF89a-nginx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out;
    const int code =
        curlThroughProxy({"--max-time", "20", nginx->url(c.path)}, out, std::chrono::seconds(30));
    if (code == -2) {
      return;
    }
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), c.body);
  }
}

// With an upstream proxy set, every relayed request goes through it: here Debian's squid
// in front of the scripted origin.
TEST_F(CPCHostRelayTest, AnUpstreamSquidCarriesEveryRelayedRequest) {
  if (!test::SquidServer::available()) {
    if (test::SquidServer::required()) {
      FAIL() << "squid is not installed";
    }
    GTEST_SKIP() << "squid is not installed";
  }
  test::SquidServer squid;
  ASSERT_TRUE(squid.running()) << squid.log();
  owner_.upstream.set(RWCString(squid.url()), XURL::kSetText);
  owner_.stamping = 1;
  origin_.setRouter([](const HttpOrigin::Request& r) {
    if (r.method == "POST") {
      return HttpOrigin::Script::reply(200, "OK", "got " + r.body,
                                       {{"Content-Type", "text/plain"}});
    }
    return HttpOrigin::Script::reply(200, "OK", "<body>via squid</body>",
                                     {{"Content-Type", "text/html"}});
  });

  struct Case {
    std::string request;
    std::string body;
  };

  const Case cases[] = {
      {"GET " + origin_.url("/page.htm") + " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n",
       "<body>[surf]via squid</body>"},
      {"POST " + origin_.url("/form") + " HTTP/1.0\r\nContent-Length: 4\r\n\r\na=bc", "got a=bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    const size_t before = origin_.requestCount();
    const std::string answer = exchange(c.request);
    ASSERT_EQ(answer.rfind("HTTP/1.0 200 ", 0), 0u) << answer << squid.log();
    const size_t end = answer.find("\r\n\r\n");
    EXPECT_EQ(answer.substr(end + 4), c.body);
    EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos)
        << answer;
    ASSERT_EQ(origin_.requestCount(), before + 1);
    EXPECT_NE(origin_.requests().back().header("Via").find("squid"), std::string::npos);
  }
}

// Headless Chromium with a fresh profile reads `url` through the proxy (with the loop
// running); the page as it shows it, or "" when Chromium is not installed (the test is then
// skipped, or failed where CORVIA_REQUIRE_CLIENTS asks for the clients).
std::string chromiumShows(uint16_t proxyPort, const std::string& dir, const std::string& url) {
  std::string chromium;
  test::requireClient("chromium", chromium);
  if (chromium.empty()) {
    return "";
  }
  static int run = 0;
  const std::string profile = dir + "/profile" + std::to_string(++run);
  const std::vector<std::string> argv = test::chromiumCommand(
      chromium, "http://127.0.0.1:" + std::to_string(proxyPort), profile, url);
  const std::string out = dir + "/dom" + std::to_string(run);
  EXPECT_EQ(
      test::runChild(argv, out, std::chrono::seconds(80),
                     [] { platform::EventLoop::instance().runOnce(std::chrono::milliseconds(5)); }),
      0);
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A user browses a site of nginx online in Chromium, directly and through squid, with the
// tool frame on every page, while recording: the page becomes a package, which is then
// delivered from nginx; with nginx gone, Chromium reads the delivered page offline with its
// links marked where the target is not cached.
TEST_F(CPCHostRelayTest, ChromiumBrowsesAndRecordsOnlineThenReadsTheDeliveredPackageOffline) {
  const std::string site = dir_.path() + "/site";
  test::writeSite(site, {{"/index.htm",
                          "<html><head><title>Front</title></head><body><p>Front page</p>"
                          "<a href=\"gone.htm\">gone</a></body></html>"}});
  const std::unique_ptr<test::NginxServer> nginx = test::startNginx(
      site, dir_.path() + "/nginx", test::SquidServer::available(), "nginx or squid");
  if (nginx == nullptr) {
    return;
  }
  test::SquidServer squid;
  ASSERT_TRUE(squid.running()) << squid.log();
  RecordingCommands recording(owner_, dir_.path());
  test::FakeCommandOwner& commands = recording.commands();
  ASSERT_FALSE(recording.run("proxycache=pc_recordstart&pc_packagetype=News"));
  owner_.stamping = 1;
  owner_.pages["rectool.htm"] = "<div id=\"tool\">recording</div>";

  for (const bool throughSquid : {false, true}) {
    SCOPED_TRACE(throughSquid ? "through squid" : "directly");
    owner_.upstream = XURL();
    if (throughSquid) {
      owner_.upstream.set(RWCString(squid.url()), XURL::kSetText);
    }
    const std::string dom = chromiumShows(port_, dir_.path(), nginx->url("/index.htm"));
    if (dom.empty()) {
      GTEST_SKIP() << "chromium is not installed";
    }
    EXPECT_NE(dom.find("<body><div id=\"tool\">recording</div><p>Front page</p>"),
              std::string::npos)
        << dom;
    EXPECT_EQ(owner_.lastNetwork.url().text(), nginx->url("/index.htm"));
  }
  ASSERT_FALSE(recording.run("proxycache=pc_recordstop"));

  // The page was recorded once (beside what else Chromium asked for, its icon), and its
  // package is delivered from nginx into its cache.
  USite* recorded = nullptr;
  int packages = 0;
  for (int32_t i = 0; i < commands.db_.siteCount(); ++i) {
    if (commands.db_.siteAt(i)->description().href().text() == nginx->url("/index.htm")) {
      recorded = commands.db_.siteAt(i);
      ++packages;
    }
  }
  ASSERT_EQ(packages, 1);
  int delivered = 0;
  ASSERT_TRUE(recorded->deliver(true, [&delivered](USite*) { ++delivered; }));
  ASSERT_TRUE(test::pumpFor([&] { return delivered == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(recorded->error(), "");

  // Offline, from the cache.
  nginx->stop();
  owner_.online = false;
  owner_.stamping = 0;
  owner_.cache = &recording.manager();
  const std::string dom = chromiumShows(port_, dir_.path(), nginx->url("/index.htm"));
  EXPECT_NE(dom.find("<p>Front page</p><em><a href=\"gone.htm\">gone</a></em>"), std::string::npos)
      << dom;
  owner_.cache = nullptr;
}

}  // namespace
}  // namespace corvia
