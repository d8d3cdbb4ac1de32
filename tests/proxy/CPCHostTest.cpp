#include "proxy/CPCHost.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "foundation/XBlockFile.h"
#include "foundation/XDiskTree.h"
#include "foundation/XFileStream.h"
#include "foundation/XMemoryStream.h"
#include "foundation/XPath.h"
#include "foundation/XTime.h"
#include "proxy/UBannerInserter.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/FileFaults.h"
#include "tests/support/ImageMapFile.h"
#include "tests/support/ProxyFixture.h"
#include "transport/UHtmlFilterStream.h"
#include "transport/UHtmlScanner.h"

namespace corvia {
namespace {

using test::pump;
using test::RawBrowser;
using test::withoutDates;

class CPCHostTest : public test::ProxyTest {};

TEST_F(CPCHostTest, OfflineUncachedImagesGetNotFoundAndALogEntryWhenTheLogExists) {
  struct Case {
    const char* url;
    bool logExists;
  };

  const Case cases[] = {
      {"http://www.site.com/pics/a.gif", true},
      {"http://www.site.com/pics/b.JPG", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    unlink((dir_.path() + "/browser.log").c_str());
    if (c.logExists) {
      writeFile("browser.log", "");
    }
    const std::string answer = exchange(std::string("GET ") + c.url + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer, std::string("HTTP/1.0 404 Not found\r\nContent-Type: text/html\r\n\r\n") +
                          "Unable to find resource:" + c.url);
    EXPECT_EQ(readFile("browser.log"),
              c.logExists ? std::string("\n") + c.url + "\n*** Unavailable\n\n" : "<none>");
  }
}

// The log keeps which page was asked for, never the password or the query values the
// browser sent with it.
TEST_F(CPCHostTest, TheBrowserLogShowsNoPasswordOrQueryToken) {
  writeFile("browser.log", "");
  const char* requests[] = {
      "GET http://user:pa55word@www.site.com/pics/a.gif?token=t0ken-value HTTP/1.0\r\n"
      "Authorization: Basic dXNlcjpwYTU1d29yZA==\r\nCookie: sid=c00kie\r\n\r\n",
      "GET http://me:pa55word@www.site.com/page.htm?session=t0ken-value HTTP/1.0\r\n\r\n",
  };
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(request).rfind("HTTP/1.0 ", 0), 0u);
  }
  const std::string log = readFile("browser.log");
  EXPECT_EQ(log,
            "\nhttp://***@www.site.com/pics/a.gif?token=***\n*** Unavailable\n\n"
            "\nhttp://***@www.site.com/page.htm?session=***\n*** Unavailable\n\n");
  for (const char* secret : {"pa55word", "t0ken", "c00kie", "dXNlcj"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST_F(CPCHostTest, TheNotFoundBodyEscapesTheUrlItShows) {
  const std::string answer = exchange("GET http://a.b/<b>\"x\"&y.gif HTTP/1.0\r\n\r\n");
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4),
            "Unable to find resource:http://a.b/&lt;b&gt;&quot;x&quot;&amp;y.gif");
}

TEST_F(CPCHostTest, OfflinePagesAndPostsAreSentToTheOfflinePages) {
  struct Case {
    const char* request;
    const char* page;
    int method;
  };

  const Case cases[] = {
      {"GET http://www.site.com/news/today.html HTTP/1.0\r\nUser-Agent: Tester/1\r\n\r\n",
       "offline.htm", CHttpRequest::kMethodGet},
      {"HEAD http://www.site.com/ HTTP/1.0\r\n\r\n", "offline.htm", CHttpRequest::kMethodHead},
      {"GET http://www.site.com/file.png HTTP/1.0\r\n\r\n", "offline.htm",
       CHttpRequest::kMethodGet},
      {"POST http://www.site.com/login HTTP/1.0\r\nContent-Length: 7\r\n\r\nuser=me",
       "offlinep.htm", CHttpRequest::kMethodPost},
      // A page on the proxy's own host that no cache holds: POST still goes offline.
      {"POST http://corvia.local/home.htm HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "offlinep.htm",
       CHttpRequest::kMethodPost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    owner_.current = CHttpRequest();
    EXPECT_EQ(exchange(c.request), std::string("HTTP/1.0 302 Temporary Redirect\r\n") +
                                       "Location: http://corvia.local/" + c.page + "\r\n\r\n");
    EXPECT_EQ(owner_.current.method(), c.method);
    EXPECT_EQ(owner_.lastNetwork.method(), c.method);
  }
  EXPECT_EQ(owner_.agent, "Tester/1");
  EXPECT_EQ(owner_.lastNetwork.body(), "");
}

TEST_F(CPCHostTest, RequestsTheProxyCannotReadAreRefusedAndClosed) {
  struct Case {
    std::string request;
    const char* answer;
  };

  const Case cases[] = {
      {"CONNECT www.site.com:443 HTTP/1.1\r\nHost: www.site.com:443\r\n\r\n",
       "HTTP/1.0 501 Not Implemented\r\n\r\n"},
      {"PUT http://www.site.com/x HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented\r\n\r\n"},
      {"GET http://www.site.com/ HTTP/1.0\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.0 400 Bad Request\r\n\r\n"},
      {"POST http://www.site.com/up HTTP/1.0\r\nContent-Length: 99999999\r\n\r\n",
       "HTTP/1.0 413 Request Entity Too Large\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 30));
    EXPECT_EQ(exchange(c.request), c.answer);
  }
}

TEST_F(CPCHostTest, PseudoHostRootPagesAreRenderedAndHeadWritesOnlyTheHead) {
  owner_.pages["home.htm"] = "<p>home</p>";
  owner_.pages["offline.htm"] = "<p>offline</p>";
  owner_.pages["news.htm"] = "<p>news</p>";
  const std::string head = "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\n\r\n";

  struct Case {
    const char* request;
    std::string answer;
    const char* currentUrl;  // the current page request afterwards; "" when unchanged
  };

  const Case cases[] = {
      {"GET http://corvia.local/ HTTP/1.0\r\n\r\n", head + "<p>home</p>", "http://corvia.local/"},
      {"GET http://corvia.local/news.htm HTTP/1.0\r\n\r\n", head + "<p>news</p>",
       "http://corvia.local/news.htm"},
      {"GET http://corvia.local/offline.htm HTTP/1.0\r\n\r\n", head + "<p>offline</p>", ""},
      {"HEAD http://corvia.local/ HTTP/1.0\r\n\r\n", head, "http://corvia.local/"},
      {"HEAD http://corvia.local/offline.htm HTTP/1.0\r\n\r\n", head, ""},
      // A page without a template is not found, before any head.
      {"GET http://corvia.local/missing.htm HTTP/1.0\r\n\r\n",
       "HTTP/1.0 404 Not found\r\nContent-Type: text/html\r\n\r\nUnable to find "
       "resource:http://corvia.local/missing.htm",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    owner_.current = CHttpRequest();
    const std::string answer = exchange(c.request);
    EXPECT_EQ(withoutDates(answer), c.answer);
    if (answer.rfind("HTTP/1.0 200", 0) == 0) {
      EXPECT_NE(answer.find("\r\nDate: "), std::string::npos);
      EXPECT_NE(answer.find("\r\nExpires: "), std::string::npos);
      EXPECT_NE(answer.find("\r\nLast-modified: "), std::string::npos);
    }
    EXPECT_EQ(owner_.current.url().text(), c.currentUrl);
  }
}

TEST_F(CPCHostTest, TheFirstTimePageIsShownOnceAfterStartUp) {
  owner_.pages["home.htm"] = "home";
  owner_.firstTimeOn = true;
  EXPECT_EQ(exchange("GET http://corvia.local/ HTTP/1.0\r\n\r\n"),
            "HTTP/1.0 302 Temporary Redirect\r\nLocation: http://corvia.local/1sttime.htm\r\n\r\n");
  EXPECT_EQ(owner_.current.url().text(), "http://corvia.local/");
  EXPECT_TRUE(owner_.firstTimeSeen);
  EXPECT_EQ(withoutDates(exchange("GET http://corvia.local/ HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\n\r\nhome");
}

TEST_F(CPCHostTest, RootPagesGoToAFreshDirectoryThatIsUndoneWhenServed) {
  owner_.pages["home.htm"] = "home";
  owner_.aggCacherOn = true;
  owner_.aggNumber = 7;
  writeFile("browser.log", "");
  for (int n : {7, 8}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(withoutDates(exchange("GET http://corvia.local/home.htm HTTP/1.0\r\n\r\n")),
              "HTTP/1.0 302 Temporary Redirect\r\nLocation: http://corvia.local/reply-" +
                  std::to_string(n) + "/home.htm\r\n\r\n");
  }
  EXPECT_EQ(owner_.aggNumber, 9);
  EXPECT_EQ(withoutDates(exchange("GET http://corvia.local/reply-7/home.htm HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\n\r\nhome");
  EXPECT_EQ(readFile("browser.log"), "");
  // An image asked for relative to the fresh directory is looked up in the root, and the
  // slow reference is logged.
  exchange("GET http://corvia.local/reply-7/logo.gif HTTP/1.0\r\n\r\n");
  EXPECT_EQ(readFile("browser.log"),
            "\nTemplate Error: Slow reference to:http://corvia.local/reply-7/logo.gif\n\n"
            "\nhttp://corvia.local/logo.gif\n*** Unavailable\n\n");
}

TEST_F(CPCHostTest, RequestBytesNeverStartAHeaderLineOfTheAnswer) {
  // The fresh-directory redirect puts the request's URL into "Location".
  owner_.aggCacherOn = true;
  for (const char* path : {"/a%0D%0ASet-Cookie:%20x=1.htm", "/a\rSet-Cookie:x=1.htm"}) {
    SCOPED_TRACE(path);
    const std::string answer =
        exchange(std::string("GET http://corvia.local") + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(
        answer.rfind("HTTP/1.0 302 Temporary Redirect\r\nLocation: http://corvia.local/reply-", 0),
        0u);
    EXPECT_EQ(answer.find("\nSet-Cookie"), std::string::npos);
    EXPECT_EQ(answer.find("\rSet-Cookie"), std::string::npos);
  }
}

TEST_F(CPCHostTest, TheNearestMapPointWinsAndTiesGoToThePointStoredLast) {
  auto entry = [](const char* url, int32_t x, int32_t y) {
    UImageMapEntry e;
    if (*url != '\0') {
      e.url.set(url, XURL::kSetText);
    }
    e.x = x;
    e.y = y;
    return e;
  };
  EXPECT_EQ(nearestImageMapEntry({}, 1, 1), nullptr);
  const UImageMapEntryList tie = {entry("http://a/first", 8, 8), entry("http://a/second", 12, 12)};
  EXPECT_EQ(nearestImageMapEntry(tie, 10, 10)->url.text(), "http://a/second");
  EXPECT_EQ(nearestImageMapEntry(tie, 9, 9)->url.text(), "http://a/first");
  // Far points whose squared distance is beyond 32 bits still compare correctly.
  const int32_t big = 2147483647;
  const UImageMapEntryList far = {entry("http://a/near", big - 10, big - 10), entry("", -big, -big),
                                  entry("http://a/origin", 0, 0)};
  EXPECT_EQ(nearestImageMapEntry(far, big, big)->url.text(), "http://a/near");
  EXPECT_EQ(nearestImageMapEntry(far, 60000, 60000)->url.text(), "http://a/origin");
  EXPECT_TRUE(nearestImageMapEntry(far, -big, -big + 5)->url.isEmpty());
}

TEST_F(CPCHostTest, SilentAndHalfSentConnectionsAreRemoved) {
  RawBrowser silent(port_);
  RawBrowser half(port_);
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 2; }));
  half.send("GET http://a.b/ HTTP/1.0\r\n");
  half.closeNow();
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 1; }));
  // The inactivity period passes without a byte.
  for (int i = 0; i < 3 && server_->connectionCount() != 0; ++i) {
    platform::EventLoop::instance().advanceClock(TClient::kInactivityMs);
    pump([&] { return server_->connectionCount() == 0; }, 20);
  }
  EXPECT_EQ(server_->connectionCount(), 0u);
  EXPECT_TRUE(pump([&] { return silent.poll(); }));
  EXPECT_EQ(silent.received(), "");
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateCompleted), 2);
}

// A client that ends its sending side after a whole request still gets its answer, with
// the request and the end in one read or in two.
TEST_F(CPCHostTest, AHalfClosedRequestIsAnswered) {
  const std::string expected =
      "HTTP/1.0 404 Not found\r\nContent-Type: text/html\r\n\r\n"
      "Unable to find resource:http://a.b/x.gif";
  for (bool apart : {false, true}) {
    SCOPED_TRACE(apart);
    RawBrowser b(port_);
    ASSERT_TRUE(b.connected());
    b.send("GET http://a.b/x.gif HTTP/1.0\r\n\r\n");
    if (apart) {
      test::settle();
    }
    b.halfClose();
    ASSERT_TRUE(pump([&] { return b.poll(); }));
    EXPECT_EQ(b.received(), expected);
    EXPECT_FALSE(b.wasReset());
  }
  EXPECT_TRUE(pump([&] { return server_->connectionCount() == 0; }));
}

// Over the limit, connections wait in the backlog instead of being dropped: every one of
// 300 at once is answered.
TEST_F(CPCHostTest, ThreeHundredConcurrentConnectionsAreAllAnswered) {
  std::vector<std::unique_ptr<RawBrowser>> browsers;
  for (int i = 0; i < 300; ++i) {
    browsers.push_back(std::make_unique<RawBrowser>(port_));
  }
  for (auto& b : browsers) {
    b->send("GET http://www.site.com/x.gif HTTP/1.0\r\n\r\n");
  }
  size_t ended = 0;
  ASSERT_TRUE(pump(
      [&] {
        ended = 0;
        for (auto& b : browsers) {
          ended += b->poll() ? 1u : 0u;
        }
        return ended == browsers.size();
      },
      4000))
      << ended;
  size_t answered = 0;
  for (auto& b : browsers) {
    answered += b->received().rfind("HTTP/1.0 404 Not found\r\n", 0) == 0 ? 1u : 0u;
  }
  EXPECT_EQ(answered, browsers.size());
  browsers.clear();
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 0; }));
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateInProgress), 0);
  EXPECT_EQ(exchange("GET http://www.site.com/after.gif HTTP/1.0\r\n\r\n").substr(0, 24),
            "HTTP/1.0 404 Not found\r\n");
}

