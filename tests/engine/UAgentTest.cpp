/*
 * Runs fetches through a session against a scripted HTTP origin and checks what each one leaves
 * behind: the result told to the listener, the requests the origin saw, the cache entry, the data
 * files and the delivery log. A test scripts the origin's answers first, then makes the request,
 * and pumps the event loop by hand until the listener is told. The fixture's session, options and
 * clock are shared state, so a test that changes the options or limits configures or reopens the
 * session before its next request. Tests that compare the log close the session first, because the
 * closing line belongs to the expected text.
 */
#include "engine/UAgent.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/USession.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/FileFaults.h"
#include "tests/support/HttpOrigin.h"
#include "transport/CHttpHeader.h"

namespace corvia {
namespace {

using test::HttpOrigin;
using test::makeUrl;
using test::pump;
using test::ResultRecorder;
using Told = std::vector<std::pair<int, int>>;
namespace fs = std::filesystem;

constexpr const char* kSponsor = "http://site.example/pkg.htm";
// Compared as exact text, both in the stored head and in the If-Modified-Since field of a later
// request, so the date must come back character for character.
constexpr const char* kLastModified = "Tue, 15 Nov 1994 08:12:31 GMT";

// The session gets the address of options_, and its requests go to origin_. Members are destroyed
// in reverse order of declaration, so session_ stays last to go away before the other two.
class UAgentTest : public test::DeliveryFixture {
 protected:
  // Pages and inline items get different types and Accept strings, so a test can tell from a
  // request which of the two sets was used.
  UAgentTest() {
    options_.pageTypes.add("text/*");
    options_.inlineTypes.add("image/*");
    options_.pageAccept = "text/*";
    options_.inlineAccept = "image/*";
    open();
  }

  // Runs once from the constructor and again in tests that have closed the session and want
  // another refresh mode or size limit. It passes the current options_ each time.
  void open(int32_t refreshMode = USession::kAnyCopyFresh, int32_t maxKBPerItem = 0) {
    session_.configure(kSponsor, refreshMode, &options_);
    session_.open(&manager_, 0, 0, maxKBPerItem);
  }

  // Requests `path` of the origin as a link of `kind` and runs until the listener is told.
  int fetch(const std::string& path, int32_t kind = ULink::kLink) {
    // The recorder lives on this stack frame, so the function has to wait for the answer before it
    // returns. The 7 only tags the request; the caller gets the second half of the recorded pair,
    // or -1 if nothing was told.
    ResultRecorder r;
    session_.request(ULink(kind, makeUrl(origin_.url(path))), &r, 7);
    // EXPECT is used here because the ASSERT macros return without a value and so cannot stand in
    // a function that returns int.
    EXPECT_TRUE(pump([&] { return !r.told.empty(); }));
    // The condition is never true, so the pump runs its whole course. A second notification would
    // arrive here and break the count of one checked next.
    pump([] { return false; }, 3);  // let stray events show up
    EXPECT_EQ(r.told.size(), 1u);
    return r.told.empty() ? -1 : r.told[0].second;
  }

  // Returns whether the cache has a record for the URL and hands that record back in e. Callers
  // that reuse e after a failed lookup must go by the return value alone.
  bool entry(const std::string& path, UCacheEntry& e) {
    return session_.cache()->find(makeUrl(origin_.url(path)), e);
  }

  // Reads the data file straight from disk, under the name the cache derives from the URL, so it
  // checks what was really written. Directory and name are joined as they stand, with no separator
  // added.
  std::string body(const std::string& path) {
    return test::readFile(session_.cache()->directory() +
                          session_.cache()->dataFileName(makeUrl(origin_.url(path))).str());
  }

  // Counts files on disk and not cache records, so a data file left behind by a failed fetch shows
  // up even when no record points to it.
  size_t dataFiles() const {
    size_t n = 0;
    for (const auto& f : fs::recursive_directory_iterator(cacheDir())) {
      if (f.path().extension() == ".MUD") {
        ++n;
      }
    }
    return n;
  }

  std::string line(const std::string& path, const std::string& text) const {
    return origin_.url(path) + "\t" + text + "\n";
  }

