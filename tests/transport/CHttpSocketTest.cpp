/*
 * Runs CHttpSocket against scripted local servers and checks the events its owner hears, the
 * stored body and the request that reached the server. A test queues a script at the origin,
 * starts a socket, and pumps the event loop until the recording Owner has seen kEventHttpDone. A
 * full exchange reports sent, then the head with its status, then done with an outcome code; a
 * failure on the way skips straight to done. Timeouts are reached by moving the loop's clock, not
 * by waiting.
 */
#include "transport/CHttpSocket.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"
#include "platform/EventLoop.h"
#include "platform/HostLookup.h"
#include "tests/support/FakeResolver.h"
#include "tests/support/HttpOrigin.h"
#include "tests/support/SwitchboardFixture.h"
#include "transport/TransportEvents.h"
#include "transport/UEventSink.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {
namespace {

using test::HttpOrigin;
using test::pump;
using test::settle;
using Events = std::vector<std::pair<int, int>>;

struct Owner : UEventSink {
  void notify(CHttpSocket* source, int event, int code) override {
    // Recorded before the action runs, because the action may destroy the socket; `source` is not
    // used after it for the same reason.
    events.emplace_back(event, code);
    if (action) {
      action(source, event);
    }
  }

  // Searches the whole list instead of its last entry, so an event that wrongly follows the end
  // does not hide it from a waiting test.
  bool done() const {
    for (const auto& e : events) {
      if (e.first == kEventHttpDone) {
        return true;
      }
    }
    return false;
  }

  Events events;
  std::function<void(CHttpSocket*, int)> action;
};

class CHttpSocketTest : public test::SwitchboardTest {
 protected:
  // A GET for `url`, sent; the socket is kept in socket_.
  void get(const std::string& url, int method = CHttpRequest::kMethodGet) {
    // Replaces, and so destroys, the socket of an earlier call. Recorded events and body are not
    // cleared; a test that calls this twice must do that itself.
    socket_ = std::make_unique<CHttpSocket>();
    socket_->setMethod(method);
    socket_->url().set(RWCString(url), XURL::kSetText);
    socket_->send(body_.get(), &owner_);
  }

  std::string body() {
    // Receiving leaves the position behind the last byte written, so reading has to start with a
    // rewind.
    body_->rewind();
    RWCString s;
    body_->readString(s, body_->size());
    return s.str();
  }

  // Fetches with the answer script and returns the events.
  Events fetch(HttpOrigin::Script script, int method = CHttpRequest::kMethodGet) {
    // Queued before the request starts, so the origin has its answer ready when the connection
    // arrives.
    origin_.enqueue(std::move(script));
    get(origin_.url("/x"), method);
    // An ASSERT cannot be used here, because it returns without a value and this function has to
    // return the events.
    EXPECT_TRUE(pump([&] { return owner_.done(); }));
    return owner_.events;
  }

  // A GET of a page with a body into `sink` for `owner`; the socket is kept in socket_.
  void startGet(XMemoryStream& sink, Owner& owner) {
    origin_.enqueue(HttpOrigin::Script::reply(200, "OK", "body bytes"));
    socket_ = std::make_unique<CHttpSocket>();
    socket_->setMethod(CHttpRequest::kMethodGet);
    socket_->url().set(RWCString(origin_.url("/")), XURL::kSetText);
    socket_->send(&sink, &owner);
  }

  HttpOrigin origin_;
  Owner owner_;
  std::unique_ptr<XMemoryStream> body_ = std::make_unique<XMemoryStream>();
  // Declared last so that it is destroyed first: the socket was given pointers to body_ and
  // owner_, which must still exist then.
  std::unique_ptr<CHttpSocket> socket_;
};

TEST_F(CHttpSocketTest, DirectRequestLineAndDefaultFields) {
  origin_.enqueue(HttpOrigin::Script::reply(200, "OK", "hello"));
  socket_ = std::make_unique<CHttpSocket>();
  socket_->setMethod(CHttpRequest::kMethodGet);
  socket_->url().set(RWCString(origin_.url("/a b/c.htm?q=1#part")), XURL::kSetText);
  socket_->set("User-Agent", "test");
  // Differs in case from the default field on purpose. It must take the place of the default
  // Accept, so that the request carries one, not two.
  socket_->set("accept", "text/html");
  socket_->send(body_.get(), &owner_);
  ASSERT_TRUE(pump([&] { return owner_.done(); }));
  EXPECT_EQ(owner_.events,
            (Events{{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 0}}));
  EXPECT_EQ(body(), "hello");
  EXPECT_EQ(socket_->reply().statusLine(), "HTTP/1.0 200  OK\r\n");
  ASSERT_EQ(origin_.requestCount(), 1u);
  HttpOrigin::Request r = origin_.requests()[0];
  EXPECT_EQ(r.method, "GET");
  // The space is encoded and the fragment dropped, since a fragment is not part of what a server
  // is asked for.
  EXPECT_EQ(r.target, "/a%20b/c.htm?q=1");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.headerCount("Accept"), 1u);
  EXPECT_EQ(r.header("Accept"), "text/html");
  EXPECT_EQ(r.header("Host"), origin_.hostPort());
  // The caller's fields go out ahead of those the socket adds, such as Host.
  EXPECT_EQ(r.headers.front().first, "User-Agent");
}

