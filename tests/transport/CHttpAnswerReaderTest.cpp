/*
 * Feeds HTTP answers as byte strings to CHttpAnswerReader and checks the status, the rebuilt head
 * and the body that come out. readPieces runs one reader over a list of pieces and returns a Read,
 * so an answer cut at some point can be compared with the same answer fed whole. The remaining
 * tests call feed themselves to check its result after single steps. No connection is involved;
 * its end is played by the last argument of feed.
 */
#include "transport/CHttpAnswerReader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvia {
namespace {

struct Read {
  int status = -1;
  std::string head;
  std::string body;
  bool complete = false;
  bool bodyWhole = false;

  bool operator==(const Read&) const = default;
};

// Body bytes are collected in portions: each takeBody hands over only what was not taken before,
// so the sum is the body without repeats. It is asked only once the head is complete, or after the
// end has been signalled.
Read readPieces(const std::vector<std::string>& pieces, bool end) {
  CHttpAnswerReader r;
  std::string body;
  for (const std::string& p : pieces) {
    r.feed(p.data(), p.size());
    if (r.complete()) {
      body += r.takeBody();
    }
  }
  if (end) {
    // Bytes with no status line, such as "abc", may turn out to be body only when the connection
    // ends, so the body is taken once more afterwards.
    r.feed("", 0, true);
    body += r.takeBody();
  }
  return {r.status(), r.reply().toText().str(), body, r.complete(), r.bodyWhole()};
}

TEST(CHttpAnswerReaderTest, SameAnswerForEverySplit) {
  const struct {
    const char* name;
    std::string bytes;
    int status;
    const char* head;
    const char* body;
    // False when chunked data is cut, has no readable size or overruns its size. A missing empty
    // line after the 0 chunk, or surplus bytes beyond Content-Length, still leave the body whole.
    bool whole = true;
  } cases[] = {
      {"ok", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nX: y\r\n\r\nbody", 200,
       "HTTP/1.0 200  OK\r\nContent-Length: 4\r\nX: y\r\n\r\n", "body"},
      {"lf only and a body starting with lf", "http/1.1 304 Not Modified\n\n\nx", 304,
       "HTTP/1.0 304  Not Modified\r\n\r\n", "\nx"},
      {"status line ends the head", "HTTP/1.0 204\r\n\r\n", 204, "HTTP/1.0 204 \r\n\r\n", ""},
      {"no status line", "<html>hi</html>", 200, "\r\n", "<html>hi</html>"},
      {"bytes beyond the length", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", 200,
       "HTTP/1.0 200  OK\r\nContent-Length: 3\r\n\r\n", "abc"},
      {"interim heads",
       "HTTP/1.1 100 Continue\r\nX: 1\r\n\r\nHTTP/1.1 102 Wait\n\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
       200, "HTTP/1.0 200  OK\r\nContent-Length: 2\r\n\r\n", "hi"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n"
       "X: y\r\n\r\n5;ext=1\r\nhello\r\nA \r\n, world!!!\r\n0\r\nTrailer: t\r\n\r\nafter",
       200, "HTTP/1.0 200  OK\r\nX: y\r\n\r\n", "hello, world!!!"},
      {"chunked, cut short",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
       "5\r\nhel",
       200, "HTTP/1.0 200  OK\r\n\r\n", "hel", false},
      {"chunked, no size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab", 200,
       "HTTP/1.0 200  OK\r\n\r\n", "", false},
      {"chunked, no final empty line",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", 200,
       "HTTP/1.0 200  OK\r\n\r\n", "ab"},
      {"chunked, data overruns",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabcX\r\n0\r\n\r\n",
       200, "HTTP/1.0 200  OK\r\n\r\n", "abc", false},
  };

  // In the chunked case the sizes are hexadecimal: 5 gives "hello" and A gives the ten bytes ",
  // world!!!". Transfer-Encoding and Content-Length then vanish from the head, since neither
  // describes the decoded body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read whole = readPieces({c.bytes}, true);
    EXPECT_EQ(whole.status, c.status);
    EXPECT_EQ(whole.head, c.head);
    EXPECT_EQ(whole.body, c.body);
    EXPECT_EQ(whole.bodyWhole, c.whole);
    // Both ends are included, so an empty first or last piece must change nothing either.
    for (size_t i = 0; i <= c.bytes.size(); ++i) {
      ASSERT_EQ(readPieces({c.bytes.substr(0, i), c.bytes.substr(i)}, true), whole) << i;
    }
    std::vector<std::string> bytes;
    for (char b : c.bytes) {
      bytes.emplace_back(1, b);
    }
    EXPECT_EQ(readPieces(bytes, true), whole);
  }
}

TEST(CHttpAnswerReaderTest, WaitsForTheStatusLineEnd) {
  CHttpAnswerReader r;
  // "HTT" could still begin a status line or be body text, so the reader must wait.
  EXPECT_EQ(r.feed("HTT", 3), CHttpAnswerReader::Result::kNeedMore);
  EXPECT_EQ(r.feed("P/1.0 200 O", 11), CHttpAnswerReader::Result::kNeedMore);
  EXPECT_EQ(r.status(), -1);
  // kComplete speaks of the head; without a length the body is still open here.
  EXPECT_EQ(r.feed("K\r\n\r\n", 5), CHttpAnswerReader::Result::kComplete);
  EXPECT_EQ(r.status(), 200);
}

TEST(CHttpAnswerReaderTest, ConnectionEndCompletesWhatArrived) {
  const struct {
    const char* bytes;
    int status;
    const char* body;
  } cases[] = {
      {"abc", 200, "abc"},
      {"HTTP/1.0 404 Nope", 404, ""},
      {"HTTP/1.0 200 OK\r\nX: y", 200, ""},
      {"HTTP/1.0 xyz OK\r\n\r\n", 0, ""},
      {"HTTP/1.0 99999 OK\r\n\r\n", 0, ""},
      {"HTTP/1.1 100 Continue\r\n\r\n", 100, ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Read r = readPieces({c.bytes}, true);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(CHttpAnswerReaderTest, OversizedHeadIsRefused) {
  CHttpAnswerReader r;
  std::string head = "HTTP/1.0 200 OK\r\n";
  EXPECT_EQ(r.feed(head.data(), head.size()), CHttpAnswerReader::Result::kNeedMore);
  // One byte over the limit and no line end: the refusal must not wait for one.
  std::string flood(CHttpHeader::kMaxHeadSize + 1, 'x');
  EXPECT_EQ(r.feed(flood.data(), flood.size()), CHttpAnswerReader::Result::kTooLarge);
  CHttpAnswerReader line;
  std::string longLine = "HTTP/1.0 200 " + flood;
  EXPECT_EQ(line.feed(longLine.data(), longLine.size()), CHttpAnswerReader::Result::kTooLarge);
}

}  // namespace
}  // namespace corvia