  HttpOrigin origin_;
  UFetchRequest options_;
  USession session_;
};

// The stored size counts the body alone: 6 + 5 + 7 = 18 bytes for the page below, without the
// head.
TEST_F(UAgentTest, ReceivedDocumentIsStoredWithItsHeadAndLogged) {
  enableLog();
  origin_.enqueue(
      HttpOrigin::Script::reply(200, "OK", "<html>hello</html>",
                                {{"Content-Type", "text/html"}, {"Last-Modified", kLastModified}}));
  EXPECT_EQ(fetch("/a.htm"), UAgent::kCached);
  UCacheEntry e;
  ASSERT_TRUE(entry("/a.htm", e));
  EXPECT_EQ(e.kind, UCacheEntry::Kind::kDocument);
  EXPECT_EQ(e.size, 18u);
  EXPECT_EQ(e.fetchTime, XTime::fromUnix(now_));
  CHttpHeader h;
  h.parse(e.headers);
  RWCString v;
  // The name asked for differs in case from the one the origin sent, so the lookup has to ignore
  // case.
  ASSERT_TRUE(h.get("Last-modified", v));
  EXPECT_EQ(v, kLastModified);
  EXPECT_EQ(body("/a.htm"), "<html>hello</html>");
  EXPECT_EQ(origin_.requests()[0].method, "GET");
  EXPECT_EQ(origin_.requests()[0].header("Accept"), "text/*");
  session_.close();
  EXPECT_EQ(logText(),
            "--- Delivery Begin ---\n" + line("/a.htm", "retrieved") + "--- Delivery End ---\n");
}

// enableLog is not called here, so a whole session, closing included, must not create the log file
// by itself.
TEST_F(UAgentTest, NothingIsLoggedWithoutTheFile) {
  origin_.enqueue(HttpOrigin::Script::reply(200, "OK", "x", {{"Content-Type", "text/html"}}));
  EXPECT_EQ(fetch("/a.htm"), UAgent::kCached);
  session_.close();
  EXPECT_FALSE(fs::exists(root() + "/delivery.log"));
}

// Two origins take part: only origin_ is an authorized site, and the credentials must not go along
// with an image fetched from the other one.
TEST_F(UAgentTest, RequestFieldsAndAuthorizationOnlyForTheSite) {
  HttpOrigin other;
  options_.userName = "user";
  options_.password = "secret";
  options_.userAgent = "Agent/1.0";
  options_.forward = "corvia.local";
  options_.referrer = "http://ref.example/";
  options_.addAuthorizedSite(makeUrl(origin_.url("/")));
  options_.cookies.parseSetCookie("sid=42", makeUrl(origin_.url("/")));
  // The options were changed after the constructor had opened the session, so they are passed
  // again before the first request.
  session_.configure(kSponsor, 0, &options_);
  origin_.enqueue(HttpOrigin::Script::reply(200, "OK", "x", {{"Content-Type", "text/html"}}));
  EXPECT_EQ(fetch("/a.htm"), UAgent::kCached);
  other.enqueue(HttpOrigin::Script::reply(200, "OK", "GIF", {{"Content-Type", "image/gif"}}));
  ResultRecorder r;
  // fetch() builds its URLs on origin_, so the item on the other origin is requested directly.
  session_.request(ULink(ULink::kInline, makeUrl(other.url("/i.gif"))), &r, 1);
  ASSERT_TRUE(pump([&] { return !r.told.empty(); }));
  EXPECT_EQ(r.told, (Told{{1, UAgent::kCached}}));

  const HttpOrigin::Request site = origin_.requests()[0];
  // Basic authorization is the user name, a colon and the password, encoded together in Base64.
  EXPECT_EQ(site.header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(site.header("User-Agent"), "Agent/1.0");
  EXPECT_EQ(site.header("Forward"), "corvia.local");
  // HTTP spells this field with a single r in the middle; the next check makes sure the dictionary
  // spelling is not sent as well.
  EXPECT_EQ(site.header("Referer"), "http://ref.example/");
  EXPECT_EQ(site.headerCount("Referrer"), 0u);
  EXPECT_EQ(site.header("Cookie"), "sid=42");
  const HttpOrigin::Request image = other.requests()[0];
  EXPECT_EQ(image.headerCount("Authorization"), 0u);
  EXPECT_EQ(image.header("Accept"), "image/*");
  EXPECT_EQ(image.header("User-Agent"), "Agent/1.0");
}

// The origin plays the proxy, so the host in the link is never contacted. A proxy needs the full
// URL as the request target, and the fragment is cut off because it is not part of a request.
TEST_F(UAgentTest, RequestsGoThroughTheUpstreamProxy) {
  options_.proxyUrl = makeUrl(origin_.url("/"));
  session_.configure(kSponsor, 0, &options_);
  origin_.enqueue(HttpOrigin::Script::reply(200, "OK", "x", {{"Content-Type", "text/html"}}));
  ResultRecorder r;
  session_.request(ULink(ULink::kLink, makeUrl("http://far.example/a.htm#top")), &r, 1);
  ASSERT_TRUE(pump([&] { return !r.told.empty(); }));
  EXPECT_EQ(r.told, (Told{{1, UAgent::kCached}}));
  ASSERT_EQ(origin_.requestCount(), 1u);
  EXPECT_EQ(origin_.requests()[0].target, "http://far.example/a.htm");
}

TEST_F(UAgentTest, NotModifiedKeepsTheDocument) {
  enableLog();
  origin_.enqueue(HttpOrigin::Script::reply(
      200, "OK", "page", {{"Content-Type", "text/html"}, {"Last-Modified", kLastModified}}));
  ASSERT_EQ(fetch("/a.htm"), UAgent::kCached);
  UCacheEntry first;
  ASSERT_TRUE(entry("/a.htm", first));
  session_.close();

  // The clock moves on by an hour so that the fetch time of the second visit differs from the
  // first, which shows that a 304 renews the record.
  now_ += 3600;
  options_.conditionalGet = 1;
  // The copy from the first session is still in the cache, so this mode is needed to make the
  // second fetch go to the origin; the request count of 2 below confirms that it did.
  open(USession::kNeverFresh);
  origin_.enqueue(HttpOrigin::Script::raw("HTTP/1.0 304 Not Modified\r\n\r\n"));
  EXPECT_EQ(fetch("/a.htm"), UAgent::kCached);
  ASSERT_EQ(origin_.requestCount(), 2u);
  EXPECT_EQ(origin_.requests()[1].header("If-Modified-Since"), kLastModified);
  UCacheEntry second;
  ASSERT_TRUE(entry("/a.htm", second));
  EXPECT_EQ(second.fetchTime, XTime::fromUnix(now_));
  EXPECT_EQ(second.linkDepth, -1);
  // A 304 has no body, so the record has to go on naming the old data file. A new name would leave
  // the record without its page or a second file on disk.
  EXPECT_EQ(session_.cache()->dataFileName(makeUrl(origin_.url("/a.htm"))), first.key);
  EXPECT_EQ(body("/a.htm"), "page");
  EXPECT_EQ(dataFiles(), 1u);
  session_.close();
  // The log is searched for one line and not compared whole, so what the first session wrote does
  // not matter here.
  EXPECT_NE(logText().find(line("/a.htm", "unchanged")), std::string::npos);
}

TEST_F(UAgentTest, TypeChecks) {
  struct Case {
    const char* name;
    int32_t kind;
    const char* path;
    std::vector<std::string> answers;  // one per expected request
    std::vector<std::string> methods;
    int result;
  };

  // Used alone as an answer to HEAD, where a Content-Length of 3 announces no bytes that follow,
  // and with three bytes appended as an answer to GET.
  const std::string gifHead =
      "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 3\r\n\r\n";
  const std::string htmlHead =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\n\r\n";
  // Where the name suits the link, GET is sent at once and the type is judged from the answer's
  // head, as with /j.gif and /k.htm. The start page is the exception: the same gif answer that a
  // link rejects is stored for it.
  const Case cases[] = {
      {"page with a .gif name that is a gif", ULink::kLink, "/p.gif", {gifHead}, {"HEAD"}, 3},
      {"page with a .gif name that is html",
       ULink::kLink,
       "/q.gif",
       {htmlHead, htmlHead + "abc"},
       {"HEAD", "GET"},
       0},
      {"inline item that is html", ULink::kInline, "/i.htm", {htmlHead}, {"HEAD"}, 3},
      {"inline .gif that turns out html", ULink::kInline, "/j.gif", {htmlHead + "abc"}, {"GET"}, 3},
      {"page that turns out a gif", ULink::kLink, "/k.htm", {gifHead + "GIF"}, {"GET"}, 3},
      {"start page of any type", ULink::kStartPage, "/s.htm", {gifHead + "GIF"}, {"GET"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The origin and the cache are shared by all rows, so requests and data files are checked as
    // differences from these starting counts.
    const size_t before = origin_.requestCount();
    const size_t filesBefore = dataFiles();
    for (const std::string& a : c.answers) {
      origin_.enqueue(HttpOrigin::Script::raw(a));
    }
    EXPECT_EQ(fetch(c.path, c.kind), c.result);
    const std::vector<HttpOrigin::Request> rs = origin_.requests();
    // Has to be an ASSERT, since the loop below indexes the requests by the expected number.
    ASSERT_EQ(rs.size() - before, c.methods.size());
    for (size_t i = 0; i < c.methods.size(); ++i) {
      EXPECT_EQ(rs[before + i].method, c.methods[i]);
    }
    // Only a stored document may add a data file; a rejected type must leave none, even when its
    // GET had already brought a body.
    EXPECT_EQ(dataFiles() - filesBefore, c.result == 0 ? 1u : 0u);
  }
}

TEST_F(UAgentTest, FailuresRetryTwiceThenFail) {
  enableLog();
  test::RefusingPort refusing;
  const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/r.htm";
  ResultRecorder r;
  // Nothing listens at this URL, so these attempts do not reach origin_ and do not count in its
  // requests.
  session_.request(ULink(ULink::kLink, makeUrl(refusedUrl)), &r, 3);
  ASSERT_TRUE(pump([&] { return !r.told.empty(); }));
  EXPECT_EQ(r.told, (Told{{3, UAgent::kFailedResult}}));

  // A default answer serves every attempt, whereas a queued one would be used up by the first. One
  // fetch makes three requests: the first try and two retries.
  origin_.setDefault(HttpOrigin::Script::reply(404, "Not Found", "gone"));
  EXPECT_EQ(fetch("/missing.htm"), UAgent::kFailedResult);
  EXPECT_EQ(origin_.requestCount(), 3u);
  EXPECT_EQ(dataFiles(), 0u);
  session_.close();
  // A refused connection has no HTTP status, so the log shows -1 and an empty reason, which leaves
  // the blank before the bracket. line() cannot build this text because it puts the origin's own
  // URL in front.
  const std::string refused = refusedUrl + "\tRetrying (Server refused:-1 )\n";
  const std::string notFound = line("/missing.htm", "Retrying (Server refused:404 Not Found)");
  EXPECT_EQ(logText(), "--- Delivery Begin ---\n" + refused + refused + refusedUrl +
                           "\tfailed (Server refused:-1 )\n" + notFound + notFound +
                           line("/missing.htm", "failed (Server refused:404 Not Found)") +
                           "--- Delivery End ---\n");
}

// A full disk or a failing disk during a fetch, with the outcome accepted for each: a
// body that cannot be written whole is never stored (the fetch is tried again, and fails
// while the disk stays full), a record that cannot be written fails that document only,
// and in every case no data file is left behind and the cache takes the next document.
TEST_F(UAgentTest, AFullOrFailingDiskDuringAFetchStoresNothingWrong) {
  struct Case {
    const char* name;
    const char* file;  // the files whose writes fail
    int error;
    // When set, every matching write fails from the first one on; otherwise only the first fails
    // and later ones succeed.
    bool sticky;
    int result;
  };

  // The two single failures end differently. After a failed body write the document is fetched
  // again and the second try succeeds, but a failed record write ends the fetch as failed,
  // although the disk would take the next write.
  const Case cases[] = {
      {"full disk under the body", ".MUD", ENOSPC, true, UAgent::kFailedResult},
      {"one failed body write", ".MUD", EIO, false, UAgent::kCached},
      {"full disk under the record", ".dat", ENOSPC, true, UAgent::kFailedResult},
      {"one failed record write", ".dat", EIO, false, UAgent::kFailedResult},
  };
  const std::string page = "<html>" + std::string(5000, 'p') + "</html>";
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/full" + std::to_string(i++) + ".htm";
    // A failed body write leads to another request, so the page has to be available more than
    // once.
    origin_.setDefault(HttpOrigin::Script::reply(200, "OK", page, {{"Content-Type", "text/html"}}));
    int result = -1;
    {
      test::FaultPlan plan{platform::FileOp::kWrite, c.file, 0, c.error, c.sticky};
      // The faults apply only inside this block, so the checks and the next fetch see a working
      // disk. The hook is built on plan, which is declared first and therefore outlives it.
      test::FileFaultScope faults(test::hookFor(plan));
      result = fetch(path);
      // Proves that the fault really struck; without this, a row that expects success could pass
      // with no write ever failing.
      EXPECT_GT(plan.failed, 0);
    }
    EXPECT_EQ(result, c.result);
    UCacheEntry e;
    EXPECT_EQ(entry(path, e), c.result == UAgent::kCached);
    if (c.result == UAgent::kCached) {
      EXPECT_EQ(body(path), page);
    }
    // An absolute count works because each row removes both of its documents at the end.
    EXPECT_EQ(dataFiles(), c.result == UAgent::kCached ? 1u : 0u);
    // The disk has room again: the next document is stored as usual.
    EXPECT_EQ(fetch(path + "?again"), UAgent::kCached);
    EXPECT_TRUE(entry(path + "?again", e));
    EXPECT_EQ(body(path + "?again"), page);
    session_.cache()->remove(makeUrl(origin_.url(path)));
    session_.cache()->remove(makeUrl(origin_.url(path + "?again")));
    EXPECT_EQ(dataFiles(), 0u);
  }
}

// A 401 is not treated as a failure like the 404 above: its body is kept, and the entry's own kind
// tells it apart from a normal document.
TEST_F(UAgentTest, UnauthorizedAnswerWithBodyIsStored) {
  origin_.enqueue(HttpOrigin::Script::reply(401, "Unauthorized", "login first",
                                            {{"Content-Type", "text/html"}}));
  EXPECT_EQ(fetch("/secret.htm"), UAgent::kCached);
  UCacheEntry e;
  ASSERT_TRUE(entry("/secret.htm", e));
  EXPECT_EQ(e.kind, UCacheEntry::Kind::kUnauthorized);
  EXPECT_EQ(body("/secret.htm"), "login first");
}

TEST_F(UAgentTest, Redirects) {
  enableLog();
  // The Location is relative and resolves against the directory of the request: sub/b.htm from
  // /dir/a.htm gives /dir/sub/b.htm. The body "moved" is dropped, so the entry has size 0 and no
  // data file.
  origin_.enqueue(
      HttpOrigin::Script::reply(302, "Found", "moved", {{"Location", "sub/b.htm#top"}}));
  EXPECT_EQ(fetch("/dir/a.htm"), UAgent::kCached);
  UCacheEntry e;
  ASSERT_TRUE(entry("/dir/a.htm", e));
  EXPECT_EQ(e.kind, UCacheEntry::Kind::kRedirect);
  EXPECT_EQ(e.redirectUrl.text(XURL::kFormNoFragment), origin_.url("/dir/sub/b.htm"));
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(dataFiles(), 0u);

  // Asked with HEAD (the name suggests an image), so no data file was made for the answer.
  origin_.enqueue(HttpOrigin::Script::raw("HTTP/1.0 302 Found\r\nLocation: /p.htm\r\n\r\n"));
  EXPECT_EQ(fetch("/pic.gif"), UAgent::kCached);
  EXPECT_EQ(origin_.requests().back().method, "HEAD");
  ASSERT_TRUE(entry("/pic.gif", e));
  EXPECT_EQ(e.kind, UCacheEntry::Kind::kRedirect);
  EXPECT_EQ(dataFiles(), 0u);

  // Without a Location there is nowhere to go. The log expected below has a single failure line
  // for this URL and no retry, so one queued answer is enough.
  origin_.enqueue(HttpOrigin::Script::reply(301, "Moved", "nowhere"));
  EXPECT_EQ(fetch("/noloc.htm"), UAgent::kFailedResult);
  EXPECT_FALSE(entry("/noloc.htm", e));
  EXPECT_EQ(dataFiles(), 0u);
  session_.close();
  EXPECT_EQ(logText(), "--- Delivery Begin ---\n" +
                           line("/dir/a.htm", "redirected to " + origin_.url("/dir/sub/b.htm")) +
                           line("/pic.gif", "redirected to " + origin_.url("/p.htm")) +
                           line("/noloc.htm", "failed (Redirect without a usable Location)") +
                           "--- Delivery End ---\n");
}

TEST_F(UAgentTest, SizeAndDiskLimits) {
  // The size limit is an argument of open, so the session from the constructor is closed and
  // opened again with 100 KB.
  session_.close();
  open(USession::kAnyCopyFresh, 100);
  int64_t free = int64_t{5} << 30;
  // The probe captures the variable by reference, so each row changes the reported space by a
  // plain assignment.
  session_.setFreeSpaceProbe([&](const std::string&) { return free; });

  struct Case {
    const char* name;
    size_t bytes;
    int64_t free;
    int result;
  };

  // The size limit is inclusive: 100 * 1024 = 102400 bytes pass and 103424 do not. For the disk,
  // the last row has 103400 bytes free, which leaves exactly 102400 after its 1000-byte body, and
  // is stored; 51200 free bytes are too few even though the body would fit. Unknown space,
  // reported as -1, also stops the fetch.
  const Case cases[] = {
      {"exactly 100 KB", 100 * 1024, int64_t{5} << 30, UAgent::kCached},
      {"101 KB", 101 * 1024, int64_t{5} << 30, UAgent::kAborted},
      {"50 KB of disk", 1000, 50 * 1024, UAgent::kAborted},
      {"disk unknown", 1000, -1, UAgent::kAborted},
      {"just enough disk", 1000, 102400 + 1000, UAgent::kCached},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    free = c.free;
    origin_.enqueue(HttpOrigin::Script::reply(200, "OK", std::string(c.bytes, 'x'),
                                              {{"Content-Type", "text/html"}}));
    const std::string path = "/s" + std::to_string(i++) + ".htm";
    EXPECT_EQ(fetch(path), c.result);
    UCacheEntry e;
    EXPECT_EQ(entry(path, e), c.result == UAgent::kCached);
  }
  // The files of all rows stay in the cache, so the two come from the first and last rows; the
  // aborted ones left nothing.
  EXPECT_EQ(dataFiles(), 2u);
}

TEST_F(UAgentTest, BodyCutShortIsNeverStored) {
  // The head promises 1000 bytes and only 500 come, so the length gives the cut away. Every
  // attempt gets the same answer, which accounts for the three requests.
  origin_.setDefault(HttpOrigin::Script::raw(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000\r\n\r\n" +
      std::string(500, 'x')));
  EXPECT_EQ(fetch("/cut.htm"), UAgent::kFailedResult);
  EXPECT_EQ(origin_.requestCount(), 3u);
  UCacheEntry e;
  EXPECT_FALSE(entry("/cut.htm", e));
  EXPECT_EQ(dataFiles(), 0u);
}

// A body that keeps arriving, slowly, for longer than the watchdog's limit is not cut off:
// the watchdog guards only a request that never shows life.
TEST_F(UAgentTest, SlowBodyOutlastsTheWatchdog) {
  // Each hold stops the origin until release() is called, so the test decides when the next of the
  // four bytes is sent.
  origin_.enqueue(HttpOrigin::Script()
                      .send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4"
                            "\r\n\r\na")
                      .hold()
                      .send("b")
                      .hold()
                      .send("c")
                      .hold()
                      .send("d"));
  ResultRecorder r;
  const XURL url = makeUrl(origin_.url("/slow.htm"));
  session_.request(ULink(ULink::kLink, url), &r, 1);
  // Yields 0 when the session has no agent for the URL, so it can be polled at any time during the
  // fetch.
  const auto bytesTaken = [&] {
    const UAgent* agent = session_.findAgent(url);
    return agent != nullptr ? agent->bodyBytes() : 0;
  };
  ASSERT_TRUE(pump([&] { return bytesTaken() == 1; }));
  // A piece every 50 s: the connection is never silent for a whole minute, and the whole
  // answer takes 150 s.
  for (int64_t piece = 2; piece <= 4 && r.told.empty(); ++piece) {
    loop().advanceClock(50000);
    // Lets timers that have come due run while the connection is still quiet. If the byte were
    // released first, it could hide a watchdog that fires too early.
    loop().runUntilIdle();
    origin_.release();
    // The last byte may finish the fetch before its count is seen, so being told also ends the
    // wait.
    ASSERT_TRUE(pump([&] { return bytesTaken() == piece || !r.told.empty(); }));
  }
  ASSERT_TRUE(pump([&] { return !r.told.empty(); }));
  EXPECT_EQ(r.told, (Told{{1, UAgent::kCached}}));
  EXPECT_EQ(body("/slow.htm"), "abcd");
  // A fetch that was cut off and tried again would show as a second request.
  EXPECT_EQ(origin_.requestCount(), 1u);
}

// A body that arrives in many small pieces reaches its data file in one write, and whole.
TEST_F(UAgentTest, ABodyArrivingInPiecesIsWrittenInOneWrite) {
  constexpr int kPieces = 6;
  HttpOrigin::Script script;
  script.send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
              std::to_string(kPieces * 100) + "\r\n\r\n");
  for (int i = 0; i < kPieces; ++i) {
    // Each piece has its own letter, so a lost, repeated or misplaced piece changes the body
    // compared at the end.
    script.hold().send(std::string(100, static_cast<char>('a' + i)));
  }
  origin_.enqueue(std::move(script));
  // No error is given, so the plan serves only to count the writes to data files.
  test::FaultPlan writes{platform::FileOp::kWrite, ".MUD"};
  test::FileFaultScope counting(test::hookFor(writes));
  ResultRecorder r;
  const XURL url = makeUrl(origin_.url("/pieces.htm"));
  session_.request(ULink(ULink::kLink, url), &r, 1);
  for (int64_t piece = 1; piece <= kPieces; ++piece) {
    origin_.release();
    // Waits until the agent has taken exactly this piece, at 100, 200 and so on up to 600 bytes,
    // so the pieces cannot merge into one read.
    ASSERT_TRUE(pump([&] {
      const UAgent* agent = session_.findAgent(url);
      return agent != nullptr && agent->bodyBytes() == piece * 100;
    }));
    // Holds for the sixth piece too: all 600 bytes have been counted and still nothing is written.
    // The single write comes while the loop runs on to completion.
    EXPECT_EQ(writes.seen, 0) << "piece " << piece;
  }
  ASSERT_TRUE(pump([&] { return !r.told.empty(); }));
  EXPECT_EQ(r.told, (Told{{1, UAgent::kCached}}));
  EXPECT_EQ(writes.seen, 1);
  std::string expected;
  for (int i = 0; i < kPieces; ++i) {
    expected += std::string(100, static_cast<char>('a' + i));
  }
  EXPECT_EQ(body("/pieces.htm"), expected);
}

// The body completes while the abort's completion is still queued: one outcome only.
TEST_F(UAgentTest, AbortRacingCompletionEndsOnce) {
  origin_.enqueue(HttpOrigin::Script()
                      .send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 4"
                            "\r\n\r\nab")
                      .hold()
                      .send("cd"));
  ResultRecorder r;
  const XURL u = makeUrl(origin_.url("/race.htm"));
  session_.request(ULink(ULink::kLink, u), &r, 5);
  // Kept to read the agent's state after the end, so the agent has to stay in the session once it
  // has finished.
  UAgent* agent = session_.findAgent(u);
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(pump([&] { return origin_.requestCount() == 1; }));
  // The data file exists while the body is still incomplete, so there is something for the abort
  // to clean up.
  ASSERT_TRUE(pump([&] { return dataFiles() == 1; }));
  origin_.release();
  // The origin has sent its last bytes, but the loop has not run since the release, so they are
  // still unread when the abort is called. Pumping here would let the fetch complete first and the
  // race would be gone.
  ASSERT_TRUE(origin_.waitForFinished(1, std::chrono::seconds(5)));
  session_.abort(USession::kAbortUser);
  ASSERT_TRUE(pump([&] { return !r.told.empty(); }));
  // Gives the late completion time to arrive; the exact comparison below fails if it is told as a
  // second result.
  pump([] { return false; }, 20);
  EXPECT_EQ(r.told, (Told{{5, UAgent::kAborted}}));
  EXPECT_EQ(agent->state(), UAgent::kFailed);
  EXPECT_EQ(dataFiles(), 0u);
  EXPECT_EQ(manager_.agentCount(UAgent::kRunning), 0);

