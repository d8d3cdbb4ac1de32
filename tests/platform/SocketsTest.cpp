#include "platform/Sockets.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/EventLoop.h"
#include "platform/HostLookup.h"
#include "tests/support/FreePort.h"
#include "tests/support/LoopFixture.h"

namespace platform {
namespace {

using corvia::test::pump;
using corvia::test::settle;

constexpr uint32_t kMsg = kWmUser + 7;

struct Event {
  uint32_t message;
  uint32_t socket;
  uint32_t event;
  uint32_t error;
};

class SocketsTest : public corvia::test::LoopTest {
 protected:
  void SetUp() override {
    target_ = EventLoop::instance().registerTarget([this](uint32_t m, uint32_t w, int32_t l) {
      const auto u = static_cast<uint32_t>(l);
      events_.push_back(Event{m, w, u & 0xFFFFu, u >> 16});
      return intptr_t{0};
    });
  }

  void TearDown() override {
    for (Socket s : open_) {
      wsa::closeSocket(s);
    }
    wsa::cancelAllLookups();
    setHostResolver(nullptr);
  }

  Socket track(Socket s) {
    open_.push_back(s);
    return s;
  }

  void forget(Socket s) { std::erase(open_, s); }

  size_t count(Socket s, uint32_t event) const {
    size_t n = 0;
    for (const Event& e : events_) {
      if (e.socket == static_cast<uint32_t>(s) && e.event == event) {
        ++n;
      }
    }
    return n;
  }

  const Event* find(Socket s, uint32_t event) const {
    for (const Event& e : events_) {
      if (e.socket == static_cast<uint32_t>(s) && e.event == event) {
        return &e;
      }
    }
    return nullptr;
  }

  // A listening socket on an ephemeral loopback port, selected for accept and close.
  Socket listener(uint16_t* port) {
    Socket l = track(wsa::socket());
    SocketAddress local{loopbackAddress(), 0};
    EXPECT_EQ(wsa::bind(l, local), 0);
    EXPECT_EQ(wsa::asyncSelect(l, target_, kMsg, kFdAccept | kFdClose), 0);
    EXPECT_EQ(wsa::listen(l, 5), 0);
    SocketAddress bound;
    EXPECT_EQ(wsa::getLocalAddress(l, &bound), 0);
    *port = bound.port;
    return l;
  }

  // A client selected for every event and connecting to `port`.
  Socket connector(uint16_t port) {
    Socket c = track(wsa::socket());
    EXPECT_EQ(wsa::asyncSelect(c, target_, kMsg, 0x37), 0);
    EXPECT_EQ(wsa::connect(c, SocketAddress{loopbackAddress(), port}), kSocketError);
    EXPECT_EQ(wsa::lastError(), kWsaEWouldBlock);
    return c;
  }

