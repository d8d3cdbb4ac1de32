/*
 * Checks how a connection queues, orders and sends outgoing bytes, and how it reports events to
 * its receiver, without a real socket. Harness plays the socket: it fills the send buffer, copies
 * out what is held and marks it consumed, so a test can compare the bytes sent with the bytes
 * written. Recorder collects the events, and may act on one while the connection is still inside
 * the call. Posted events arrive only when the event loop runs, so tests call run() before looking
 * for them.
 */
#include "transport/CConnection.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"
#include "platform/EventLoop.h"
#include "tests/support/SwitchboardFixture.h"
#include "transport/TransportEvents.h"
#include "transport/UListener.h"

namespace corvia {
namespace {

// Opens the inner operations to the tests and drains output as a socket would.
class Harness : public CConnection {
 public:
  using CConnection::deliverReceived;
  using CConnection::postStatus;

  // Moves every queued byte out through the send buffer, `chunk` bytes per "send".
  std::string drain(int32_t chunk = 1 << 30) {
    std::string out;
    // A chunk smaller than what is held leaves a remainder in the buffer, so the next fill has to
    // add behind it. The loop ends when a fill reports nothing more to send.
    while (fillSendBuffer()) {
      const int32_t n = std::min(chunk, sendHeld());
      out.append(sendBuffer(), static_cast<size_t>(n));
      consumeSent(n);
    }
    return out;
  }

  // One fill and one partial send of `n` bytes.
  std::string sendSome(int32_t n) {
    fillSendBuffer();
    // Clamped to what the fill produced; bytes beyond `n` stay in the buffer, which lets a test
    // write more in the middle of a transfer.
    n = std::min(n, sendHeld());
    std::string out(sendBuffer(), static_cast<size_t>(n));
    consumeSent(n);
    return out;
  }

  // One gathering fill of up to `capacity` bytes, all of it "sent".
  std::string gather(int32_t capacity) {
    fillSendBuffer(capacity);
    std::string out(sendBuffer(), static_cast<size_t>(sendHeld()));
    consumeSent(sendHeld());
    return out;
  }

  // Only places the bytes; the test passes their count to deliverReceived() itself.
  void receive(const std::string& bytes) { memcpy(receiveBuffer(), bytes.data(), bytes.size()); }
};

// Records the event before running the action, so the event is still seen when the action deletes
// the connection. The recorder must outlive that connection.
struct Recorder : UListener {
  void notify(int event, int argument) override {
    seen.emplace_back(event, argument);
    if (action) {
      action(event);
    }
  }

  std::vector<std::pair<int, int>> seen;
  std::function<void(int)> action;
};

std::unique_ptr<XMemoryStream> memoryWith(const std::string& bytes) {
  auto s = std::make_unique<XMemoryStream>();
  s->write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Back to the start, so that the connection reads the content from its first byte.
  s->rewind();
  return s;
}

class CConnectionTest : public test::SwitchboardTest {
 protected:
  void SetUp() override {
    conn_ = std::make_unique<Harness>();
    conn_->attach(&receiver_);
    // Running the loop and then clearing the recorder gives the test an open connection and an
    // event list without the events of connecting.
    conn_->connect("", 0);
    platform::EventLoop::instance().runUntilIdle();
    receiver_.seen.clear();
  }

  static void run() { platform::EventLoop::instance().runUntilIdle(); }

