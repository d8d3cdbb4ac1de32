// The test origin itself, driven by a plain blocking client, so that later tests can trust
// what it records and sends.
#include "tests/support/HttpOrigin.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvia::test {
namespace {

using std::chrono::seconds;

// Returns a connected socket that the caller must close, or the negated errno, so one int carries
// both and a test can compare it with -ECONNREFUSED.
int connectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved before the close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

void sendText(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE. A failed
  // assertion leaves only this helper, not the calling test.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads until the peer ends the connection; `error` gets errno of a failed read.
std::string readAll(int fd, int* error = nullptr) {
  std::string text;
  char chunk[1024];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (error != nullptr) {
      *error = n < 0 ? errno : 0;
    }
    return text;
  }
}

TEST(HttpOriginTest, RecordsRequestAndAnswersWithReply) {
  HttpOrigin origin;
  // The script names no length; the origin adds Content-Length itself, 4 for "gone".
  origin.enqueue(HttpOrigin::Script::reply(404, "Not found", "gone", {{"X-A", "1"}}));
  int fd = connectTo(origin.port());
  ASSERT_GE(fd, 0);
  sendText(fd, "POST /a?b HTTP/1.0\r\nHost: h\r\nContent-Length: 3\r\nhost: h2\r\n\r\nxyz");
  EXPECT_EQ(readAll(fd), "HTTP/1.0 404 Not found\r\nX-A: 1\r\nContent-Length: 4\r\n\r\ngone");
  ::close(fd);
  // The record is read only after this wait, since the end of the reply alone does not prove that
  // it is complete.
  ASSERT_TRUE(origin.waitForRequests(1, seconds(10)));
  HttpOrigin::Request r = origin.requests()[0];
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/a?b");
  EXPECT_EQ(r.version, "HTTP/1.0");
  // Header names match in any letter case. Of the two host fields the first value is returned,
  // while headerCount reports both.
  EXPECT_EQ(r.header("HOST"), "h");
  EXPECT_EQ(r.headerCount("host"), 2u);
  EXPECT_EQ(r.body, "xyz");
  EXPECT_EQ(origin.connectionCount(), 1u);
}

TEST(HttpOriginTest, ScriptsGoToConnectionsInOrderThenDefault) {
  HttpOrigin origin;
  origin.enqueue(HttpOrigin::Script::raw("one"));
  origin.enqueue(HttpOrigin::Script::raw("two"));
  origin.setDefault(HttpOrigin::Script::raw("other"));
  // Each connection uses up one queued script; with the queue empty, the default serves every
  // later one and is not used up.
  for (const char* expected : {"one", "two", "other", "other"}) {
    int fd = connectTo(origin.port());
    ASSERT_GE(fd, 0);
    sendText(fd, "GET / HTTP/1.0\n\n");  // LF-only heads count too
    EXPECT_EQ(readAll(fd), expected);
    ::close(fd);
  }
}

TEST(HttpOriginTest, HoldWaitsForReleaseAndResetIsSeen) {
  HttpOrigin origin;
  // The status line goes out first, the rest only after release, and a reset replaces the orderly
  // end.
  origin.enqueue(HttpOrigin::Script().send("HTTP/1.0 200 OK\r\n").hold().send("\r\nab").reset());
  int fd = connectTo(origin.port());
  ASSERT_GE(fd, 0);
  sendText(fd, "GET / HTTP/1.0\r\n\r\n");
  // The status line has 15 characters plus CR and LF, 17 in all; MSG_WAITALL keeps a short read
  // from splitting it.
  std::string first(17, '\0');
  ASSERT_EQ(::recv(fd, first.data(), first.size(), MSG_WAITALL), 17);
  EXPECT_EQ(first, "HTTP/1.0 200 OK\r\n");
  origin.release();
  // Waiting here ensures the reset has been sent before the client reads on.
  ASSERT_TRUE(origin.waitForFinished(1, seconds(10)));
  int error = 0;
  // The remaining text is not compared, because a reset may discard bytes that were not yet read.
  std::string rest = readAll(fd, &error);
  EXPECT_EQ(error, ECONNRESET);
  ::close(fd);
}

TEST(HttpOriginTest, SkipRequestAnswersAtOnceAndAwaitsClientClose) {
  HttpOrigin origin;
  origin.enqueue(HttpOrigin::Script().skipRequest().send("hi").awaitClientClose());
  int fd = connectTo(origin.port());
  ASSERT_GE(fd, 0);
  char buf[2];
  ASSERT_EQ(::recv(fd, buf, 2, MSG_WAITALL), 2);
  // Sent after the answer has been read: the origin still records it while it waits for the client
  // to close. Shutting down the writing side is that close.
  sendText(fd, "GET /late HTTP/1.0\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
  ASSERT_TRUE(origin.waitForFinished(1, seconds(10)));
  EXPECT_EQ(origin.clientCloseCount(), 1u);
  ASSERT_EQ(origin.requestCount(), 1u);
  EXPECT_EQ(origin.requests()[0].target, "/late");
  ::close(fd);
}

TEST(HttpOriginTest, StopsWhileHeldAndRefusingPortRefuses) {
  RefusingPort refusing;
  EXPECT_EQ(connectTo(refusing.port()), -ECONNREFUSED);
  // Declared outside the block so the client socket outlives the origin and can see how the
  // connection ended.
  int fd = -1;
  {
    HttpOrigin origin;
    origin.enqueue(HttpOrigin::Script().skipRequest().hold());
    fd = connectTo(origin.port());
    ASSERT_GE(fd, 0);
  }  // must not hang on the held connection
  // Destroying the origin closes the held connection without sending anything.
  EXPECT_EQ(readAll(fd), "");
  ::close(fd);
}

}  // namespace
}  // namespace corvia::test
