/*
 * Checks that CHttpRequestReader turns received bytes into one parsed request and tells its owner
 * exactly once, however the bytes are cut. readPieces feeds a fresh reader that reports to a
 * recording Owner, and take copies the outcome into a Result, so two runs compare as plain values.
 * Most tests call receive directly; the last one attaches the reader to a TClient and needs a
 * running event loop.
 */
#include "transport/CHttpRequestReader.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/EventLoop.h"
#include "tests/support/HttpOrigin.h"
#include "tests/support/LoopFixture.h"
#include "transport/TClient.h"
#include "transport/TransportEvents.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {
namespace {

struct Owner : UListener {
  void notify(int event, int) override { events.push_back(event); }

  std::vector<int> events;
};

struct Result {
  int method = -1;
  std::string url;
  std::string headers;
  std::string body;
  int status = -1;
  // Number of events the owner got. Being part of the comparison, it makes a request reported
  // twice, or not at all, fail the split tests.
  size_t reports = 0;

  bool operator==(const Result&) const = default;
};

// Copies the texts out, so the result stays valid after readPieces has destroyed its reader and
// owner.
Result take(const CHttpRequestReader& r, const Owner& o) {
  return {r.method(),     r.url().text().str(), r.headersText().str(),
          r.body().str(), r.failStatus(),       o.events.size()};
}

Result readPieces(const std::vector<std::string>& pieces) {
  CHttpRequestReader reader;
  Owner owner;
  reader.setOwner(&owner);
  for (const std::string& p : pieces) {
    reader.receive(p.data(), p.size());
  }
  return take(reader, owner);
}

// Methods are 1 for GET, 2 for POST and 3 for HEAD. A target with no host, such as
// /template/home.htm, takes its first path part as the host. A POST body with a length is counted
// in bytes, so the 11 bytes of "x=1&y=\r\n2\nz" keep their line ends; without a length it ends at
// the first line end, which is not stored.
TEST(CHttpRequestReaderTest, SameRequestForEverySplitAndByteByByte) {
  const struct {
    const char* name;
    std::string bytes;
    int method;
    const char* url;
    const char* body;
  } cases[] = {
      {"get", "GET http://a.b/c?d HTTP/1.1\r\nHost: a.b\r\nUser-Agent: x\r\n\r\n", 1,
       "http://a.b/c?d", ""},
      {"head", "HEAD /template/home.htm HTTP/1.0\r\nAccept: */*\r\n\r\n", 3,
       "http://template/home.htm", ""},
      {"post without line end",
       "POST http://a.b/f HTTP/1.0\r\nContent-Length: 11\r\n\r\nx=1&y=\r\n2\nz", 2, "http://a.b/f",
       "x=1&y=\r\n2\nz"},
      {"lf only", "GET http://a.b/ HTTP/1.0\nHost: a.b\n\n", 1, "http://a.b/", ""},
      {"no header lines", "GET http://a.b/ HTTP/1.0\r\n\r\n", 1, "http://a.b/", ""},
      {"post by line", "POST http://a.b/f HTTP/1.0\r\nX: y\r\n\r\nq=1\r\n", 2, "http://a.b/f",
       "q=1"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result whole = readPieces({c.bytes});
    EXPECT_EQ(whole.method, c.method);
    EXPECT_EQ(whole.url, c.url);
    EXPECT_EQ(whole.body, c.body);
    EXPECT_EQ(whole.reports, 1u);
    EXPECT_EQ(whole.status, 0);
    for (size_t i = 0; i <= c.bytes.size(); ++i) {
      ASSERT_EQ(readPieces({c.bytes.substr(0, i), c.bytes.substr(i)}), whole) << i;
    }
    std::vector<std::string> bytes;
    for (char b : c.bytes) {
      bytes.emplace_back(1, b);
    }
    EXPECT_EQ(readPieces(bytes), whole);
    // Bytes after the request change nothing and are not reported again.
    EXPECT_EQ(readPieces({c.bytes, "GET http://x/ HTTP/1.0\r\n\r\n"}), whole);
  }
}

// A GET or HEAD without a version of HTTP/1.0 or higher is finished at its first line, so field A
// is never read; a POST reads its fields even then. CONNECT and OPTIONS are still reported, but
// with method 0 and an empty URL.
TEST(CHttpRequestReaderTest, RequestLineTable) {
  const struct {
    const char* line;
    int method;
    const char* url;
    bool fields;  // the header fields were read
  } cases[] = {
      {"get http://a/b http/1.0", 1, "http://a/b", true},
      {"GET srv.a.b/c HTTP/1.1", 1, "http://srv.a.b/c", true},
      {"GET /x/y HTTP/2.0", 1, "http://x/y", true},
      {"GET /x", 1, "http://x", false},
      {"GET /x HTTP/0.9", 1, "http://x", false},
      {"HEAD /x FTP/1.0", 3, "http://x", false},
      {"POST /x", 2, "http://x", true},
      {"CONNECT a.b:443 HTTP/1.1", 0, "", false},
      {"OPTIONS * HTTP/1.1", 0, "", false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CHttpRequestReader reader;
    Owner owner;
    reader.setOwner(&owner);
    // The zero length lets the POST row finish; without it the reader would wait for a body line
    // that is not sent.
    std::string bytes = std::string(c.line) + "\r\nContent-Length: 0\r\nA: b\r\n\r\n";
    reader.receive(bytes.data(), bytes.size());
    EXPECT_EQ(owner.events, std::vector<int>{kEventRequestRead});
    EXPECT_EQ(reader.method(), c.method);
    EXPECT_EQ(reader.url().text(), c.url);
    EXPECT_EQ(reader.has("A"), c.fields);
  }
}

TEST(CHttpRequestReaderTest, EmptyLinesBeforeTheRequestAreSkipped) {
  Result r = readPieces({"\r\n\r\nGET http://a/ HTTP/1.0\r\n\r\n"});
  EXPECT_EQ(r.method, 1);
  EXPECT_EQ(r.reports, 1u);
}

TEST(CHttpRequestReaderTest, LimitsEndTheRequest) {
  std::string flood(1 << 20, 'a');
  Result head = readPieces({"GET http://a/ HTTP/1.0\r\nX: ", flood});
  EXPECT_EQ(head.status, 400);
  EXPECT_EQ(head.reports, 1u);
  // 256 pieces of 4096 bytes make 1 MiB without a line end. The refusal must be reported once,
  // even if more pieces follow it.
  std::vector<std::string> chunks(256, std::string(4096, 'b'));
  Result line = readPieces(chunks);
  EXPECT_EQ(line.status, 400);
  EXPECT_EQ(line.reports, 1u);
  // 16777217 is 16 MiB plus one. The announced length alone brings the 413, before a single body
  // byte arrives.
  Result body = readPieces({"POST http://a/ HTTP/1.0\r\nContent-Length: 16777217\r\n\r\n"});
  EXPECT_EQ(body.status, 413);
  Result fits = readPieces({"POST http://a/ HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"});
  EXPECT_EQ(fits.status, 0);
  EXPECT_EQ(fits.body, "abc");
}

TEST(CHttpRequestReaderTest, OwnerMayDeleteTheReaderWhenTold) {
  struct Deleter : UListener {
    // Destroys the reader while its receive call is still on the stack, so receive must not touch
    // the object after notifying.
    void notify(int, int) override { reader.reset(); }

    std::unique_ptr<CHttpRequestReader> reader;
  } owner;

  owner.reader = std::make_unique<CHttpRequestReader>();
  owner.reader->setOwner(&owner);
  std::string bytes = "GET http://a/ HTTP/1.0\r\n\r\n";
  owner.reader->receive(bytes.data(), bytes.size());
  EXPECT_EQ(owner.reader, nullptr);
}

// The reader collects what a connection receives; here the bytes come from the test origin,
// which plays the browser's part.
TEST(CHttpRequestReaderTest, ReadsFromAnAttachedConnection) {
  // The loop and the switchboard are created first and therefore destroyed last, after the
  // connection and the reader.
  test::ScopedEventLoop scope;
  auto board = XWMSwitchboard::create();
  test::HttpOrigin peer;
  peer.enqueue(test::HttpOrigin::Script()
                   .skipRequest()
                   .send("GET http://a.b/ HTTP/1.0\r\nHost: a.b\r\n")
                   .hold()
                   .send("\r\n")
                   .awaitClientClose());
  Owner status;
  TClient connection;
  connection.attach(&status);
  CHttpRequestReader reader;
  Owner owner;
  reader.attach(connection, &owner);
  connection.connect("127.0.0.1", peer.port());
  // The script holds back the empty line that ends the head, so nothing may be reported yet.
  test::settle(20);
  EXPECT_TRUE(owner.events.empty());
  peer.release();
  test::pump([&] { return !owner.events.empty(); });
  EXPECT_EQ(owner.events, std::vector<int>{kEventRequestRead});
  EXPECT_EQ(reader.url().text(), "http://a.b/");
  EXPECT_TRUE(reader.has("Host"));
  connection.close();
}

}  // namespace
}  // namespace corvia