  // Declared before conn_, so it is destroyed after the connection that points to it.
  Recorder receiver_;
  std::unique_ptr<Harness> conn_;
};

TEST_F(CConnectionTest, SmallWritesFillTheBufferOnlyWhileMoreThanTheirSizeIsFree) {
  const std::string a(1459, 'a');
  EXPECT_EQ(conn_->write(a.data(), 1459), 1459);
  EXPECT_EQ(conn_->sendHeld(), 1459);
  EXPECT_EQ(conn_->queuedSources(), 0u);
  EXPECT_EQ(conn_->drain(), a);

  // One byte more than above exactly equals the free space, which is not enough: the write
  // bypasses the buffer and is queued as a stream.
  const std::string b(1460, 'b');
  EXPECT_EQ(conn_->write(b.data(), 1460), 1460);
  EXPECT_EQ(conn_->sendHeld(), 0);
  EXPECT_EQ(conn_->queuedSources(), 1u);
  EXPECT_EQ(conn_->drain(), b);
}

TEST_F(CConnectionTest, WritesBehindAQueuedSourceShareOneStreamAndKeepTheirOrder) {
  const std::string file(5000, 'f');
  auto source = memoryWith(file);
  conn_->queueSource(CConnection::borrowed(*source));
  EXPECT_EQ(conn_->write("one,", 4), 4);
  EXPECT_EQ(conn_->write("two,", 4), 4);
  EXPECT_EQ(conn_->write("three", 5), 5);
  // One source is the file, the other the single stream that all three writes share.
  EXPECT_EQ(conn_->queuedSources(), 2u);
  EXPECT_EQ(conn_->drain(700), file + "one,two,three");
}

TEST_F(CConnectionTest, AppendingWhileTheOwnStreamIsPartlySentLosesAndRepeatsNothing) {
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    expected += static_cast<char>('a' + i % 26);
  }
  ASSERT_EQ(conn_->write(expected.data(), 2000), 2000);  // too big: the own stream
  // Of the 1460 bytes read, 1000 are sent and 460 stay in the buffer, while 540 are still unread
  // in the stream. The next write must append behind those 540 without moving the read position.
  std::string out = conn_->sendSome(1000);               // the stream is read 1460 deep
  ASSERT_EQ(conn_->write(expected.data() + 2000, 1000), 1000);
  out += conn_->drain(333);
  EXPECT_EQ(out, expected);
}

TEST_F(CConnectionTest, TheOwnStreamIsForgottenOnceSentSoALaterSourceIsNeverAppendedTo) {
  const std::string first(3000, 'x');
  ASSERT_EQ(conn_->write(first.data(), 3000), 3000);
  ASSERT_EQ(conn_->drain(), first);  // the own stream is popped and deleted
  // An owned source queued now may well take the freed stream's address.
  const std::string file = "FILE-CONTENT";
  auto owned = memoryWith(file);
  XMemoryStream* fileStream = owned.get();
  conn_->queueSource(CConnection::owned(std::move(owned)));
  ASSERT_EQ(conn_->write("tail", 4), 4);
  EXPECT_EQ(conn_->queuedSources(), 2u);
  // Checked before drain(), as the connection now owns the stream and may delete it once sent. Had
  // "tail" been appended to it, the size would be 16 instead of 12.
  EXPECT_EQ(fileStream->size(), static_cast<int32_t>(file.size()));
  EXPECT_EQ(conn_->drain(), file + "tail");
}

TEST_F(CConnectionTest, SendBufferNeverShrinksBelowWhatItHolds) {
  const std::string held(1000, 'h');
  ASSERT_EQ(conn_->write(held.data(), 1000), 1000);
  // A request below the 1000 bytes held is raised to 1000, so nothing unsent is cut off; once
  // drained, the buffer can shrink to 200.
  conn_->setSendBufferSize(100);
  EXPECT_EQ(conn_->sendBufferSize(), 1000);
  EXPECT_EQ(conn_->sendHeld(), 1000);
  EXPECT_EQ(conn_->drain(), held);
  conn_->setSendBufferSize(200);
  EXPECT_EQ(conn_->sendBufferSize(), 200);
}

// A head written into the send buffer and a document queued behind it leave in one piece of
// the gathering size; the send buffer's own size still decides which writes are copied.
TEST_F(CConnectionTest, GatheringTakesTheHeadAndTheQueueBehindItWithoutResizingTheBuffer) {
  const std::string head = "HTTP/1.0 200 Ok\r\n\r\n";
  std::string body(9359, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>('a' + i % 26);
  }
  ASSERT_EQ(conn_->write(head.data(), static_cast<int32_t>(head.size())), 19);
  const std::string twice = body + body;
  conn_->queueSource(CConnection::owned(memoryWith(twice)));
  ASSERT_EQ(conn_->write("tail", 4), 4);
  // The 19 bytes of the head leave room for 9981 of the document's 18718. The second gather takes
  // the remaining 8737 and the 4 of "tail", crossing from one source into the next.
  EXPECT_EQ(conn_->gather(10000), head + twice.substr(0, 10000 - head.size()));
  EXPECT_EQ(conn_->gather(64 * 1024), twice.substr(10000 - head.size()) + "tail");
  EXPECT_EQ(conn_->queuedSources(), 0u);
  EXPECT_EQ(conn_->sendBufferSize(), CConnection::kDefaultSendBufferSize);
  const std::string big(1460, 'b');
  EXPECT_EQ(conn_->write(big.data(), 1460), 1460);
  EXPECT_EQ(conn_->sendHeld(), 0) << "a write the buffer's size cannot take is queued";
  EXPECT_EQ(conn_->drain(), big);
}

TEST_F(CConnectionTest, WritesAreRefusedOutsideTheOpenState) {
  EXPECT_EQ(conn_->write("x", 0), 0);
  conn_->shutdown(CConnection::kStopWriting);
  EXPECT_EQ(conn_->write("x", 1), 0);
  Harness fresh;
  EXPECT_EQ(fresh.write("x", 1), 0);  // not attached
  fresh.attach(&receiver_);
  EXPECT_EQ(fresh.write("x", 1), 0);  // attached, not open
  EXPECT_EQ(fresh.queuedSources(), 0u);
}

TEST_F(CConnectionTest, StatusArgumentsTravelAsSixteenBitsAndDieWithTheConnection) {
  conn_->postStatus(kStatusClosed, -1);
  conn_->postStatus(kStatusRecvFailed, 10054);
  EXPECT_TRUE(receiver_.seen.empty());  // posted, not called
  run();
  // -1 arrives as 65535 because only the low sixteen bits travel; 10054 fits and is unchanged.
  const std::vector<std::pair<int, int>> want = {{kStatusClosed, 65535},
                                                 {kStatusRecvFailed, 10054}};
  EXPECT_EQ(receiver_.seen, want);

  receiver_.seen.clear();
  conn_->postStatus(kStatusPeerEnded, 0);
  // The status is still waiting in the loop when the connection goes, so it must not reach the
  // receiver afterwards.
  conn_.reset();
  run();
  EXPECT_TRUE(receiver_.seen.empty());
}

// A sink that takes at most `limit` bytes of each write.
class LimitedSink : public XOutStream {
 public:
  using XOutStream::write;