// A burst of connections over the limit whose requests come a moment after their
// connections (as a loaded browser's do) loses none: the ones beyond the limit wait in the
// backlog instead of pushing out connections whose requests are on their way.
TEST_F(CPCHostTest, ABurstWhoseRequestsComeLateIsAllAnswered) {
  std::vector<std::unique_ptr<RawBrowser>> browsers;
  for (size_t i = 0; i < PCProxyServer::kMaxConnections + 36; ++i) {
    browsers.push_back(std::make_unique<RawBrowser>(port_));
  }
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == PCProxyServer::kMaxConnections; }));
  test::settle();
  for (auto& b : browsers) {
    b->send("GET http://www.site.com/late.gif HTTP/1.0\r\n\r\n");
  }
  size_t ended = 0;
  ASSERT_TRUE(pump(
      [&] {
        ended = 0;
        for (auto& b : browsers) {
          if (b->poll()) {
            b->closeNow();  // a browser closes once it has its answer
            ++ended;
          }
        }
        return ended == browsers.size();
      },
      4000))
      << ended;
  for (auto& b : browsers) {
    EXPECT_EQ(b->received().rfind("HTTP/1.0 404 Not found\r\n", 0), 0u) << b->received();
  }
}

// Slow clients cannot hold the proxy: with every slot taken by connections that send a
// byte now and then, each new request takes the slot of the one that has waited longest
// for its head, and no connection keeps a slot past the head deadline.
TEST_F(CPCHostTest, SlowClientsGiveWayAndMeetTheHeadDeadline) {
  std::vector<std::unique_ptr<RawBrowser>> slow;
  for (size_t i = 0; i < PCProxyServer::kMaxConnections; ++i) {
    slow.push_back(std::make_unique<RawBrowser>(port_));
    slow.back()->send("GET http://www.site.com/");
  }
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == PCProxyServer::kMaxConnections; }));
  for (auto& b : slow) {
    b->send("s");
  }
  test::settle();

  constexpr size_t kNormal = 20;
  std::vector<std::unique_ptr<RawBrowser>> normal;
  for (size_t i = 0; i < kNormal; ++i) {
    normal.push_back(std::make_unique<RawBrowser>(port_));
    normal.back()->send("GET http://www.site.com/n.gif HTTP/1.0\r\n\r\n");
  }
  // The slow ones give way once they have waited a while for their heads.
  loop().advanceClock(PCProxyServer::kYieldAfterMs);
  // Each browser closes once it has its answer, as browsers do.
  std::vector<std::string> answers(kNormal);
  ASSERT_TRUE(pump([&] {
    size_t ended = 0;
    for (size_t i = 0; i < kNormal; ++i) {
      if (normal[i]->poll()) {
        answers[i] = normal[i]->received();
        normal[i]->closeNow();
        ++ended;
      }
    }
    return ended == kNormal;
  }));
  for (const std::string& answer : answers) {
    EXPECT_EQ(answer.rfind("HTTP/1.0 404 Not found\r\n", 0), 0u) << answer;
  }
  // All of that happened well within the deadline. The slow connections that gave way (a
  // slot may also come from a browser that has its answer) are the oldest ones.
  test::settle();
  size_t gaveWay = 0;
  while (gaveWay < slow.size() && slow[gaveWay]->poll()) {
    ++gaveWay;
  }
  EXPECT_GE(gaveWay, 1u);
  EXPECT_LE(gaveWay, kNormal);
  for (size_t i = 0; i < slow.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slow[i]->poll(), i < gaveWay);
    EXPECT_EQ(slow[i]->received(), "");
  }

  loop().advanceClock(PCProxyServer::kHeadDeadlineMs + PCProxyServer::kHeadCheckMs);
  ASSERT_TRUE(pump([&] {
    size_t ended = 0;
    for (auto& b : slow) {
      ended += b->poll() ? 1u : 0u;
    }
    return ended == slow.size();
  }));
  slow.clear();
  normal.clear();
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 0; }));
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateInProgress), 0);
}

}  // namespace
}  // namespace corvia

