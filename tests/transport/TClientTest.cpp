/*
 * Runs TClient against real loopback sockets through connecting, buffered sending, receiving,
 * aborting, silence, resets and deletion from inside its own callbacks. Peer is the far end and
 * Recorder the owner that logs each event; both are driven from the test's thread, and pump turns
 * the event loop until a condition on them holds. Time limits are tested by advancing the loop's
 * clock instead of waiting. Most tests start with connectToPeer, which clears the log, so later
 * comparisons cover only the events the test causes.
 */
#include "transport/TClient.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XFileStream.h"
#include "foundation/XMemoryStream.h"
#include "platform/EventLoop.h"
#include "platform/HostLookup.h"
#include "tests/support/FakeResolver.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpOrigin.h"
#include "tests/support/SwitchboardFixture.h"
#include "tests/support/TempDir.h"
#include "transport/TransportEvents.h"
#include "transport/UListener.h"

namespace corvia {
namespace {

using test::pump;
using test::settle;

using Seen = std::vector<std::pair<int, int>>;

struct Recorder : UListener {
  void notify(int event, int argument) override {
    seen.emplace_back(event, argument);
    // Called after the event is stored, since the action may delete the client that is reporting;
    // the log then still contains the event.
    if (action) {
      action(event, argument);
    }
  }

  bool has(int event) const {
    for (const auto& [e, a] : seen) {
      if (e == event) {
        return true;
      }
    }
    return false;
  }

  // Gives the argument of the first such event, or -1 when there was none.
  int argumentOf(int event) const {
    for (const auto& [e, a] : seen) {
      if (e == event) {
        return a;
      }
    }
    return -1;
  }

  Seen seen;
  std::function<void(int, int)> action;
};

// The far end of a connection, with plain blocking-free system sockets.
class Peer {
 public:
  Peer() {
    // Non-blocking, because a call that waited here would also stop the event loop that moves the
    // client.
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 5);
    // The bind above asked for port 0, so the number the system chose is read back here.
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }

  ~Peer() {
    closeConn();
    ::close(listen_);
  }

  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  uint16_t port() const { return port_; }