  Handle target_ = 0;
  std::vector<Event> events_;
  std::vector<Socket> open_;
};

TEST(SocketErrorsTest, ErrnoValuesMapToWindowsSocketsNumbers) {
  struct Case {
    int errnoValue;
    int wsa;
  };

  const Case cases[] = {
      {EAGAIN, kWsaEWouldBlock},
      {EINPROGRESS, kWsaEWouldBlock},
      {EALREADY, kWsaEAlready},
      {EBADF, kWsaENotSock},
      {EINVAL, kWsaEInval},
      {EACCES, kWsaEAcces},
      {EMFILE, kWsaEMfile},
      {EADDRINUSE, kWsaEAddrInUse},
      {EADDRNOTAVAIL, kWsaEAddrNotAvail},
      {ENETUNREACH, kWsaENetUnreach},
      {ECONNABORTED, kWsaEConnAborted},
      {ECONNRESET, kWsaEConnReset},
      {ENOMEM, kWsaENoBufs},
      {ENOTCONN, kWsaENotConn},
      {EPIPE, kWsaEShutdown},
      {ETIMEDOUT, kWsaETimedOut},
      {ECONNREFUSED, kWsaEConnRefused},
      {EHOSTUNREACH, kWsaEHostUnreach},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(wsa::errorFromErrno(c.errnoValue), c.wsa);
  }
}

TEST(SocketErrorsTest, DottedAddressesIncludingShortForms) {
  EXPECT_EQ(wsa::inetAddr("127.0.0.1"), loopbackAddress());
  EXPECT_EQ(wsa::inetAddr("127.1"), loopbackAddress());
  EXPECT_EQ(wsa::inetAddr("0x7f.0.0.1"), loopbackAddress());
  EXPECT_EQ(wsa::inetAddr("10.1.2.3"), hostToNet32(0x0A010203u));
  for (const char* text : {"255.255.255.255", "localhost", "", "1.2.3.4.5", "300.1.1.1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(wsa::inetAddr(text), kInaddrNone);
  }
  EXPECT_TRUE(isLoopbackAddress(hostToNet32(0x7F000102u)));
  EXPECT_FALSE(isLoopbackAddress(hostToNet32(0x0A000001u)));
}

TEST_F(SocketsTest, ConnectAcceptAndTheOneShotTriggers) {
  uint16_t port = 0;
  Socket l = listener(&port);
  Socket c = connector(port);
  ASSERT_TRUE(pump([&] { return find(c, kFdConnect) && find(l, kFdAccept); }));
  settle();
  EXPECT_EQ(find(c, kFdConnect)->error, 0u);
  // The connect is followed by exactly one FD_WRITE; a connected socket stays writable, but
  // nothing more comes until a send would block.
  EXPECT_EQ(count(c, kFdWrite), 1u);
  EXPECT_EQ(count(l, kFdAccept), 1u);

  Socket a = track(wsa::accept(l, nullptr));
  ASSERT_NE(a, kInvalidSocket);
  // Selecting an accepted (connected) socket gives FD_WRITE at once.
  ASSERT_EQ(wsa::asyncSelect(a, target_, kMsg, 0x37), 0);
  ASSERT_TRUE(pump([&] { return find(a, kFdWrite) != nullptr; }));

  // FD_READ: one report until recv re-arms it, however much more arrives.
  ASSERT_EQ(wsa::send(c, "abc", 3), 3);
  ASSERT_TRUE(pump([&] { return find(a, kFdRead) != nullptr; }));
  ASSERT_EQ(wsa::send(c, "def", 3), 3);
  settle();
  EXPECT_EQ(count(a, kFdRead), 1u);
  char buf[2];
  ASSERT_EQ(wsa::recv(a, buf, 2), 2);
  ASSERT_TRUE(pump([&] { return count(a, kFdRead) == 2; }));
  char rest[16];
  ASSERT_EQ(wsa::recv(a, rest, sizeof rest), 4);
  settle();
  EXPECT_EQ(count(a, kFdRead), 2u);

  // A graceful end: FD_CLOSE once with 0; recv then gives 0.
  ASSERT_EQ(wsa::shutdown(c, kSdSend), 0);
  ASSERT_TRUE(pump([&] { return find(a, kFdClose) != nullptr; }));
  settle();
  EXPECT_EQ(count(a, kFdClose), 1u);
  EXPECT_EQ(find(a, kFdClose)->error, 0u);
  EXPECT_EQ(wsa::recv(a, rest, sizeof rest), 0);
  settle();
  EXPECT_EQ(count(a, kFdClose), 1u);
}

// Triggers are disarmed and armed again during passes of the loop, and what the last pass
// left armed is what the loop's descriptor (watched by a toolkit's loop) wakes for: a report
// already taken does not keep it readable, and a trigger armed inside a message handler
// wakes it when new data comes.
TEST_F(SocketsTest, TriggersChangedInsideAPassAreWhatTheLoopWakesForAfterIt) {
  uint16_t port = 0;
  Socket l = listener(&port);
  Socket c = connector(port);
  ASSERT_TRUE(pump([&] { return find(c, kFdConnect) && find(l, kFdAccept); }));
  Socket a = kInvalidSocket;
  char buf[8];
  const Handle inside = EventLoop::instance().registerTarget([&](uint32_t m, uint32_t, int32_t) {
    if (m == 1) {
      a = track(wsa::accept(l, nullptr));
      EXPECT_EQ(wsa::asyncSelect(a, target_, kMsg, 0x37), 0);
    } else {
      EXPECT_EQ(wsa::recv(a, buf, sizeof buf), 3);
    }
    return intptr_t{0};
  });
  ASSERT_TRUE(EventLoop::instance().post(inside, 1, 0, 0));
  ASSERT_TRUE(pump([&] { return a != kInvalidSocket && find(a, kFdWrite) != nullptr; }));
  ASSERT_EQ(wsa::send(c, "abc", 3), 3);
  ASSERT_TRUE(pump([&] { return find(a, kFdRead) != nullptr; }));
  settle();
  pollfd loop{EventLoop::instance().descriptor(), POLLIN, 0};
  EXPECT_EQ(::poll(&loop, 1, 0), 0) << "unread data whose report was taken wakes nothing";

  // One pass, which ends with the read armed again by the handler's recv.
  ASSERT_TRUE(EventLoop::instance().post(inside, 2, 0, 0));
  EventLoop::instance().runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(::poll(&loop, 1, 0), 0);
  ASSERT_EQ(wsa::send(c, "d", 1), 1);
  EXPECT_EQ(::poll(&loop, 1, 5000), 1) << "the read armed inside the handler";
  ASSERT_TRUE(pump([&] { return count(a, kFdRead) == 2; }));
  EventLoop::instance().unregisterTarget(inside);
}

TEST_F(SocketsTest, TwoPendingConnectionsGiveTwoAcceptReports) {
  uint16_t port = 0;
  Socket l = listener(&port);
  connector(port);
  connector(port);
  ASSERT_TRUE(pump([&] { return find(l, kFdAccept) != nullptr; }));
  settle();
  EXPECT_EQ(count(l, kFdAccept), 1u);
  Socket a1 = track(wsa::accept(l, nullptr));
  ASSERT_NE(a1, kInvalidSocket);
  ASSERT_TRUE(pump([&] { return count(l, kFdAccept) == 2; }));
  Socket a2 = track(wsa::accept(l, nullptr));
  ASSERT_NE(a2, kInvalidSocket);
  settle();
  EXPECT_EQ(count(l, kFdAccept), 2u);
  // Accepted sockets do not block.
  char b;
  EXPECT_EQ(wsa::recv(a1, &b, 1), kSocketError);
  EXPECT_EQ(wsa::lastError(), kWsaEWouldBlock);
}

TEST_F(SocketsTest, RefusedConnectReportsItsError) {
  // A port that was just bound and released has no listener.
  const uint16_t port = corvia::test::freeLoopbackPort();
  ASSERT_NE(port, 0);
  Socket c = connector(port);
  ASSERT_TRUE(pump([&] { return find(c, kFdConnect) != nullptr; }));
  settle();
  EXPECT_EQ(find(c, kFdConnect)->error, static_cast<uint32_t>(kWsaEConnRefused));
  EXPECT_EQ(count(c, kFdWrite), 0u);
}

TEST_F(SocketsTest, WriteIsReportedAgainOnlyAfterASendBlocked) {
  uint16_t port = 0;
  Socket l = listener(&port);
  // A fixed receive buffer on the accepted side (inherited from the listener) stops the kernel
  // from growing it while the test fills it, which would rightly report room again.
  ASSERT_EQ(wsa::setReceiveBufferBytes(l, 4096), 0);
  Socket c = connector(port);
  ASSERT_TRUE(pump([&] { return find(l, kFdAccept) && find(c, kFdWrite); }));
  Socket a = track(wsa::accept(l, nullptr));
  ASSERT_NE(a, kInvalidSocket);
  ASSERT_EQ(wsa::setSendBufferBytes(c, 4096), 0);
  std::vector<char> block(65536, 'x');
  int sent = 0;
  while (wsa::send(c, block.data(), block.size()) > 0) {
    ++sent;
    ASSERT_LT(sent, 10000);
  }
  ASSERT_EQ(wsa::lastError(), kWsaEWouldBlock);
  settle();
  EXPECT_EQ(count(c, kFdWrite), 1u);
  // Draining the peer makes room: a second FD_WRITE.
  std::vector<char> sink(1 << 20);
  ASSERT_TRUE(pump([&] {
    while (wsa::recv(a, sink.data(), sink.size()) > 0) {
    }
    return count(c, kFdWrite) == 2;
  }));
}

TEST_F(SocketsTest, ResetPeerGivesCloseWithTheErrorAndNothingAfterCloseSocket) {
  uint16_t port = 0;
  Socket l = listener(&port);
  Socket c = connector(port);
  ASSERT_TRUE(pump([&] { return find(l, kFdAccept) && find(c, kFdConnect); }));
  Socket a = wsa::accept(l, nullptr);
  ASSERT_NE(a, kInvalidSocket);
  // Closing with unread data makes the kernel send a reset.
  ASSERT_EQ(wsa::send(c, "unread", 6), 6);
  settle();
  wsa::closeSocket(c);
  forget(c);
  ASSERT_EQ(wsa::asyncSelect(a, target_, kMsg, 0x37), 0);
  settle();
  (void)wsa::send(a, "x", 1);
  ASSERT_EQ(wsa::closeSocket(a), 0);
  const size_t before = events_.size();
  settle();
  EXPECT_EQ(events_.size(), before);

  // A reset seen through selection: FD_CLOSE carries 10054 and recv reports it. (Descriptor
  // numbers are reused, so the events so far are forgotten.)
  events_.clear();
  Socket c2 = connector(port);
  ASSERT_TRUE(pump([&] { return find(l, kFdAccept) && find(c2, kFdConnect); }));
  Socket a2 = track(wsa::accept(l, nullptr));
  ASSERT_NE(a2, kInvalidSocket);
  ASSERT_EQ(wsa::asyncSelect(a2, target_, kMsg, 0x37), 0);
  ASSERT_EQ(wsa::send(a2, "unread", 6), 6);
  ASSERT_TRUE(pump([&] { return find(c2, kFdRead) != nullptr; }));
  wsa::closeSocket(c2);
  forget(c2);
  ASSERT_TRUE(pump([&] { return find(a2, kFdClose) != nullptr; }));
  EXPECT_EQ(find(a2, kFdClose)->error, static_cast<uint32_t>(kWsaEConnReset));
  char b[8];
  EXPECT_EQ(wsa::recv(a2, b, sizeof b), kSocketError);
  EXPECT_EQ(wsa::lastError(), kWsaEConnReset);
  EXPECT_EQ(wsa::send(a2, "x", 1), kSocketError);
  EXPECT_EQ(wsa::lastError(), kWsaEConnReset);
}

// A resolver under the test's control: it records requests and answers when told.
class ScriptedResolver : public HostResolver {
 public:
  void start(uint32_t request, const std::string& name) override {
    requests.emplace_back(request, name);
  }

  std::vector<std::pair<uint32_t, std::string>> requests;
};

TEST_F(SocketsTest, LookupRepliesAndCancelDropsEvenAQueuedReply) {
  ScriptedResolver resolver;
  setHostResolver(&resolver);
  const uint32_t h1 = wsa::asyncGetHostByName(target_, kMsg, "one.example");
  const uint32_t h2 = wsa::asyncGetHostByName(target_, kMsg + 1, "two.example");
  const uint32_t h3 = wsa::asyncGetHostByName(target_, kMsg + 2, "three.example");
  ASSERT_NE(h1, 0u);
  ASSERT_NE(h2, h1);
  ASSERT_EQ(resolver.requests.size(), 3u);
  EXPECT_EQ(resolver.requests[1].second, "two.example");

  completeHostLookup(h1, 0, {hostToNet32(0x0A000001u), hostToNet32(0x0A000002u)});
  completeHostLookup(h2, kWsaHostNotFound, {});
  // h3: the result is in, then the request is cancelled before the loop runs.
  completeHostLookup(h3, 0, {loopbackAddress()});
  EXPECT_EQ(wsa::cancelAsyncRequest(h3), 0);
  EXPECT_EQ(wsa::cancelAsyncRequest(h3), kSocketError);
  EventLoop::instance().runUntilIdle();

  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].message, kMsg);
  EXPECT_EQ(events_[0].socket, h1);
  EXPECT_EQ(events_[0].error, 0u);
  uint32_t address = 0;
  EXPECT_TRUE(wsa::hostLookupAddress(h1, &address));
  EXPECT_EQ(address, hostToNet32(0x0A000001u));
  EXPECT_FALSE(wsa::hostLookupAddress(h1, &address));
  EXPECT_EQ(events_[1].message, kMsg + 1);
  EXPECT_EQ(events_[1].error, static_cast<uint32_t>(kWsaHostNotFound));