  int32_t write(const char* bytes, int32_t n) override {
    const int32_t k = std::min(n, limit);
    got.append(bytes, static_cast<size_t>(k));
    return k;
  }

  int32_t limit = 1 << 30;
  std::string got;
};

TEST_F(CConnectionTest, ReceiverOrListenerDeletingTheConnectionInsideDeliveryIsSafe) {
  struct Case {
    const char* name;
    int32_t sinkLimit;
    int deletingEvent;
  };

  // In the first case the sink takes 2 of 5 bytes, and the receiver is told of the failure. In the
  // second it takes all 5, and the data listener gets event 77.
  const Case cases[] = {{"short sink, receiver deletes in 4003", 2, kStatusRecvFailed},
                        {"data listener deletes", 1 << 30, 77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = std::make_unique<Harness>();
    Recorder owner;
    owner.action = [&](int event) {
      if (event == c.deletingEvent) {
        conn.reset();
      }
    };
    LimitedSink sink;
    sink.limit = c.sinkLimit;
    conn->attach(&owner);
    conn->setDataSink(&sink, &owner, 77);
    conn->receive("hello");
    // The listener runs inside this call, without the loop. False tells the caller that the
    // connection is gone and must not be touched again.
    EXPECT_FALSE(conn->deliverReceived(5));
    EXPECT_EQ(conn, nullptr);
    // Exactly one event: after the deletion nothing more is reported, so the short write does not
    // also trigger event 77.
    ASSERT_EQ(owner.seen.size(), 1u);
    EXPECT_EQ(owner.seen[0].first, c.deletingEvent);
  }
  // Without a sink the bytes are dropped quietly.
  EXPECT_TRUE(conn_->deliverReceived(3));
  EXPECT_TRUE(receiver_.seen.empty());
}

}  // namespace
}  // namespace corvia
