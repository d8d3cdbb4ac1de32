/*
 * Drives a CListenPort over real sockets, with plain client sockets at one end and an acceptor
 * that takes, declines or holds what it is offered at the other. openEphemeral opens the fixture's
 * port and returns its number, a Client connects to it, and pump runs the event loop until the
 * acceptor's counters show the outcome. The acceptor's flags steer the next offer, so a test sets
 * them before it connects or resumes. Client calls block and do not run the event loop, so
 * whatever they wait for has to be pumped through first.
 */
#include "transport/CListenPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/EventLoop.h"
#include "platform/HostLookup.h"
#include "tests/support/SwitchboardFixture.h"
#include "transport/TClient.h"
#include "transport/TransportEvents.h"

namespace corvia {
namespace {

using test::pump;
using test::settle;

struct Recorder : UListener {
  void notify(int event, int argument) override { seen.emplace_back(event, argument); }

  std::vector<std::pair<int, int>> seen;
};

// Makes a connection for every pending one (or declines), like the proxy server.
class Acceptor : public PCHostAcceptor {
 public:
  void accept(CListenSocket& socket) override {
    ++offered;
    // Hold is tested before decline, so it wins when both are set. The offer still counts, but
    // nothing is added to results or clients.
    if (hold) {
      socket.hold();
      held = &socket;
      return;
    }
    // Returning without calling accept on the socket is how an offer is declined.
    if (decline) {
      return;
    }
    auto client = std::make_unique<TClient>();
    // The listener is attached before the accept, so a status event raised during it is recorded
    // too.
    client->attach(&status);
    results.push_back(socket.accept(*client));
    clients.push_back(std::move(client));
  }

  void removeHost(HttpHost* /*host*/) override {}

  bool decline = false;
  bool hold = false;
  // Borrowed from the port that made the offer, so it may be used only while that port lives.
  CListenSocket* held = nullptr;
  int offered = 0;
  std::vector<int> results;
  std::vector<std::unique_ptr<TClient>> clients;
  Recorder status;
};

// A plain blocking client socket.
class Client {
 public:
  // The port is given in host byte order but the address in network byte order, as it is stored
  // unconverted.
  explicit Client(uint16_t port, uint32_t address = htonl(INADDR_LOOPBACK)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{3, 0};  // a reader that waits in vain fails instead of hanging
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address;
    // The kernel completes the handshake from the listen backlog, so this returns before the event
    // loop has offered the connection to the acceptor.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // errno is taken at once, before a later call can change it.
    error_ = connected_ ? 0 : errno;
  }

  ~Client() { ::close(fd_); }

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  int error() const { return error_; }

  // Reads until the end of the stream.
  std::string readAll() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // Zero is the end of the stream, a negative value an error or the expired time limit; either
      // way the text read so far is returned.
      if (n <= 0) {
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  int error_ = 0;
};

class CListenPortTest : public test::SwitchboardTest {
 protected:
  uint16_t openEphemeral() {
    // Port 0 lets the system pick a free port, so tests do not collide on a fixed number. The real
    // number is read back from the socket after the loop has run.
    port_->open(&acceptor_, 0);
    platform::EventLoop::instance().runUntilIdle();
    EXPECT_EQ(port_->lastError(), 0);
    return port_->socket().boundPort();
  }