  // A reply already posted but not yet delivered is withdrawn by the cancel too.
  const uint32_t h4 = wsa::asyncGetHostByName(target_, kMsg + 3, "four.example");
  completeHostLookup(h4, 0, {loopbackAddress()});
  EventLoop::instance().runOnce(std::chrono::milliseconds(0));
  const size_t seen = events_.size();
  wsa::cancelAsyncRequest(h4);
  EventLoop::instance().runUntilIdle();
  for (size_t i = seen; i < events_.size(); ++i) {
    EXPECT_NE(events_[i].message, kMsg + 3);
  }
}

TEST_F(SocketsTest, LookupFinishingAfterItsLoopIsGoneIsDropped) {
  ScriptedResolver resolver;
  setHostResolver(&resolver);
  const uint32_t h = wsa::asyncGetHostByName(target_, kMsg, "late.example");
  ASSERT_NE(h, 0u);
  // The loop ends (as at program exit) while the resolver still works; its answer must not
  // reach the destroyed loop.
  EventLoop::reset(true);
  completeHostLookup(h, 0, {loopbackAddress()});
  EXPECT_EQ(EventLoop::instance().runUntilIdle(), 0u);
  uint32_t address = 0;
  EXPECT_FALSE(wsa::hostLookupAddress(h, &address));
}

TEST_F(SocketsTest, SystemResolverFindsLocalhost) {
  const uint32_t h = wsa::asyncGetHostByName(target_, kMsg, "localhost");
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(pump([&] { return !events_.empty(); }));
  ASSERT_EQ(events_[0].error, 0u);
  uint32_t address = 0;
  ASSERT_TRUE(wsa::hostLookupAddress(h, &address));
  EXPECT_TRUE(isLoopbackAddress(address));
}

}  // namespace
}  // namespace platform