namespace corvia {
namespace {

// A program directory with a cache manager over CACHE and one cache of a site.
class CPCHostCacheTest : public test::ProxyTest {
 protected:
  void SetUp() override {
    test::ProxyTest::SetUp();
    for (const char* d : {"CACHE", "USER", "TEMPLATE", "TEMPLATE/PATCH", "TEMPLATE/images"}) {
      ASSERT_EQ(mkdir((dir_.path() + "/" + d).c_str(), 0700), 0);
    }
    XPath cacheDir;
    cacheDir.set(dir_.path() + "/CACHE/", true);
    mgr_.setDirectory(cacheDir);
    mgr_.setProgramDirectory(dir_.path());
    mgr_.setPseudoHost("corvia.local");
    owner_.cache = &mgr_;
    site_ = mgr_.getCache("http://www.site.com/", true);
    ASSERT_NE(site_, nullptr);
  }

  void put(const std::string& u,
           const std::string& body,
           const std::string& headers,
           const std::string& redirect = "") {
    RWCString key;
    if (redirect.empty()) {
      std::unique_ptr<XFileStream> out = site_->createDataFile(key);
      ASSERT_NE(out, nullptr);
      out->write(body.data(), static_cast<int32_t>(body.size()));
    }
    UCacheEntry e;
    e.url.set(u.c_str(), XURL::kSetText);
    if (!redirect.empty()) {
      e.redirectUrl.set(redirect.c_str(), XURL::kSetText);
      e.kind = UCacheEntry::Kind::kRedirect;
    }
    e.fetchTime = XTime::now();
    e.headers = headers.c_str();
    site_->store(key, e);
  }

