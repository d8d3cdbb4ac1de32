/*
 * Exercises CHttpHeader as an ordered list of fields and as an incremental parser, then the status
 * line and copying of XHttpReply. Expected results are mostly given as headersText, which shows
 * order, spelling and the closing empty line in one comparison. The read tests call the same
 * header object again after kNeedMore, because lines already consumed stay in the object while the
 * position tells where to go on.
 */
#include "transport/CHttpHeader.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"
#include "transport/XHttpReply.h"

namespace corvia {
namespace {

TEST(CHttpHeaderTest, FieldOperationsKeepOrderAndIgnoreCase) {
  CHttpHeader h;
  h.parse("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: a=1\nSet-Cookie:  b=2\r\n");
  ASSERT_EQ(h.count(), 3u);
  RWCString v;
  EXPECT_TRUE(h.get("set-cookie", v));
  EXPECT_EQ(v, "a=1");
  // Replaces in place: the field keeps index 0 but takes the new spelling of the name as well as
  // the new value.
  h.set("content-type", "text/plain");
  RWCString name;
  ASSERT_TRUE(h.at(0, name, v));
  EXPECT_EQ(name, "content-type");
  EXPECT_EQ(v, "text/plain");
  // Removes just the first match, so a=1 goes and b=2 stays.
  h.remove("SET-COOKIE");
  ASSERT_TRUE(h.get("Set-Cookie", v));
  EXPECT_EQ(v, "b=2");
  h.append("Set-Cookie", "c=3");
  EXPECT_EQ(h.headersText(),
            "content-type: text/plain\r\nSet-Cookie: b=2\r\nSet-Cookie: c=3\r\n\r\n");
  // A failed get leaves the output alone, so a caller may preset a default.
  RWCString kept("kept");
  EXPECT_FALSE(h.get("Location", kept));
  EXPECT_EQ(kept, "kept");
  EXPECT_FALSE(h.at(3, name, v));
}

TEST(CHttpHeaderTest, ValuesNeverCarryLineEndsOrNul) {
  CHttpHeader h;
  h.setLocation("http://a/\r\nSet-Cookie: evil=1");
  // The length is passed because the literal would otherwise end at its NUL. CR, LF and NUL are
  // dropped, not replaced, so a value cannot start a field line of its own.
  h.append("X\r\nY", std::string("a\0b\nc", 5));
  EXPECT_EQ(h.headersText(), "Location: http://a/Set-Cookie: evil=1\r\nXY: abc\r\n\r\n");
  XHttpReply r;
  r.setStatus(302, "Moved\r\nX: y");
  EXPECT_EQ(r.statusLine(), "HTTP/1.0 302 MovedX: y\r\n");
}

TEST(CHttpHeaderTest, BasicAuthNeedsUserAndPassword) {
  CHttpHeader h;
  h.setBasicAuth("user", "");
  h.setBasicAuth("", "pw");
  EXPECT_FALSE(h.has("Authorization"));
  h.setBasicAuth("Aladdin", "open sesame");
  RWCString v;
  ASSERT_TRUE(h.get("authorization", v));
  // Base64 of "Aladdin:open sesame", user and password joined by a colon.
  EXPECT_EQ(v, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

// A result of 0 does not tell a missing or bad length from a real zero; hasContentLength does.
// Leading digits are enough, so "12abc" gives 12, and a number too big for long becomes LONG_MAX.
TEST(CHttpHeaderTest, ContentLengthIsCheckedAndClamped) {
  const struct {
    const char* text;
    long value;
    bool present;
  } cases[] = {
      {"42", 42, true},    {" 7 ", 7, true}, {"-5", 0, false},
      {"abc", 0, false},   {"", 0, false},   {"99999999999999999999999", LONG_MAX, true},
      {"12abc", 12, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CHttpHeader h;
    h.set("Content-Length", c.text);
    EXPECT_EQ(h.getContentLength(), c.value);
    EXPECT_EQ(h.hasContentLength(), c.present);
  }
  CHttpHeader h;
  EXPECT_EQ(h.getContentLength(), 0);
  h.setContentLength(1234);
  EXPECT_EQ(h.headersText(), "Content-Length: 1234\r\n\r\n");
}

TEST(CHttpHeaderTest, ReadStopsAtTheFirstEmptyLineForEverySplit) {
  const struct {
    const char* name;
    std::string head;
    std::string body;
  } cases[] = {
      {"crlf", "A: 1\r\nB:2\r\n\r\n", "\nbody"},
      {"lf", "A: 1\nB:2\n\n", "\r\nbody"},
      {"cr", "A: 1\rB:2\r\r", "xbody"},
      {"empty head", "\r\n", "body"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string all = c.head + c.body;
    CHttpHeader whole;
    size_t pos = 0;
    ASSERT_EQ(whole.read(all, pos), HeadRead::kComplete);
    EXPECT_EQ(pos, c.head.size());
    EXPECT_EQ(whole.rawText().str(), c.head);
    // In the crlf case a split between the last CR and LF must not end the head early: p has to
    // reach 13, and the LF that starts the body must stay unread.
    for (size_t split = 0; split <= all.size(); ++split) {
      CHttpHeader h;
      size_t p = 0;
      HeadRead r = h.read(std::string_view(all).substr(0, split), p);
      if (r == HeadRead::kNeedMore) {
        // The second call gets the full buffer with p unchanged, so only the unread rest is
        // parsed.
        r = h.read(all, p);
      }
      ASSERT_EQ(r, HeadRead::kComplete) << split;
      EXPECT_EQ(p, c.head.size()) << split;
      EXPECT_EQ(h.headersText(), whole.headersText()) << split;
    }
  }
}

TEST(CHttpHeaderTest, ReadRefusesAnOversizedHead) {
  std::string flood(CHttpHeader::kMaxHeadSize + 10, 'a');
  CHttpHeader h;
  size_t pos = 0;
  EXPECT_EQ(h.read(flood, pos), HeadRead::kTooLarge);
  std::string lines;
  // Short, well-formed lines count towards the limit together, not only a single long one.
  while (lines.size() <= CHttpHeader::kMaxHeadSize) {
    lines += "X: y\r\n";
  }
  CHttpHeader h2;
  pos = 0;
  EXPECT_EQ(h2.read(lines, pos), HeadRead::kTooLarge);
}

TEST(CHttpHeaderTest, ReadFromAStreamLeavesItBehindTheHead) {
  XMemoryStream in;
  in.write(RWCString("A: 1\r\nB"));
  in.rewind();
  CHttpHeader h;
  EXPECT_EQ(h.read(in), HeadRead::kNeedMore);
  // "A: 1" with its line end takes 6 bytes; the unfinished "B" is given back and read again later.
  EXPECT_EQ(in.position(), 6);
  in.seekToEnd();
  in.write(RWCString(": 2\r\n\r\nbody"));
  // Writing moved the position to the end, so it is put back to where the reader stopped. The
  // second line and the empty line take 8 more bytes, which gives 14.
  in.seek(6);
  EXPECT_EQ(h.read(in), HeadRead::kComplete);
  EXPECT_EQ(in.position(), 14);
  EXPECT_EQ(h.headersText(), "A: 1\r\nB: 2\r\n\r\n");
}

TEST(XHttpReplyTest, StatusLineAndCopy) {
  XHttpReply r;
  EXPECT_EQ(r.toText(), "\r\n");
  r.setStatus(404, "Not found");
  EXPECT_EQ(r.statusLine(), "HTTP/1.0 404 Not found\r\n");
  r.setStatus(200, "-s- -d-");
  r.set("Content-Type", "text/html");
  XHttpReply copy;
  copy = r;
  EXPECT_EQ(copy.toText(), "HTTP/1.0 200 -s- -d-\r\nContent-Type: text/html\r\n\r\n");
  EXPECT_EQ(copy.statusCode(), 200);
  EXPECT_TRUE(copy.hasStatus());
}

}  // namespace
}  // namespace corvia