  Acceptor acceptor_;
  // Declared after acceptor_ and so destroyed before it, because the port was opened with a
  // pointer to the acceptor.
  std::unique_ptr<CListenPort> port_ = std::make_unique<CListenPort>();
};

TEST_F(CListenPortTest, TwoClientsGiveTwoAcceptedConnectionsThatCanSendAtOnce) {
  const uint16_t port = openEphemeral();
  ASSERT_NE(port, 0);
  Client first(port);
  Client second(port);
  ASSERT_TRUE(first.connected() && second.connected());
  ASSERT_TRUE(pump([&] { return acceptor_.clients.size() == 2; }));
  EXPECT_EQ(acceptor_.results, (std::vector<int>{0, 0}));
  // The status events are awaited separately from the accepts; the writes start only when both
  // connections have reported one.
  ASSERT_TRUE(pump([&] { return acceptor_.status.seen.size() == 2; }));
  // Neither connection has written before; both may send now.
  int i = 0;
  // The clients connected one after the other, so the first accepted connection belongs to `first`
  // and gets "answer 0".
  for (auto& c : acceptor_.clients) {
    EXPECT_EQ(c->state(), CConnection::State::kOpen);
    const std::string text = "answer " + std::to_string(i++);
    ASSERT_EQ(c->write(text.data(), static_cast<int32_t>(text.size())),
              static_cast<int32_t>(text.size()));
    // Ending the writing side also gives readAll the end of stream it needs to return before its
    // time limit.
    c->shutdown(CConnection::kStopWriting);
  }
  // The blocking reads below do not run the loop, so the answers must have left by then.
  settle(20);
  EXPECT_EQ(first.readAll(), "answer 0");
  EXPECT_EQ(second.readAll(), "answer 1");
}

TEST_F(CListenPortTest, APortInUseIsReportedAndStopStaysHarmless) {
  const uint16_t taken = openEphemeral();
  CListenPort other;
  Recorder shown;
  other.setStatusListener(&shown);
  // The second port asks for the number the fixture's port already holds, so the bind fails and
  // the listener gets a single error event.
  other.open(&acceptor_, taken);
  platform::EventLoop::instance().runUntilIdle();
  EXPECT_EQ(shown.seen,
            (std::vector<std::pair<int, int>>{{kEventListenError, platform::kWsaEAddrInUse}}));
  EXPECT_EQ(other.lastError(), platform::kWsaEAddrInUse);
  // Stopping twice a port that never opened must leave it closed with port number 0.
  other.stop();
  other.stop();
  EXPECT_EQ(other.port(), 0);
  EXPECT_EQ(other.socket().state(), CEndpoint::State::kClosed);
  // The first port still listens.
  Client c(taken);
  EXPECT_TRUE(c.connected());
  ASSERT_TRUE(pump([&] { return acceptor_.clients.size() == 1; }));
  // The same double stop on a port that did listen.
  port_->stop();
  port_->stop();
}

TEST_F(CListenPortTest, APendingConnectionNobodyTakesIsClosedAndTheListenerGoesOn) {
  const uint16_t port = openEphemeral();
  acceptor_.decline = true;
  Client declined(port);
  ASSERT_TRUE(pump([&] { return acceptor_.offered == 1; }));
  EXPECT_EQ(declined.readAll(), "");  // closed by the listener
  acceptor_.decline = false;
  Client taken(port);
  ASSERT_TRUE(pump([&] { return acceptor_.clients.size() == 1; }));
  // One offer for each client: the declined connection is not offered a second time.
  EXPECT_EQ(acceptor_.offered, 2);
}

// A held connection waits in the backlog, unreported, until the acceptor resumes; then it
// is offered again and taken.
TEST_F(CListenPortTest, AHeldConnectionWaitsUntilTheAcceptorResumes) {
  const uint16_t port = openEphemeral();
  acceptor_.hold = true;
  Client waiting(port);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(pump([&] { return acceptor_.offered == 1; }));
  // Gives the loop time to repeat the offer, which would raise the count to 2 if the hold did not
  // work.
  test::settle();
  EXPECT_EQ(acceptor_.offered, 1) << "nothing is offered while the socket is held";
  ASSERT_NE(acceptor_.held, nullptr);
  EXPECT_TRUE(acceptor_.held->isHeld());
  // Cleared before the resume, or the repeated offer would be held again. The count then goes from
  // 1 to 2 with a single accept result.
  acceptor_.hold = false;
  acceptor_.held->resume();
  ASSERT_TRUE(pump([&] { return acceptor_.clients.size() == 1; }));
  EXPECT_EQ(acceptor_.offered, 2);
  EXPECT_EQ(acceptor_.results, std::vector<int>{0});
}

TEST_F(CListenPortTest, OtherAddressesOfTheMachineAreNotServedByDefault) {
  uint32_t other = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // An interface can have no address at all, so the pointer is checked before the family is
      // read.
      if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
        sockaddr_in sin{};
        // Copied out instead of cast, which avoids reading a sockaddr through another type; the
        // value also outlives the freed list.
        memcpy(&sin, i->ifa_addr, sizeof sin);
        if (!platform::isLoopbackAddress(sin.sin_addr.s_addr)) {
          other = sin.sin_addr.s_addr;
          break;
        }
      }
    }
    freeifaddrs(list);
  }
  if (other == 0) {
    GTEST_SKIP() << "the machine has no address besides loopback";
  }
  const uint16_t port = openEphemeral();
  Client outside(port, other);
  EXPECT_FALSE(outside.connected());
  // The refusal comes from the kernel, as no socket listens on that address; the acceptor is never
  // asked.
  EXPECT_EQ(outside.error(), ECONNREFUSED);
  platform::EventLoop::instance().runOnce(std::chrono::milliseconds(10));
  EXPECT_EQ(acceptor_.offered, 0);
}

}  // namespace
}  // namespace corvia