  UCacheMgr mgr_;
  UCache* site_ = nullptr;
};

constexpr const char* kModified = "Sun, 06 Nov 1994 08:49:37 GMT";

TEST_F(CPCHostCacheTest, ACachedPageIsSentWholeUntilReadThenNotModified) {
  put("http://www.site.com/", "<p>front</p>",
      std::string("Content-Type: text/html\r\nLast-modified: ") + kModified + "\r\n\r\n");
  const std::string conditional = std::string("GET http://www.site.com/ HTTP/1.0\r\n") +
                                  "If-Modified-Since: " + kModified + "\r\n\r\n";
  // Never read through the proxy: the whole page, rewritten, so without a length.
  EXPECT_EQ(withoutDates(exchange(conditional)),
            "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\n\r\n<p>front</p>");
  EXPECT_EQ(owner_.current.url().text(), "http://www.site.com/");
  EXPECT_EQ(withoutDates(exchange(conditional)),
            "HTTP/1.0 304 File Not Modified\r\nContent-Type: text/html\r\n\r\n");
  // Without If-Modified-Since, a page that was read is sent whole again.
  EXPECT_EQ(withoutDates(exchange("GET http://www.site.com/ HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\n\r\n<p>front</p>");
  // An older copy in the browser gets the page again.
  EXPECT_EQ(exchange("GET http://www.site.com/ HTTP/1.0\r\n"
                     "If-Modified-Since: Sat, 05 Nov 1994 08:49:37 GMT\r\n\r\n")
                .substr(0, 17),
            "HTTP/1.0 200 Ok\r\n");
  // Offline, a POST goes to the offline page even for a cached URL.
  EXPECT_EQ(
      exchange("POST http://www.site.com/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n"),
      "HTTP/1.0 302 Temporary Redirect\r\nLocation: http://corvia.local/offlinep.htm\r\n\r\n");
}

// A click on a stored server-side map goes to the target of the nearest probed point.
TEST_F(CPCHostCacheTest, AClickOnAStoredImageMapGoesToTheNearestPoint) {
  RWCString key;
  {
    const std::string pairs =
        test::imageMapFile({{"http://www.site.com/cgi/nav?1,6", "http://www.site.com/a.htm"},
                            {"http://www.site.com/cgi/nav?33,6", "http://www.site.com/b.htm"},
                            {"http://www.site.com/cgi/nav?16,18", ""}});
    std::unique_ptr<XFileStream> out = site_->createDataFile(key);
    ASSERT_NE(out, nullptr);
    out->write(pairs.data(), static_cast<int32_t>(pairs.size()));
  }
  UCacheEntry e;
  e.url.set("http://www.site.com/cgi/nav", XURL::kSetText);
  e.kind = UCacheEntry::Kind::kImageMap;
  e.fetchTime = XTime::now();
  site_->store(key, e);

  const auto answerHead = [&](const std::string& click, const std::string& expected) {
    EXPECT_EQ(exchange("GET http://www.site.com/cgi/nav?" + click + " HTTP/1.0\r\n\r\n")
                  .substr(0, expected.size()),
              expected)
        << click;
  };
  answerHead("30,4", "HTTP/1.0 302 Temporary Redirect\r\nLocation: http://www.site.com/b.htm\r\n");
  answerHead("3,9", "HTTP/1.0 302 Temporary Redirect\r\nLocation: http://www.site.com/a.htm\r\n");
  answerHead("17,20", "HTTP/1.0 204 No Content\r\n");
}

// A cached copy is answered on the turn of the loop that read its request: head and
// document are on their way before the loop runs again.
TEST_F(CPCHostCacheTest, AHitIsAnsweredInThePassThatReadsItsRequest) {
  const std::string image(3000, 'g');
  put("http://www.site.com/logo.gif", image, "Content-Type: image/gif\r\n\r\n");
  test::RawBrowser b(port_);
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 1; }));
  test::settle();
  b.send("GET http://www.site.com/logo.gif HTTP/1.0\r\n\r\n");
  loop().runOnce(std::chrono::milliseconds(2000));
  (void)b.poll();
  const std::string got = b.received();
  EXPECT_EQ(got.substr(0, 17), "HTTP/1.0 200 Ok\r\n");
  ASSERT_GE(got.size(), image.size());
  EXPECT_EQ(got.substr(got.size() - image.size()), image);
  ASSERT_TRUE(pump([&] { return b.poll(); }));
  b.closeNow();
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 0; }));
}