  // Completed first: a later abort changes nothing and the entry keeps its data file.
  session_.close();
  open();
  origin_.enqueue(HttpOrigin::Script::reply(200, "OK", "done", {{"Content-Type", "text/html"}}));
  EXPECT_EQ(fetch("/first.htm"), UAgent::kCached);
  // The fetch has already been told as cached, so this abort must not touch its data file.
  session_.abort(USession::kAbortUser);
  pump([] { return false; }, 20);
  EXPECT_EQ(body("/first.htm"), "done");
}

// Takes message numbers until none is left, and gives them back when it goes.
class NumberHog : public XWMHandler {
 public:
  NumberHog() {
    // Allocation returns 0 when no number is left, which ends the loop.
    while (const uint32_t id = XWMSwitchboard::allocateId(this)) {
      held_.push_back(id);
    }
  }

  ~NumberHog() override {
    for (uint32_t& id : held_) {
      XWMSwitchboard::releaseId(id);
    }
  }

  // A copy would give the same numbers back a second time.
  NumberHog(const NumberHog&) = delete;
  NumberHog& operator=(const NumberHog&) = delete;

  int handle(uint32_t, uint32_t, int32_t) override { return 1; }

  size_t held() const { return held_.size(); }

 private:
  std::vector<uint32_t> held_;
};

// A fetch whose connection cannot even be opened (no message number left to watch it or to
// hear from it) ends by the failure rules instead of running for ever, and finished agents
// give their numbers back although they stay in the session.
TEST_F(UAgentTest, AConnectionThatCannotOpenEndsTheFetch) {
  enableLog();
  // The temporary is destroyed at the end of this statement, so it only measures how many numbers
  // are free and has returned them before the first fetch.
  const size_t freeAtStart = NumberHog().held();
  for (const char* path : {"/a.htm", "/b.htm", "/c.htm"}) {
    origin_.enqueue(HttpOrigin::Script::reply(200, "OK", "x", {{"Content-Type", "text/html"}}));
    EXPECT_EQ(fetch(path), UAgent::kCached);
  }
  // The three agents are still in the session, so an equal count shows that finishing a fetch, and
  // not destroying its agent, returns the numbers.
  EXPECT_EQ(NumberHog().held(), freeAtStart);

  {
    // Holds every number until the block ends, so the retries find none either.
    NumberHog hog;
    ResultRecorder r;
    session_.request(ULink(ULink::kLink, makeUrl(origin_.url("/d.htm"))), &r, 4);
    ASSERT_TRUE(pump([&] { return !r.told.empty(); }));
    EXPECT_EQ(r.told, (Told{{4, UAgent::kFailedResult}}));
    EXPECT_EQ(manager_.agentCount(UAgent::kRunning), 0);
  }
  // Only the three earlier fetches reached the origin; none of the attempts for /d.htm did.
  EXPECT_EQ(origin_.requestCount(), 3u);
  session_.close();
  const std::string retrying = line("/d.htm", "Retrying (Server refused: NO SOCKET.");
  // The failed connection follows the same rule as a refused one: two retry lines, then the
  // failure.
  EXPECT_EQ(logText(), "--- Delivery Begin ---\n" + line("/a.htm", "retrieved") +
                           line("/b.htm", "retrieved") + line("/c.htm", "retrieved") + retrying +
                           retrying + line("/d.htm", "failed (Server refused: NO SOCKET.") +
                           "--- Delivery End ---\n");
}

}  // namespace
}  // namespace corvia