  // Made to be polled: it returns false while nothing is waiting and keeps the first connection it
  // gets. Another one is taken only after closeConn.
  bool tryAccept() {
    if (conn_ < 0) {
      conn_ = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    return conn_ >= 0;
  }

  // Set on the listening socket because accepted connections inherit it; it must be called before
  // the client connects to take effect from the start.
  void setReceiveBuffer(int bytes) {
    setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

  // Reads what is there (at most `limit` bytes); true when the end of the stream was seen.
  bool readSome(size_t limit = 1 << 20) {
    char buf[65536];
    size_t total = 0;
    while (total < limit) {
      const ssize_t n = recv(conn_, buf, std::min(sizeof buf, limit - total), 0);
      if (n == 0) {
        ended_ = true;
        break;
      }
      // Usually just means that nothing is waiting now. An error ends the loop in the same way and
      // does not count as the end of the stream.
      if (n < 0) {
        break;
      }
      received.append(buf, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
    }
    // Once seen, the end stays recorded, so later calls keep returning true.
    return ended_;
  }

  void send(const std::string& bytes) {
    // The whole text must fit into the socket buffer at once, so this is meant for short messages.
    ASSERT_EQ(::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  void closeConn() {
    if (conn_ >= 0) {
      ::close(conn_);
      conn_ = -1;
    }
  }

  // Closes with a reset instead of the orderly end.
  void reset() {
    // Lingering for zero seconds makes close discard unsent data and send a reset.
    linger l{1, 0};
    setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeConn();
  }

  std::string received;

 private:
  int listen_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
  bool ended_ = false;
};

class TClientTest : public test::SwitchboardTest {
 protected:
  void SetUp() override {
    client_ = std::make_unique<TClient>();
    client_->attach(&owner_);
  }

  // Connects the client to the peer and waits for both ends.
  void connectToPeer() {
    client_->connect("127.0.0.1", peer_.port());
    // The kernel queues the connection by itself, so the client can report success before the peer
    // accepts.
    ASSERT_TRUE(pump([&] { return owner_.has(kStatusConnected) && peer_.tryAccept(); }));
    ASSERT_EQ(owner_.argumentOf(kStatusConnected), 0);
    settle();
    owner_.seen.clear();
  }

  Peer peer_;
  Recorder owner_;
  // Declared last and so destroyed first, while the owner it reports to still exists.
  std::unique_ptr<TClient> client_;
};

TEST_F(TClientTest, DottedAddressConnectsWithoutALookup) {
  // Stands in for name lookup during this test, so any query would show up in its list.
  test::FakeResolver resolver;
  connectToPeer();
  EXPECT_TRUE(resolver.requests().empty());
  EXPECT_EQ(client_->state(), CConnection::State::kOpen);
}

TEST_F(TClientTest, NamesAreLookedUpWithinTheTimeLimit) {
  struct Case {
    const char* name;
    std::function<void(test::FakeResolver&)> act;
    int expected;
  };

  const Case cases[] = {
      {"answered", [](test::FakeResolver& r) { r.answer("127.0.0.1"); }, 0},
      {"not found", [](test::FakeResolver& r) { r.fail(); }, platform::kWsaENetUnreach},
      {"silent for 20 s",
       [](test::FakeResolver&) { loop().advanceClock(TClient::kLookupTimeoutMs); },
       platform::kWsaENetUnreach},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeResolver resolver;
    Recorder owner;
    TClient client;
    client.attach(&owner);
    client.connect("proxy.example", peer_.port());
    ASSERT_EQ(resolver.requests().size(), 1u);
    EXPECT_EQ(resolver.requests()[0].name, "proxy.example");
    EXPECT_EQ(client.state(), CConnection::State::kLookingUp);
    // One millisecond before the limit nothing may have been reported; only then does the case
    // act.
    loop().advanceClock(TClient::kLookupTimeoutMs - 1);
    settle();
    EXPECT_TRUE(owner.seen.empty());
    c.act(resolver);
    ASSERT_TRUE(pump([&] { return owner.has(kStatusConnected); }));
    EXPECT_EQ(owner.argumentOf(kStatusConnected), c.expected);
    // A reply that comes after the time limit changes nothing.
    resolver.answer("127.0.0.1");
    settle();
    // The connect is reported once: the late answer neither adds an event nor opens a connection
    // that has already failed.
    EXPECT_EQ(owner.seen.size(), 1u);
    if (c.expected != 0) {
      EXPECT_NE(client.state(), CConnection::State::kOpen);
    }
    peer_.closeConn();
  }
}

TEST_F(TClientTest, RefusedConnectReports10061) {
  // The port was free a moment ago, so the kernel refuses the connection at once and no timer is
  // involved.
  const uint16_t port = test::freeLoopbackPort();  // nothing listens there
  ASSERT_NE(port, 0);
  client_->connect("127.0.0.1", port);
  ASSERT_TRUE(pump([&] { return owner_.has(kStatusConnected); }));
  EXPECT_EQ(owner_.argumentOf(kStatusConnected), platform::kWsaEConnRefused);
}

TEST_F(TClientTest, AnUnansweredConnectEndsAfter21SecondsWith10060) {
  // A connect to this port is neither accepted nor refused, which leaves only the client's own
  // timer to end it.
  test::StalledPort stalled;
  client_->connect("127.0.0.1", stalled.port());
  settle();
  // Stops one millisecond short to show that the limit is not reached early; the next advance of 1
  // reaches it.
  loop().advanceClock(TClient::kConnectTimeoutMs - 1);
  settle();
  EXPECT_TRUE(owner_.seen.empty());
  loop().advanceClock(1);
  ASSERT_TRUE(pump([&] { return owner_.has(kStatusConnected); }));
  EXPECT_EQ(owner_.seen, (Seen{{kStatusConnected, platform::kWsaETimedOut}}));
  EXPECT_EQ(client_->socket(), platform::kInvalidSocket);
  // Runs well past any later timer to show that the failed attempt leaves nothing behind that
  // could report.
  loop().advanceClock(TClient::kInactivityMs * 2);
  settle();
  EXPECT_EQ(owner_.seen.size(), 1u) << "one report, and no socket left to answer later";
}

TEST_F(TClientTest, BytesBelowTheThresholdAreHeldUntilShutdown) {
  // Both flags must release the held bytes, but only kStopWriting also ends the stream.
  for (int how : {CConnection::kFlush, CConnection::kStopWriting}) {
    SCOPED_TRACE(how);
    Peer peer;
    Recorder owner;
    TClient client;
    client.attach(&owner);
    client.connect("127.0.0.1", peer.port());
    ASSERT_TRUE(pump([&] { return owner.has(kStatusConnected) && peer.tryAccept(); }));
    settle();
    const std::string bytes(300, 'h');
    // The write reports all 300 bytes as taken although none has reached the peer yet.
    ASSERT_EQ(client.write(bytes.data(), 300), 300);
    settle();
    peer.readSome();
    EXPECT_EQ(peer.received.size(), 0u);
    client.shutdown(how);
    ASSERT_TRUE(pump([&] {
      peer.readSome();
      return peer.received.size() == 300;
    }));
    EXPECT_EQ(peer.received, bytes);
    if (how == CConnection::kStopWriting) {
      ASSERT_TRUE(pump([&] { return peer.readSome(); }));  // and the sending side ends
    }
  }
}

TEST_F(TClientTest, FourMegabytesReachASlowReaderWholeAndInOrder) {
  // A small window fills quickly, so the client must stop and continue many times instead of
  // handing everything to the kernel at once.
  peer_.setReceiveBuffer(8192);
  connectToPeer();
  std::string pattern;
  pattern.reserve(4u << 20);
  // Counting numbers make each stretch of text different, so a lost, repeated or swapped piece
  // shows in the comparison.
  for (uint32_t i = 0; pattern.size() < (4u << 20); ++i) {
    pattern += std::to_string(i) + ',';
  }
  pattern.resize(4u << 20);
  // Half queued as one stream, half written in pieces behind it.
  auto body = std::make_unique<XMemoryStream>();
  body->write(pattern.data(), 2 << 20);
  // Writing left the position at the end; without the rewind the queued source would have nothing
  // to read.
  body->rewind();
  client_->queueSource(CConnection::owned(std::move(body)));
  for (size_t off = 2u << 20; off < pattern.size(); off += 100000) {
    const auto n = static_cast<int32_t>(std::min<size_t>(100000, pattern.size() - off));
    // Each write must be taken whole although the socket is long since full, which means the
    // client queues the rest.
    ASSERT_EQ(client_->write(pattern.data() + off, n), n);
  }
  client_->shutdown(CConnection::kFlush | CConnection::kStopWriting);
  // Reads at most 64 KB a turn to stay slow. The result is not checked, as the size comparison
  // below catches an early stop.
  pump([&] { return peer_.readSome(64 * 1024); }, 20000, std::chrono::milliseconds(1));
  ASSERT_EQ(peer_.received.size(), pattern.size());
  // Compared as a bool so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(peer_.received == pattern);
}

// Queued files large enough to go from the file to the socket reach a slow reader whole and
// in order, between what was written before and after them; a file cut short after it was
// opened ends where its bytes end, and what follows it still goes.
TEST_F(TClientTest, LargeFilesReachASlowReaderAndAFileCutShortEndsItsPart) {
  peer_.setReceiveBuffer(8192);
  connectToPeer();
  test::TempDir dir;
  std::string pattern;
  for (uint32_t i = 0; pattern.size() < (1u << 20); ++i) {
    pattern += std::to_string(i) + ',';
  }
  pattern.resize(1u << 20);
  const std::string whole = dir.path() + "/whole.bin";
  const std::string cut = dir.path() + "/cut.bin";
  // Both files are opened before one is shortened, so that its stream has already taken the full
  // size.
  std::vector<std::unique_ptr<XFileStream>> files;
  for (const std::string& name : {whole, cut}) {
    FILE* f = std::fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(pattern.data(), 1, pattern.size(), f), pattern.size());
    std::fclose(f);
    files.push_back(std::make_unique<XFileStream>());
    ASSERT_TRUE(files.back()->open(name.c_str(), XFileStream::kRead));
  }
  constexpr size_t kLeft = 300000;
  ASSERT_EQ(::truncate(cut.c_str(), kLeft), 0);  // its stream still counts the whole size
  ASSERT_EQ(client_->write("head,", 5), 5);
  for (auto& f : files) {
    // Ownership moves into the connection, leaving empty pointers in the vector.
    client_->queueSource(CConnection::owned(std::move(f)));
  }
  ASSERT_EQ(client_->write(",tail", 5), 5);
  client_->shutdown(CConnection::kFlush | CConnection::kStopWriting);
  pump([&] { return peer_.readSome(64 * 1024); }, 20000, std::chrono::milliseconds(1));
  // The expected length is 5 + 1048576 + 300000 + 5 = 1348586 bytes. The tail directly after the
  // short file shows that the missing bytes are neither awaited nor filled in.
  const std::string expected = "head," + pattern + pattern.substr(0, kLeft) + ",tail";
  ASSERT_EQ(peer_.received.size(), expected.size());
  EXPECT_TRUE(peer_.received == expected);
}

TEST_F(TClientTest, PeerThatWritesAndClosesHasEveryByteDeliveredBeforeTheEnd) {
  connectToPeer();
  XMemoryStream sink;
  Recorder data;
  // 3000 is the event number the test chooses for data; it goes to a separate recorder, so the
  // owner's log holds status events only.
  client_->setDataSink(&sink, &data, 3000);
  std::string sent;
  for (int i = 0; i < 5000; ++i) {
    sent += static_cast<char>('0' + i % 10);
  }
  peer_.send(sent);
  // Closed right after sending, so data and end can reach the client together; it must empty the
  // socket before it reports the end.
  peer_.closeConn();
  ASSERT_TRUE(pump([&] { return owner_.has(kStatusClosed); }));
  ASSERT_EQ(sink.size(), static_cast<int32_t>(sent.size()));
  std::string got(sent.size(), '\0');
  sink.rewind();
  sink.read(got.data(), static_cast<int32_t>(got.size()));
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(data.seen.empty());
  // The peer's end comes first, then the orderly close with argument 0.
  const Seen want = {{kStatusPeerEnded, 0}, {kStatusClosed, 0}};
  EXPECT_EQ(owner_.seen, want);
  EXPECT_EQ(client_->state(), CConnection::State::kClosed);
}

TEST_F(TClientTest, AbortEndsTheHandshakeWith4005) {
  connectToPeer();
  client_->abort();
  client_->shutdown(CConnection::kStopWriting);
  ASSERT_TRUE(pump([&] { return peer_.readSome(); }));  // our end arrives
  // The peer closes only after it has seen the client's end, which completes the exchange in both
  // directions.
  peer_.closeConn();
  ASSERT_TRUE(pump([&] { return owner_.has(kStatusAborted); }));
  // An aborted connection ends with kStatusAborted, where the orderly close in the test above ends
  // with kStatusClosed and 0.
  const Seen want = {{kStatusClosed, 65535}, {kStatusPeerEnded, 0}, {kStatusAborted, 0}};
  EXPECT_EQ(owner_.seen, want);
}

TEST_F(TClientTest, SilenceIsReportedOnEveryTickAfterOneToTwoPeriods) {
  connectToPeer();
  owner_.seen.clear();
  uint64_t silentMs = 0;
  // The bound of three periods keeps the loop from running forever if no report comes.
  while (!owner_.has(kStatusClosed) && silentMs < 3 * TClient::kInactivityMs) {
    loop().advanceClock(TClient::kInactivityMs);
    silentMs += TClient::kInactivityMs;
    settle();
  }
  ASSERT_TRUE(owner_.has(kStatusClosed));
  EXPECT_GE(silentMs, TClient::kInactivityMs);
  // The traffic of connecting may fall into the first period and keep its tick quiet, so the
  // report can take two.
  EXPECT_LE(silentMs, 2 * TClient::kInactivityMs);
  EXPECT_EQ(owner_.argumentOf(kStatusClosed), 65535);
  // Reported again on the next tick, and the connection stays open.
  owner_.seen.clear();
  loop().advanceClock(TClient::kInactivityMs);
  settle();
  EXPECT_EQ(owner_.seen, (Seen{{kStatusClosed, 65535}}));
  EXPECT_EQ(client_->state(), CConnection::State::kOpen);
  // Traffic in a period keeps the next tick quiet.
  owner_.seen.clear();
  // These bytes arrive before the tick, so that period does not count as silent.
  peer_.send("ping");
  settle();
  loop().advanceClock(TClient::kInactivityMs);
  settle();
  EXPECT_TRUE(owner_.seen.empty());
}

TEST_F(TClientTest, ResetPeerGivesAnErrorStatusWithoutACrash) {
  connectToPeer();
  peer_.send("some data the client has not read");
  peer_.reset();
  // The owner is told of the failure and decides; the connection stops reading.
  ASSERT_TRUE(pump([&] { return owner_.has(kStatusRecvFailed); }));
  EXPECT_EQ(owner_.argumentOf(kStatusRecvFailed), platform::kWsaEConnReset);
  // The failure stops the reading but does not close the connection; that is left to the owner, as
  // the close below does.
  EXPECT_FALSE(client_->isReading());
  client_->close();
  EXPECT_EQ(client_->state(), CConnection::State::kClosed);
}

TEST_F(TClientTest, OwnerDeletingTheClientInsideACallbackIsSafe) {
  // 4002: a send into a reset connection is reported at once, inside write.
  {
    connectToPeer();
    owner_.action = [&](int event, int) {
      if (event == kStatusSendFailed) {
        // Destroys the client while its own write is still on the stack, so write must not touch
        // members after the callback returns.
        client_.reset();
      }
    };
    peer_.reset();
    const std::string bytes(2000, 's');
    // The pointer is tested each turn, as any of these writes may be the one that reports the
    // failure and deletes the client.
    for (int i = 0; i < 50 && client_ != nullptr; ++i) {
      client_->write(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    EXPECT_EQ(client_, nullptr);
    settle();
  }
  // The data event and a status event.
  for (int deleting : {3000, static_cast<int>(kStatusPeerEnded)}) {
    SCOPED_TRACE(deleting);
    Peer peer;
    Recorder owner;
    auto client = std::make_unique<TClient>();
    owner.action = [&](int event, int) {
      if (event == deleting) {
        client.reset();
      }
    };
    XMemoryStream sink;
    client->attach(&owner);
    client->setDataSink(&sink, &owner, 3000);
    client->connect("127.0.0.1", peer.port());
    ASSERT_TRUE(pump([&] { return owner.has(kStatusConnected) && peer.tryAccept(); }));
    peer.send("data");
    // With the end already waiting behind the data, deletion in the data event must also drop the
    // events that would follow.
    peer.closeConn();
    ASSERT_TRUE(pump([&] { return client == nullptr; }));
    settle();
  }
}

// The owner hands the connection to deleteSoon from inside each callback that may delete it:
// the connection finishes the call it is in (touching its members, under the sanitizer), is
// freed after that message, and tells nothing more.
TEST_F(TClientTest, OwnerHandsTheClientToDeleteSoonInsideEachCallback) {
  struct Case {
    const char* name;
    int event;
    // Brings the connected client to the event; `client` may be gone at any point.
    std::function<void(Peer&, std::unique_ptr<TClient>&)> provoke;
  };

  const auto writeUntilGone = [](std::unique_ptr<TClient>& client) {
    const std::string bytes(2000, 's');
    // The pointer is passed by reference and becomes null when the callback hands the client over,
    // which ends the loop.
    for (int i = 0; i < 50 && client != nullptr; ++i) {
      client->write(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
  };
  const Case cases[] = {
      {"connected", kStatusConnected, [](Peer&, std::unique_ptr<TClient>&) {}},
      {"data", 3000, [](Peer& peer, std::unique_ptr<TClient>&) { peer.send("data"); }},
      {"peer ended", kStatusPeerEnded,
       [](Peer& peer, std::unique_ptr<TClient>&) { peer.closeConn(); }},
      {"receive failed", kStatusRecvFailed,
       [](Peer& peer, std::unique_ptr<TClient>&) {
         peer.send("unread");
         peer.reset();
       }},
      {"send failed", kStatusSendFailed,
       [&](Peer& peer, std::unique_ptr<TClient>& client) {
         peer.reset();
         writeUntilGone(client);
       }},
      {"silent", kStatusClosed,
       [this](Peer&, std::unique_ptr<TClient>& client) {
         // Silence is reported after one or two periods, so three are enough.
         for (int i = 0; i < 3 && client != nullptr; ++i) {
           loop().advanceClock(TClient::kInactivityMs);
           settle();
         }
       }},
      {"aborted", kStatusAborted,
       [](Peer& peer, std::unique_ptr<TClient>& client) {
         client->abort();
         client->shutdown(CConnection::kStopWriting);
         ASSERT_TRUE(pump([&] { return peer.readSome(); }));
         peer.closeConn();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    Recorder owner;
    XMemoryStream sink;
    auto client = std::make_unique<TClient>();
    client->attach(&owner);
    client->setDataSink(&sink, &owner, 3000);
    size_t heldInside = 0;
    owner.action = [&](int event, int) {
      // The first match moves the client away and leaves the pointer null, so a repeated event
      // cannot hand it over twice.
      if (event == c.event && client != nullptr) {
        XWMSwitchboard::deleteSoon(std::move(client));
        // Counted while still inside the callback: 1 shows that the client is waiting for deletion
        // and not yet freed.
        heldInside = XWMSwitchboard::pendingDeletions();
      }
    };
    client->connect("127.0.0.1", peer.port());
    ASSERT_TRUE(pump([&] { return owner.has(kStatusConnected) && peer.tryAccept(); }));
    settle();
    // In the "connected" case the client is already gone at this point, so there is nothing left
    // to provoke.
    if (client != nullptr) {
      c.provoke(peer, client);
    }
    // Two conditions: the owner has given the client up, and the switchboard has really freed it.
    ASSERT_TRUE(pump([&] { return client == nullptr && XWMSwitchboard::pendingDeletions() == 0; }));
    EXPECT_EQ(heldInside, 1U) << "held until the message is over";
    const size_t told = owner.seen.size();
    // Two periods would be enough for a leftover inactivity timer to fire and lengthen the log.
    loop().advanceClock(2 * TClient::kInactivityMs);
    settle();
    EXPECT_EQ(owner.seen.size(), told) << "nothing reaches the owner once it is freed";
  }
}

}  // namespace
}  // namespace corvia