TEST_F(CPCHostCacheTest, CachedDocumentsCarryTheirRealLengthAndStoredHead) {
  const std::string image(20000, 'g');
  put("http://www.site.com/a.gif", image, "Content-Type: image/gif\r\n\r\n");
  put("http://www.site.com/b.gif", "GIF89a", "Content-Length: 999\r\nX-Kept: 1\r\n\r\n");
  put("http://www.site.com/moved.htm", "", "Location: http://www.site.com/new.htm\r\n\r\n",
      "http://www.site.com/new.htm");
  put("http://www.site.com/doc/p.htm", "<p>x</p>",
      "Content-Type: text/html; charset=utf-8\r\n\r\n");
  // Documents around the size above which the body goes from the file to the socket, and
  // one larger than a single such send takes; no two bytes in a row are alike.
  std::map<size_t, std::string> large;
  for (const size_t size : {size_t{65536}, size_t{65537}, size_t{1500001}}) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      body[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    put("http://www.site.com/f" + std::to_string(size) + ".bin", body,
        "Content-Type: application/octet-stream\r\n\r\n");
    large[size] = body;
  }
  const auto largeAnswer = [&large](size_t size) {
    return "HTTP/1.0 200 Ok\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(size) + "\r\n\r\n" + large[size];
  };

  struct Case {
    const char* request;
    std::string answer;
  };

  const Case cases[] = {
      {"GET http://www.site.com/a.gif HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 Ok\r\nContent-Type: image/gif\r\nContent-Length: 20000\r\n\r\n" + image},
      {"GET http://www.site.com/b.gif HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 Ok\r\nContent-Length: 6\r\nX-Kept: 1\r\nContent-Type: "
       "image/gif\r\n\r\nGIF89a"},
      {"HEAD http://www.site.com/b.gif HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 Ok\r\nContent-Length: 6\r\nX-Kept: 1\r\nContent-Type: image/gif\r\n\r\n"},
      {"GET http://www.site.com/moved.htm HTTP/1.0\r\n\r\n",
       "HTTP/1.0 302 Temporary Redirect\r\nLocation: http://www.site.com/new.htm\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"GET http://www.site.com/f65536.bin HTTP/1.0\r\n\r\n", largeAnswer(65536)},
      {"GET http://www.site.com/f65537.bin HTTP/1.0\r\n\r\n", largeAnswer(65537)},
      {"GET http://www.site.com/f1500001.bin HTTP/1.0\r\n\r\n", largeAnswer(1500001)},
      {"HEAD http://www.site.com/f1500001.bin HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 Ok\r\nContent-Type: application/octet-stream\r\nContent-Length: 1500001"
       "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string answer = withoutDates(exchange(c.request));
    EXPECT_EQ(answer.size(), c.answer.size());
    EXPECT_TRUE(answer == c.answer) << answer.substr(0, 200);
  }
  // A page whose type carries parameters is still a page.
  owner_.current = CHttpRequest();
  EXPECT_EQ(withoutDates(exchange("GET http://www.site.com/doc/p.htm HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 200 Ok\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>x</p>");
  EXPECT_EQ(owner_.current.url().text(), "http://www.site.com/doc/p.htm");
}

// A record that cannot be read, and a read that a full disk cannot count, are answered at
// once, as curl sees it: the damaged document as missing, the other one whole.
TEST_F(CPCHostCacheTest, DamagedRecordsAndAFullDiskAreAnsweredAtOnce) {
  put("http://www.site.com/bad.htm", "<p>bad</p>", "Content-Type: text/html\r\n\r\n");
  put("http://www.site.com/good.htm", "<p>good</p>", "Content-Type: text/html\r\n\r\n");
  int32_t at = -1;
  ASSERT_TRUE(site_->tree()->find(
      site_->dataFileName(test::makeUrl("http://www.site.com/bad.htm")).view(), nullptr, &at));
  ASSERT_TRUE(site_->blockFile()->file().SeekTo(at));
  ASSERT_TRUE(site_->blockFile()->file().Write(uint32_t{0x7FFFFFF0}));

  struct Case {
    const char* url;
    bool diskFull;
    const char* status;
    const char* body;
  };

  const Case cases[] = {
      {"http://www.site.com/bad.htm", false, "HTTP/1.0 404", "Unable to find resource"},
      {"http://www.site.com/good.htm", true, "HTTP/1.0 200 Ok", "<p>good</p>"},
      {"http://www.site.com/bad.htm", true, "HTTP/1.0 404", "Unable to find resource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.diskFull ? " (disk full)" : ""));
    test::FaultPlan plan{platform::FileOp::kWrite, ".dat", c.diskFull ? 0 : -1, ENOSPC, true};
    test::FileFaultScope faults(test::hookFor(plan));
    const auto started = std::chrono::steady_clock::now();
    std::string answer;
    const int code =
        curlThroughProxy({"--max-time", "10", c.url}, answer, std::chrono::seconds(10));
    if (code == -2) {
      return;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(answer.find(c.body), std::string::npos) << answer;
  }
}

TEST_F(CPCHostCacheTest, AnswersAreExactToTheByteUnderAFixedClock) {
  // Every date of the answers is this moment: Tue, 15 Nov 1994 08:12:31 GMT.
  XScopedClock clock([] { return int64_t{784887151}; });
  const std::string now = "Tue, 15 Nov 1994 08:12:31 GMT";
  put("http://www.site.com/", "<p>front</p>",
      std::string("Content-Type: text/html\r\nLast-modified: ") + kModified + "\r\n\r\n");
  put("http://www.site.com/pic.gif", "GIF89a", "Content-Type: image/gif\r\n\r\n");
  owner_.pages["home.htm"] = "home";
  writeFile("TEMPLATE/images/logo.gif", "GIF89a-logo");
  const timespec times[2] = {{784887151 - 60, 0}, {784887151 - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_.path() + "/TEMPLATE/images/logo.gif").c_str(), times, 0), 0);

  struct Case {
    const char* request;
    std::string answer;
  };

  const Case cases[] = {
      {"GET http://www.site.com/ HTTP/1.0\r\n\r\n",
       std::string("HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\nLast-modified: ") + kModified +
           "\r\nDate: " + now + "\r\nExpires: " + now + "\r\n\r\n<p>front</p>"},
      {"GET http://www.site.com/ HTTP/1.0\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 "
       "GMT\r\n\r\n",
       std::string("HTTP/1.0 304 File Not Modified\r\nContent-Type: text/html\r\nLast-modified: ") +
           kModified + "\r\nDate: " + now + "\r\nExpires: " + now + "\r\n\r\n"},
      // No stored date: the copy counts as modified when it was fetched.
      {"GET http://www.site.com/pic.gif HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 Ok\r\nContent-Type: image/gif\r\nLast-Modified: " + now + "\r\nDate: " + now +
           "\r\nContent-Length: 6\r\n\r\nGIF89a"},
      {"GET http://corvia.local/ HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\nDate: " + now + "\r\nExpires: " + now +
           "\r\nLast-modified: " + now + "\r\n\r\nhome"},
      {"GET http://corvia.local/template/images/logo.gif HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 Ok\r\nLast-modified: Tue, 15 Nov 1994 08:11:31 GMT\r\nDate: " + now +
           "\r\nContent-Length: 11\r\nContent-Type: image/gif\r\n\r\nGIF89a-logo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(exchange(c.request), c.answer);
  }
}

TEST_F(CPCHostCacheTest, PseudoHostFilesAreServedOnlyFromInsideTheProgramDirectory) {
  writeFile("TEMPLATE/images/logo.gif", "GIF89a-logo");
  writeFile("TEMPLATE/images/notes.xyz", "notes");
  writeFile("USER/subs.dat", "secret");
  writeFile("oem.cfg", "registrypath=x");
  const std::string outside = dir_.path() + "-outside.txt";
  {
    FILE* f = fopen(outside.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("outside", f);
    fclose(f);
  }
  const std::string outsideName = outside.substr(outside.rfind('/') + 1);
  const std::string answer =
      exchange("GET http://corvia.local/template/IMAGES/logo.gif HTTP/1.0\r\n\r\n");
  EXPECT_EQ(withoutDates(answer),
            "HTTP/1.0 200 Ok\r\nContent-Length: 11\r\nContent-Type: image/gif\r\n\r\nGIF89a-logo");
  EXPECT_NE(answer.find("\r\nLast-modified: "), std::string::npos);
  EXPECT_EQ(
      withoutDates(exchange("GET http://corvia.local/TEMPLATE/images/notes.xyz HTTP/1.0\r\n\r\n")),
      "HTTP/1.0 200 Ok\r\nContent-Length: 5\r\n\r\nnotes");
  const std::string refused[] = {
      "/../" + outsideName,
      "/TEMPLATE/../../" + outsideName,
      "/TEMPLATE/%2e%2e/%2E%2E/" + outsideName,
      "/TEMPLATE\\..\\..\\" + outsideName,
      "/USER/subs.dat",
      "/oem.cfg",
      "/TEMPLATE/images/none.gif",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    const std::string a = exchange("GET http://corvia.local" + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(a.rfind("HTTP/1.0 404 Not found\r\nContent-Type: text/html\r\n\r\n", 0), 0u);
    EXPECT_EQ(a.find("secret"), std::string::npos);
    EXPECT_EQ(a.find("outside\r"), std::string::npos);
  }
  unlink(outside.c_str());
}

// The program beside its data: no spelling of its path reaches its bytes. Paths that name
// it as a file get the not-found answer; "/delivery" itself is a page name of the root.
TEST_F(CPCHostCacheTest, TheProgramFileIsNeverServed) {
  writeFile("delivery",
            "\x7f"
            "ELF-program-bytes");
  std::filesystem::permissions(dir_.path() + "/delivery", std::filesystem::perms::owner_all);
  const std::string notFound = "HTTP/1.0 404 Not found\r\nContent-Type: text/html\r\n\r\n";
  // "/delivery" names a page of the root, which has no template: the same answer.
  for (const char* path : {"/./delivery", "/%2E/delivery", "/.//delivery", "/delivery"}) {
    SCOPED_TRACE(path);
    const std::string a =
        exchange(std::string("GET http://corvia.local") + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(a, notFound + "Unable to find resource:http://corvia.local" + path);
  }
}

TEST_F(CPCHostCacheTest, CachedPagesMarkTheirLinksAndKeepEveryOtherByte) {
  put("http://www.site.com/here.htm", "<p>here</p>", "Content-Type: text/html\r\n\r\n");
  const std::string longTag = "<img alt=\"" + std::string(3000, 'a') + "\" src=\"here.htm\">";
  const std::string page =
      "<html><!-- <a href=\"gone.htm\">commented</a> --><body>"
      "<a href=\"here.htm\">in</a> <A HREF=\"/gone.htm\">out</a> <a href=\"mailto:x@y\">mail</a>"
      "<a href=\"gone.htm\">open <a href=\"here.htm\">next</a>" +
      longTag + "<script>var s = '<a href=\"gone.htm\">';</script></body></html>";
  put("http://www.site.com/page.htm", page,
      "Content-Type: text/html\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n");
  const std::string marked =
      "<html><!-- <a href=\"gone.htm\">commented</a> --><body>"
      "<a href=\"here.htm\">in</a> <em><A HREF=\"/gone.htm\">out</a></em> "
      "<a href=\"mailto:x@y\">mail</a>"
      "<em><a href=\"gone.htm\">open </em><a href=\"here.htm\">next</a>" +
      longTag + "<script>var s = '<a href=\"gone.htm\">';</script></body></html>";

  struct Case {
    const char* name;
    int32_t stamping;
    const char* method;
    std::string answer;  // without the date fields
  };

  const Case cases[] = {
      {"links out of the cache are marked", 0, "GET",
       "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\n\r\n" + marked},
      {"the top banner follows the body tag", 1, "GET",
       "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\n\r\n" +
           std::string(marked).insert(marked.find("<body>") + 6, "[fresh top]")},
      {"the bottom banner comes before the closing body tag", 2, "GET",
       "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\n\r\n" +
           std::string(marked).insert(marked.find("</body>"), "[fresh bottom]")},
      {"HEAD gets the head only", 1, "HEAD", "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\n\r\n"},
  };
  owner_.pages["freshtop.htm"] = "[fresh top]";
  owner_.pages["freshbot.htm"] = "[fresh bottom]";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.stamping = c.stamping;
    EXPECT_EQ(withoutDates(exchange(std::string(c.method) +
                                    " http://www.site.com/page.htm HTTP/1.0\r\n\r\n")),
              c.answer);
  }
}

TEST_F(CPCHostCacheTest, PagesOfThePseudoHostThatWereNotRenderedAreSandboxed) {
  writeFile("TEMPLATE/help.htm", "<body><a href=\"x.htm\">x</a></body>");
  EXPECT_EQ(withoutDates(exchange("GET http://corvia.local/template/help.htm HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\nContent-Security-Policy: sandbox\r\n\r\n"
            "<body><a href=\"x.htm\">x</a></body>");
}

// A link around an image with a client-side map: a click on the link comes back as the
// link's URL with the point as its query and is answered from the map of the cached page.
TEST_F(CPCHostCacheTest, ClicksOnAClientSideMapGoToTheFirstAreaThatHoldsThePoint) {
  put("http://www.site.com/maps.htm",
      "<html><body><a href=\"/click\"><img src=\"m.gif\" usemap=\"#Nav\"></a>"
      "<map name=\"other\"><area coords=\"0,0,100,100\" href=\"/wrong.htm\"></map>"
      "<MAP NAME=\"nav\"><area shape=\"circle\" coords=\"5,5,4\" href=\"/circle.htm\">"
      "<AREA COORDS=\"0,0,10,10\" HREF=\"first.htm\"><area coords=\" 5, 5,20,20\" "
      "href=\"second.htm\"><area coords=\"0,0,50,50\"></MAP></body></html>",
      "Content-Type: text/html\r\n\r\n");
  // Reading the page remembers its map for the link.
  exchange("GET http://www.site.com/maps.htm HTTP/1.0\r\n\r\n");

  struct Case {
    const char* point;
    const char* target;  // empty: no area holds it
  };

  const Case cases[] = {
      {"0,0", "http://www.site.com/first.htm"},
      {"9,9", "http://www.site.com/first.htm"},
      {"10,5", "http://www.site.com/second.htm"},
      {"19,19", "http://www.site.com/second.htm"},
      {"20,5", ""},
      {"60,60", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    const std::string answer =
        exchange(std::string("GET http://www.site.com/click?") + c.point + " HTTP/1.0\r\n\r\n");
    const std::string location =
        *c.target != '\0' ? c.target : "http://corvia.local/offline.htm";  // not held: offline
    EXPECT_EQ(answer.rfind("HTTP/1.0 302 Temporary Redirect\r\nLocation: " + location + "\r\n", 0),
              0u)
        << answer;
  }
}

struct TokenWriter : UHtmlTokenSink {
  void handleToken(int kind, const char* text, int length) override {
    banners->before(kind, text, length);
    UHtmlScanner::writeToken(kind, RWCString(text, static_cast<size_t>(length)), out);
    banners->after(kind, text, length);
  }

  XMemoryStream out;
  UBannerInserter* banners = nullptr;
};

TEST(UBannerInserterTest, PartsGoWhereAReaderSeesThemFirstAndLast) {
  struct Case {
    const char* page;
    const char* top;     // the page with the top part "T"
    const char* bottom;  // the page with the bottom part "B"
  };

  const Case cases[] = {
      {"<html><head><title>Hi</title></head><body><p>x</p></body></html>",
       "<html><head><title>Hi</title></head><body>T<p>x</p></body></html>",
       "<html><head><title>Hi</title></head><body><p>x</p>B</body></html>"},
      {"<html><head><title>Hi</title><meta a></head>text</html>",
       "<html><head><title>Hi</title><meta a></head>Ttext</html>",
       "<html><head><title>Hi</title><meta a></head>textB</html>"},
      {"\n <html>\n<meta charset=x> <p>x</p>", "\n <html>\n<meta charset=x> T<p>x</p>",
       "\n <html>\n<meta charset=x> <p>x</p>B"},
      {"plain words", "Tplain words", "plain wordsB"},
      {"<bodyguard>x</bodyguard>", "T<bodyguard>x</bodyguard>", "<bodyguard>x</bodyguard>B"},
      {"<head><script>document.write('<p>')</script></head><body>x</body>",
       "<head><script>document.write('<p>')</script></head><body>Tx</body>",
       "<head><script>document.write('<p>')</script></head><body>xB</body>"},
      {"", "T", "B"},
  };
  test::FakeProxyOwner pages;
  pages.pages["top.htm"] = "T";
  pages.pages["bottom.htm"] = "B";
  for (const Case& c : cases) {
    for (const bool top : {true, false}) {
      SCOPED_TRACE(std::string(c.page) + (top ? " (top)" : " (bottom)"));
      TokenWriter writer;
      UBannerInserter banners(writer.out, pages, top ? "top.htm" : "", top ? "" : "bottom.htm");
      writer.banners = &banners;
      UHtmlFilterStream filter;
      filter.setSink(&writer);
      filter.write(c.page, static_cast<int32_t>(strlen(c.page)));
      filter.finish();
      banners.emit(true, true);
      writer.out.seek(0);
      RWCString text;
      writer.out.readString(text, writer.out.size());
      EXPECT_EQ(text.str(), top ? c.top : c.bottom);
      EXPECT_EQ(top ? banners.topLength() : banners.bottomLength(), 1);
    }
  }
}

}  // namespace
}  // namespace corvia
