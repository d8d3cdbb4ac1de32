#include "proxy/CPCHost.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ProxyFixture.h"

namespace corvia {
namespace {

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
    unlink("browser.log");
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    owner_.current = CHttpRequest();
    const std::string answer = exchange(c.request);
    EXPECT_EQ(withoutDates(answer), c.answer);
    EXPECT_NE(answer.find("\r\nDate: "), std::string::npos);
    EXPECT_NE(answer.find("\r\nExpires: "), std::string::npos);
    EXPECT_NE(answer.find("\r\nLast-modified: "), std::string::npos);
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

TEST_F(CPCHostTest, ThreeHundredConcurrentConnectionsAreAnsweredOrRefusedCleanly) {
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
    if (b->received().empty()) {
      continue;  // refused: closed without an answer
    }
    EXPECT_EQ(b->received().rfind("HTTP/1.0 404 Not found\r\n", 0), 0u);
    ++answered;
  }
  EXPECT_GE(answered, PCProxyServer::kMaxConnections);
  browsers.clear();
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 0; }));
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateInProgress), 0);
  EXPECT_EQ(exchange("GET http://www.site.com/after.gif HTTP/1.0\r\n\r\n").substr(0, 24),
            "HTTP/1.0 404 Not found\r\n");
}

}  // namespace
}  // namespace corvia