TEST_F(CHttpSocketTest, ThroughAProxyTheWholeUrlIsSent) {
  origin_.enqueue(HttpOrigin::Script::reply(200, "OK", "p"));
  socket_ = std::make_unique<CHttpSocket>();
  socket_->setMethod(CHttpRequest::kMethodPost);
  socket_->url().set("https://site.example/f#top", XURL::kSetText);
  socket_->setBody("a=1");
  socket_->setContentLength(3);
  XURL proxy;
  // The origin plays the proxy: the connection goes to its address, while the target and Host
  // still name the site.
  proxy.set(RWCString(origin_.url("/")), XURL::kSetText);
  socket_->setProxy(proxy);
  socket_->send(body_.get(), &owner_);
  ASSERT_TRUE(pump([&] { return owner_.done(); }));
  ASSERT_EQ(origin_.requestCount(), 1u);
  HttpOrigin::Request r = origin_.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "https://site.example/f");
  EXPECT_EQ(r.header("Host"), "site.example");
  EXPECT_EQ(r.header("Accept"), CHttpSocket::kDefaultAccept);
  EXPECT_EQ(r.body, "a=1");
  EXPECT_EQ(body(), "p");
}

// The code that comes with done tells the outcome: 0 for a full answer, 3 for a server error or no
// answer, 4 for 304, 5 for a redirect, 6 for 204 and 7 for a body cut short. Bytes that did arrive
// are kept, so a length of 10 followed by "abcd" gives 7 and still stores "abcd". A 204 or an
// answer to HEAD may announce a length without counting as cut.
TEST_F(CHttpSocketTest, AnswerOutcomes) {
  const struct {
    const char* name;
    std::string answer;
    Events events;
    const char* body;
    int method = CHttpRequest::kMethodGet;
  } cases[] = {
      {"not modified",
       "HTTP/1.0 304 Not Modified\r\n\r\n",
       {{kEventHttpSent, 0}, {kEventHttpHead, 304}, {kEventHttpDone, 4}},
       ""},
      {"no status line",
       "<html>x</html>",
       {{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 0}},
       "<html>x</html>"},
      {"short no status line",
       "ab",
       {{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 0}},
       "ab"},
      {"no content",
       "HTTP/1.0 204 No Content\r\nContent-Length: 9\r\n\r\n",
       {{kEventHttpSent, 0}, {kEventHttpHead, 204}, {kEventHttpDone, 6}},
       ""},
      {"moved",
       "HTTP/1.0 301 Moved\r\nLocation: http://a/\r\n\r\n",
       {{kEventHttpSent, 0}, {kEventHttpHead, 301}, {kEventHttpDone, 5}},
       ""},
      {"see other",
       "HTTP/1.1 303 See Other\r\n\r\n",
       {{kEventHttpSent, 0}, {kEventHttpHead, 303}, {kEventHttpDone, 5}},
       ""},
      {"permanent",
       "HTTP/1.1 308 Permanent Redirect\r\n\r\n",
       {{kEventHttpSent, 0}, {kEventHttpHead, 308}, {kEventHttpDone, 5}},
       ""},
      {"server error",
       "HTTP/1.0 500 Oops\r\n\r\nerr",
       {{kEventHttpSent, 0}, {kEventHttpHead, 500}, {kEventHttpDone, 3}},
       "err"},
      {"cut body",
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd",
       {{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 7}},
       "abcd"},
      {"body starting with a line end",
       "HTTP/1.0 200 OK\n\n\nline",
       {{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 0}},
       "\nline"},
      {"head has no body",
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n",
       {{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 0}},
       "",
       CHttpRequest::kMethodHead},
      // A server that closes without answering has given no document.
      {"nothing at all", "", {{kEventHttpSent, 0}, {kEventHttpDone, 3}}, ""},
      // What servers send to HTTP/1.1 clients: the body is kept as a 1.0 client sees it.
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x\r\n!\r\n0\r\n\r\n",
       {{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 0}},
       "hello!"},
      {"chunked, cut short",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       {{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 7}},
       "hello"},
      {"100 continue first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
       {{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 0}},
       "hi"},
      {"bytes beyond the length",
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi<script>extra</script>",
       {{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 0}},
       "hi"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.events.clear();
    // The old socket goes before its sink is replaced, so it never holds a pointer to a freed
    // stream.
    socket_.reset();
    body_ = std::make_unique<XMemoryStream>();
    EXPECT_EQ(fetch(HttpOrigin::Script::raw(c.answer), c.method), c.events);
    EXPECT_EQ(body(), c.body);
    EXPECT_FALSE(socket_->reply().has("Transfer-Encoding")) << "the stored body is not chunked";
  }
}

// The pieces break inside the protocol name, inside the status code and before the empty line, and
// the fourth one carries the end of the head together with the first body bytes. One head event
// with the full status must come out of this.
TEST_F(CHttpSocketTest, HeadSplitAcrossPiecesGivesOneHead) {
  origin_.enqueue(HttpOrigin::Script()
                      .send("HT")
                      .hold()
                      .send("TP/1.0 20")
                      .hold()
                      .send("0 OK\r\nContent-Length: 4\r\n")
                      .hold()
                      .send("\r\nab")
                      .hold()
                      .send("cd"));
  get(origin_.url("/"));
  ASSERT_TRUE(pump([&] { return !owner_.events.empty(); }));  // sent
  // One round for each hold in the script. Settling before the release lets the socket take in the
  // piece already sent, so that pieces do not arrive merged.
  for (int i = 0; i < 4; ++i) {
    settle();
    origin_.release();
  }
  ASSERT_TRUE(pump([&] { return owner_.done(); }));
  EXPECT_EQ(owner_.events,
            (Events{{kEventHttpSent, 0}, {kEventHttpHead, 200}, {kEventHttpDone, 0}}));
  EXPECT_EQ(body(), "abcd");
}

TEST_F(CHttpSocketTest, ResetMidBodyIsAborted) {
  Events got =
      fetch(HttpOrigin::Script().send("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nab").reset());
  // Only the last event is compared, because a reset can discard data that was not read yet, and
  // the head may be among it.
  EXPECT_EQ(got.back(), (std::pair<int, int>{kEventHttpDone, 7}));
}

// A sink that keeps nothing (a full disk): the exchange must not end in success, whether
// the body came with the head, after it, or only at the connection's end.
TEST_F(CHttpSocketTest, RefusingSinkIsAborted) {
  struct Refusing : XOutStream {
    using XOutStream::write;

    // Reports that no byte was taken; a count below the one asked for is how the socket learns
    // that the sink failed.
    int32_t write(const char*, int32_t) override { return 0; }
  } sink;

  const struct {
    const char* name;
    HttpOrigin::Script script;
    bool held;  // the body follows once 3050 has been seen
  } cases[] = {
      {"with the head", HttpOrigin::Script::raw("HTTP/1.0 200 OK\r\n\r\nabc"), false},
      {"after the head",
       HttpOrigin::Script().send("HTTP/1.0 200 OK\r\n\r\n").hold().send("abc").close(), true},
      {"at the end", HttpOrigin::Script::raw("ab"), false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    owner_.events.clear();
    origin_.enqueue(c.script);
    socket_ = std::make_unique<CHttpSocket>();
    socket_->setMethod(CHttpRequest::kMethodGet);
    socket_->url().set(RWCString(origin_.url("/")), XURL::kSetText);
    socket_->send(&sink, &owner_);
    if (c.held) {
      // Two events mean that sent and head have both been reported, so the body released next
      // arrives apart from the head.
      ASSERT_TRUE(pump([&] { return owner_.events.size() >= 2; }));
      origin_.release();
    }
    ASSERT_TRUE(pump([&] { return owner_.done(); }));
    EXPECT_EQ(owner_.events.back(), (std::pair<int, int>{kEventHttpDone, 7}));
  }
}

TEST_F(CHttpSocketTest, AbortMidBodyIsAborted) {
  // No length is given and the script holds, so the exchange stays open after "ab" and only the
  // abort can end it.
  origin_.enqueue(HttpOrigin::Script().send("HTTP/1.0 200 OK\r\n\r\nab").hold());
  get(origin_.url("/"));
  ASSERT_TRUE(pump([&] { return body() == "ab"; }));
  socket_->abort();
  ASSERT_TRUE(pump([&] { return owner_.done(); }));
  EXPECT_EQ(owner_.events.back(), (std::pair<int, int>{kEventHttpDone, 7}));
  settle();
  // Counts the ends after settling, because the closing connection could otherwise cause a second
  // one.
  size_t dones = 0;
  for (const auto& e : owner_.events) {
    dones += e.first == kEventHttpDone ? 1u : 0u;
  }
  EXPECT_EQ(dones, 1u);
  origin_.release();
}

TEST_F(CHttpSocketTest, SilentServerTimesOut) {
  origin_.enqueue(HttpOrigin::Script().hold());
  get(origin_.url("/"));
  ASSERT_TRUE(pump([&] { return !owner_.events.empty(); }));
  // The first tick only notes the silence; the next one ends the connection.
  for (int i = 0; i < 3 && !owner_.done(); ++i) {
    loop().advanceClock(TClient::kInactivityMs);
    settle();
  }
  ASSERT_TRUE(pump([&] { return owner_.done(); }));
  EXPECT_EQ(owner_.events.back(), (std::pair<int, int>{kEventHttpDone, 7}));
  origin_.release();
}

// An abort while connecting is the end: no request, no head, no body after 3051.
TEST_F(CHttpSocketTest, NothingIsReportedAfterTheEnd) {
  // The origin would answer if asked, so a request count of 0 shows that no request was made, not
  // that none was expected.
  origin_.setDefault(HttpOrigin::Script::reply(200, "OK", "hello"));
  get(origin_.url("/x"));
  socket_->abort();
  ASSERT_TRUE(pump([&] { return owner_.done(); }));
  settle();
  // Gives timers left over from the aborted connection the chance to fire; they must not report
  // anything.
  loop().advanceClock(TClient::kInactivityMs);
  settle();
  ASSERT_EQ(owner_.events.size(), 1u);
  EXPECT_EQ(owner_.events[0].first, kEventHttpDone);
  EXPECT_EQ(body(), "");
  EXPECT_EQ(origin_.requestCount(), 0u);
}

// Each failure comes before a request is sent, so done is the only event: 1 for a failed or
// unanswered lookup, 2 for a connect that times out, 3 for a refused one.
TEST_F(CHttpSocketTest, ConnectFailures) {
  test::RefusingPort refusing;
  get("http://127.0.0.1:" + std::to_string(refusing.port()) + "/");
  ASSERT_TRUE(pump([&] { return owner_.done(); }));
  EXPECT_EQ(owner_.events, (Events{{kEventHttpDone, 3}}));

  // Needed before each new attempt: with the old done event still in the list, the next pump would
  // return at once.
  owner_.events.clear();
  {
    test::FakeResolver resolver;
    get("http://no.such.host.example/");
    resolver.fail();
    ASSERT_TRUE(pump([&] { return owner_.done(); }));
    EXPECT_EQ(owner_.events, (Events{{kEventHttpDone, 1}}));
  }

  owner_.events.clear();
  {
    test::FakeResolver silent;  // never answers
    get("http://slow.host.example/");
    loop().advanceClock(TClient::kLookupTimeoutMs);
    ASSERT_TRUE(pump([&] { return owner_.done(); }));
    EXPECT_EQ(owner_.events, (Events{{kEventHttpDone, 1}}));
  }

  owner_.events.clear();
  {
    test::StalledPort stalled;  // the connect is never answered
    get("http://127.0.0.1:" + std::to_string(stalled.port()) + "/");
    // One millisecond short of the limit nothing may happen; the single millisecond added next
    // reaches it exactly.
    loop().advanceClock(TClient::kConnectTimeoutMs - 1);
    settle();
    EXPECT_TRUE(owner_.events.empty());
    loop().advanceClock(1);
    ASSERT_TRUE(pump([&] { return owner_.done(); }));
    EXPECT_EQ(owner_.events, (Events{{kEventHttpDone, 2}}));
  }

  // Without a proxy an https URL fails at once with 3, and the connection count shows that the
  // server was not even contacted.
  owner_.events.clear();
  get("https://127.0.0.1:" + std::to_string(origin_.port()) + "/");
  ASSERT_TRUE(pump([&] { return owner_.done(); }));
  EXPECT_EQ(owner_.events, (Events{{kEventHttpDone, 3}}));
  EXPECT_EQ(origin_.connectionCount(), 0u);
}

TEST_F(CHttpSocketTest, OwnerMayDeleteTheSocketInItsHandlers) {
  for (int event : {kEventHttpSent, kEventHttpHead}) {
    SCOPED_TRACE(event);
    Owner owner;
    owner.action = [&](CHttpSocket*, int e) {
      if (e == event) {
        // Runs inside the socket's own notify call, so the socket must not touch its members once
        // the handler has returned.
        socket_.reset();
      }
    };
    XMemoryStream sink;
    startGet(sink, owner);
    ASSERT_TRUE(pump([&] { return socket_ == nullptr; }));
    settle(10);
    EXPECT_EQ(owner.events.back().first, event);
    // Holds for the head event too: the head is reported before body bytes are written, even if
    // both arrived together.
    EXPECT_EQ(sink.size(), 0);
  }
}

// The same through deleteSoon, for all three events: the socket finishes the call it is in
// and is freed after that message; the owner hears nothing more of it.
TEST_F(CHttpSocketTest, OwnerMayHandTheSocketToDeleteSoonInItsHandlers) {
  for (int event : {kEventHttpSent, kEventHttpHead, kEventHttpDone}) {
    SCOPED_TRACE(event);
    Owner owner;
    size_t heldInside = 0;
    owner.action = [&](CHttpSocket*, int e) {
      // The null check keeps the handler from handing over a socket that is already gone.
      if (e == event && socket_ != nullptr) {
        XWMSwitchboard::deleteSoon(std::move(socket_));
        // Read while the handler still runs, to show that the socket is waiting for deletion and
        // has not been freed beneath its own call.
        heldInside = XWMSwitchboard::pendingDeletions();
      }
    };
    XMemoryStream sink;
    startGet(sink, owner);
    ASSERT_TRUE(
        pump([&] { return socket_ == nullptr && XWMSwitchboard::pendingDeletions() == 0; }));
    settle(10);
    EXPECT_EQ(heldInside, 1U);
    EXPECT_EQ(owner.events.back().first, event);
  }
}

// Calls notify directly, with no connection behind the socket. For kStatusConnected a nonzero
// argument is the connect error, which selects the outcome. An abort with no answer begun gives 9
// here, while an abort in the middle of a body gives 7.
TEST_F(CHttpSocketTest, ConnectionStatusesMapToOutcomes) {
  const struct {
    int status;
    int argument;
    int outcome;
  } cases[] = {
      {kStatusConnected, platform::kWsaENetUnreach, 1},
      {kStatusConnected, platform::kWsaETimedOut, 2},
      {kStatusConnected, platform::kWsaEConnRefused, 3},
      {kStatusNoSocket, 0, 3},
      {kStatusAborted, 0, 9},
      {kStatusClosed, 65535, 7},
  };

  for (const auto& c : cases) {
    // Puts both numbers into one: the arguments stay below 100000, so the last five digits show
    // the argument and those before them the status.
    SCOPED_TRACE(c.status * 100000 + c.argument);
    Owner owner;
    CHttpSocket socket;
    socket.setReceiver(nullptr, &owner);
    socket.notify(c.status, c.argument);
    socket.notify(kStatusAborted, 0);  // a second end is not reported
    EXPECT_EQ(owner.events, (Events{{kEventHttpDone, c.outcome}}));
  }
}

// Space, DEL and the byte 1 become %20, %7F and %01, in the query as well as in the path. The flag
// chooses between the path form sent to a server and the whole URL sent to a proxy.
TEST_F(CHttpSocketTest, LocationEncodesControlBytes) {
  XURL url;
  url.set("http://a.b/x y\x7f/\x01z?q= 1", XURL::kSetText);
  EXPECT_EQ(CHttpSocket::location(url, false), "/x%20y%7F/%01z?q=%201");
  EXPECT_EQ(CHttpSocket::location(url, true), "http://a.b/x%20y%7F/%01z?q=%201");
}

}  // namespace
}  // namespace corvia
