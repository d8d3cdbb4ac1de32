/*
 * Runs delivery sessions against a local HTTP origin and checks what each listener is told, what
 * reaches the origin and which agents remain counted. A session turns each request into an agent,
 * or joins an existing one for the same URL, and the cache manager counts agents by state and lets
 * five run at once. Results arrive while the event loop is pumped, except where a request can be
 * answered at once. Several tests close the session or make a request from inside a notification,
 * where the session is still in the middle of its own work. Time is the fixture's now_, which
 * moves only when a test changes it.
 */
#include "engine/USession.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classlib/RWHashDictionary.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "foundation/XFileStream.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/HttpOrigin.h"
#include "tests/support/LoopFixture.h"

namespace corvia {
namespace {

using test::HttpOrigin;
using test::makeUrl;
using test::pump;
using test::ResultRecorder;
using test::settle;
using Told = std::vector<std::pair<int, int>>;

constexpr const char* kSponsor = "http://site.example/pkg.htm";

HttpOrigin::Script page(size_t bytes = 5) {
  return HttpOrigin::Script::reply(200, "OK", std::string(bytes, 'p'),
                                   {{"Content-Type", "text/html"}});
}

// An answer held until the test releases it.
HttpOrigin::Script heldPage() {
  return HttpOrigin::Script().hold().send(
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1\r\n\r\nh");
}

// The constructor opens the session with no limits, so a test that needs another mode or limit
// closes it and opens it again. Members are destroyed in reverse order, so the session goes before
// the options it points to and before the origin.
class USessionTest : public test::DeliveryFixture {
 protected:
  USessionTest() {
    options_.pageTypes.add("text/*");
    open(session_);
  }

  // A limit of 0 means no limit. configure comes before open, and the options are passed by
  // address, so they must outlive the session.
  void open(USession& s,
            int32_t refreshMode = USession::kAnyCopyFresh,
            int32_t maxKB = 0,
            int32_t maxItems = 0,
            const char* sponsor = kSponsor) {
    s.configure(sponsor, refreshMode, &options_);
    s.open(&manager_, maxKB, maxItems, 0);
  }

  ULink link(const std::string& path) const {
    return ULink(ULink::kLink, makeUrl(origin_.url(path)));
  }

  // Stores a document for `path` in the session's cache, fetched at `when`.
  void put(const std::string& path, XTime when) {
    RWCString key;
    {
      // createDataFile fills in the key that store needs later. The inner block ends the stream's
      // life before the entry is stored.
      std::unique_ptr<XFileStream> out = cache().createDataFile(key);
      ASSERT_NE(out, nullptr);
      out->write("old", 3);
    }
    UCacheEntry e;
    e.url = makeUrl(origin_.url(path));
    e.fetchTime = when;
    cache().store(key, e);
  }

  // Finds the cache by the default sponsor, so it does not serve a session opened with another
  // one.
  UCache& cache() { return *manager_.getCache(kSponsor, true); }

  HttpOrigin origin_;
  UFetchRequest options_;
  USession session_;
};

TEST_F(USessionTest, RequestsForOneUrlShareOneAgent) {
  origin_.enqueue(page());
  ResultRecorder a;
  ResultRecorder b;
  std::vector<char> order;
  a.action = [&](int, int) { order.push_back('a'); };
  b.action = [&](int, int) { order.push_back('b'); };
  // The fragment #x is not part of what is fetched, so both links lead to the same agent.
  session_.request(link("/one.htm#x"), &a, 1);
  session_.request(link("/one.htm"), &b, 2);
  EXPECT_EQ(session_.agentCount(), 1u);
  ASSERT_TRUE(pump([&] { return !b.told.empty(); }));
  // Each pair holds the cookie given with the request and the result; 0 is the result for a page
  // that is now in the cache.
  EXPECT_EQ(a.told, (Told{{1, 0}}));
  EXPECT_EQ(b.told, (Told{{2, 0}}));
  EXPECT_EQ(order, (std::vector<char>{'a', 'b'}));

  // Joining the finished agent answers at once; a null listener is ignored.
  session_.request(link("/one.htm"), nullptr, 3);
  ResultRecorder c;
  session_.request(link("/one.htm"), &c, 4);
  // Checked without pumping: the answer comes inside request itself.
  EXPECT_EQ(c.told, (Told{{4, 0}}));
  EXPECT_EQ(origin_.requestCount(), 1u);
}

TEST_F(USessionTest, OtherSchemesAbortedSessionsAndClosedSessions) {
  ResultRecorder r;
  session_.request(ULink(ULink::kLink, makeUrl("ftp://ftp.example/f.txt")), &r, 1);
  EXPECT_EQ(r.told, (Told{{1, UAgent::kFailedResult}}));

  session_.abort(USession::kAbortUser);
  // The first reason stays; a later abort does not replace it.
  session_.abort(USession::kAbortMaxKB);
  EXPECT_EQ(session_.abortResult(), USession::kAbortUser);
  session_.request(link("/late.htm"), &r, 2);
  EXPECT_EQ(r.told.back(), (std::pair<int, int>{2, UAgent::kAborted}));
  EXPECT_EQ(session_.agentCount(), 0u);

  session_.close();
  // Closing clears the abort reason, so the request after it is told "failed" and no longer
  // "aborted".
  EXPECT_EQ(session_.abortResult(), 0);
  session_.request(link("/closed.htm"), &r, 3);
  EXPECT_EQ(r.told.back(), (std::pair<int, int>{3, UAgent::kFailedResult}));
  // Gives a stray fetch time to reach the origin before the count is checked.
  settle();
  EXPECT_EQ(origin_.requestCount(), 0u);
}

TEST_F(USessionTest, RefreshModeOneFetchesOnlyWhatIsOlderThanTheSession) {
  session_.close();
  // The entry is dated 10 seconds before now_ and the session opens 100 seconds later, so the copy
  // is 110 seconds older than the session and must be fetched again.
  put("/before.htm", XTime::fromUnix(now_ - 10));  // from an earlier delivery
  now_ += 100;
  open(session_, USession::kFreshSinceStart);
  origin_.setDefault(page());
  ResultRecorder r;
  session_.request(link("/before.htm"), &r, 1);
  ASSERT_TRUE(pump([&] { return r.told.size() == 1; }));
  session_.request(link("/before.htm"), &r, 2);  // joins the finished agent
  EXPECT_EQ(origin_.requestCount(), 1u);

  now_ += 5;
  // Dated 5 seconds after the session's start, so it counts as fresh and the origin sees no second
  // request.
  put("/mine.htm", XTime::fromUnix(now_));  // fetched during this session
  session_.request(link("/mine.htm"), &r, 3);
  EXPECT_EQ(r.told, (Told{{1, 0}, {2, 0}, {3, 0}}));
  EXPECT_EQ(origin_.requestCount(), 1u);
}

// Three of the seven items are fetched and counted, then the limit ends the session and the other
// four are told "aborted", whether they were running or waiting. Each listener is still told
// exactly once.
TEST_F(USessionTest, ItemLimitAbortsTheRest) {
  session_.close();
  open(session_, USession::kAnyCopyFresh, 0, 3);
  origin_.setDefault(page(2048));
  ResultRecorder r;
  for (int i = 0; i < 7; ++i) {
    session_.request(link("/i" + std::to_string(i) + ".htm"), &r, i);
  }
  ASSERT_TRUE(pump([&] { return r.told.size() == 7; }));
  int cached = 0;
  int aborted = 0;
  for (const auto& [cookie, result] : r.told) {
    cached += result == UAgent::kCached ? 1 : 0;
    aborted += result == UAgent::kAborted ? 1 : 0;
  }
  EXPECT_EQ(cached, 3);
  EXPECT_EQ(aborted, 4);
  EXPECT_EQ(session_.abortResult(), USession::kAbortMaxItems);
  EXPECT_EQ(session_.itemCount(), 3);
  EXPECT_EQ(manager_.agentCount(UAgent::kWaiting), 0);
  EXPECT_EQ(manager_.agentCount(UAgent::kRunning), 0);
  // An aborted session still ends with a table of contents that matches its records.
  UCache* cache = session_.cache();
  session_.close();
  EXPECT_FALSE(cache->tableIsStale());
}

// Each item is rounded down to whole kilobytes before it is added. The first two have 62463 and
// 40959 bytes and count as 60 and 39, which makes 99; their bytes added first would make 100 and
// reach the limit too early. The third adds 1 and reaches it, and is itself still delivered.
TEST_F(USessionTest, KilobyteLimitCountsWholeKilobytesPerItem) {
  session_.close();
  open(session_, USession::kAnyCopyFresh, 100, 0);
  EXPECT_FALSE(session_.lastItemTime().isValid());
  ResultRecorder r;
  origin_.enqueue(page(60 * 1024 + 1023));
  session_.request(link("/a.htm"), &r, 1);
  ASSERT_TRUE(pump([&] { return r.told.size() == 1; }));
  EXPECT_EQ(session_.kbCount(), 60);
  EXPECT_EQ(session_.abortResult(), 0);
  // The display's rate runs from the session's start to the last counted item.
  EXPECT_EQ(session_.lastItemTime(), XTime::fromUnix(now_));
  now_ += 7;
  origin_.enqueue(page(40 * 1024 - 1));
  session_.request(link("/b.htm"), &r, 2);
  ASSERT_TRUE(pump([&] { return r.told.size() == 2; }));
  EXPECT_EQ(session_.kbCount(), 99);
  EXPECT_EQ(session_.abortResult(), 0);
  EXPECT_EQ(session_.lastItemTime() - session_.startTime(), 7);
  origin_.enqueue(page(1024));
  session_.request(link("/c.htm"), &r, 3);
  ASSERT_TRUE(pump([&] { return r.told.size() == 3; }));
  EXPECT_EQ(session_.kbCount(), 100);
  EXPECT_EQ(session_.abortResult(), USession::kAbortMaxKB);
  EXPECT_EQ(r.told, (Told{{1, 0}, {2, 0}, {3, 0}}));
}

// Two agents of this session run (beside three of another) and three wait when it closes.
TEST_F(USessionTest, ClosingWithAgentsRunningAndWaitingLeavesNoCounts) {
  enableLog();
  origin_.setDefault(heldPage());
  USession other;
  open(other, USession::kAnyCopyFresh, 0, 0, "http://other.example/");
  ResultRecorder o;
  // These three are requested first and take three of the five run slots, which leaves two for the
  // session under test.
  for (int i = 0; i < 3; ++i) {
    other.request(link("/o" + std::to_string(i) + ".htm"), &o, i);
  }
  ResultRecorder r;
  for (int i = 0; i < 5; ++i) {
    session_.request(link("/s" + std::to_string(i) + ".htm"), &r, i);
  }
  EXPECT_EQ(manager_.agentCount(UAgent::kRunning), 5);
  EXPECT_EQ(manager_.agentCount(UAgent::kWaiting), 3);
  ASSERT_TRUE(pump([&] { return origin_.connectionCount() == 5; }));
  session_.close();
  EXPECT_EQ(manager_.agentCount(UAgent::kRunning), 3);
  EXPECT_EQ(manager_.agentCount(UAgent::kWaiting), 0);
  // Closing tells the listeners nothing, unlike an abort, which notifies them.
  EXPECT_TRUE(r.told.empty());
  // Only the two fetches under way are logged as cut off (in table order, which varies).
  const std::string begin = "--- Delivery Begin ---\n";
  const std::string s0 = origin_.url("/s0.htm") + "\tdeconstructed before resolution.\n";
  const std::string s1 = origin_.url("/s1.htm") + "\tdeconstructed before resolution.\n";
  // Read before the other session closes, so its three fetches cannot appear in the text.
  const std::string logged = logText();
  EXPECT_TRUE(logged == begin + s0 + s1 || logged == begin + s1 + s0) << logged;
  other.close();
  EXPECT_EQ(manager_.agentCount(UAgent::kRunning), 0);
  EXPECT_EQ(manager_.agentCount(UAgent::kWaiting), 0);
  // Lets go of the held answers after both sessions are closed, to show that a late answer no
  // longer reaches a listener.
  for (int i = 0; i < 8; ++i) {
    origin_.release();
  }
  settle();
  EXPECT_TRUE(o.told.empty());
}

// A listener closes the session inside the first notification of an abort.
TEST_F(USessionTest, CloseInsideAnAbortNotification) {
  origin_.setDefault(heldPage());
  ResultRecorder r;
  r.action = [&](int, int) { session_.close(); };
  for (int i = 0; i < 7; ++i) {
    session_.request(link("/h" + std::to_string(i) + ".htm"), &r, i);
  }
  ASSERT_TRUE(pump([&] { return origin_.connectionCount() == 5; }));
  session_.abort(USession::kAbortUser);
  ASSERT_TRUE(pump([&] { return !r.told.empty(); }));
  settle();
  EXPECT_EQ(r.told, (Told{{0, UAgent::kAborted}}));
  EXPECT_FALSE(session_.isOpen());
  EXPECT_EQ(manager_.agentCount(UAgent::kRunning), 0);
  EXPECT_EQ(manager_.agentCount(UAgent::kWaiting), 0);
  for (int i = 0; i < 7; ++i) {
    origin_.release();
  }
}

// The manager's owner closes the session while an agent changes state.
TEST_F(USessionTest, CloseInsideAStateChange) {
  struct Owner : UListener {
    void notify(int, int) override {
      // The isOpen check keeps a later notification from closing the session a second time.
      if (armed && session->isOpen()) {
        session->close();
      }
    }

    USession* session = nullptr;
    bool armed = false;
  } owner;

  owner.session = &session_;
  manager_.setOwner(&owner, 0);
  origin_.setDefault(page());
  ResultRecorder r;
  session_.request(link("/x.htm"), &r, 1);
  // Armed only after the first request, so the close falls inside the second call to request, with
  // one agent already filed.
  owner.armed = true;
  session_.request(link("/y.htm"), &r, 2);
  settle();
  EXPECT_FALSE(session_.isOpen());
  EXPECT_TRUE(r.told.empty());
  EXPECT_EQ(manager_.agentCount(UAgent::kRunning), 0);
  EXPECT_EQ(manager_.agentCount(UAgent::kWaiting), 0);
  // The owner is a local object and the manager outlives it, so the manager must let go of it
  // before the test ends.
  manager_.setOwner(nullptr, 0);
}

// A request made while the agent's state changes to failed joins it and is told "failed",
// not the result the agent had before.
TEST_F(USessionTest, RequestJoiningDuringTheFinalStateChangeIsToldTheResult) {
  struct Owner : UListener {
    void notify(int, int) override {
      if (!asked && manager->agentCount(UAgent::kFailed) > 0) {
        // Set before the request, since the request could bring another notification and would
        // otherwise be made again.
        asked = true;
        session->request(ULink(ULink::kLink, url), &late, 9);
      }
    }

    UCacheMgr* manager = nullptr;
    USession* session = nullptr;
    XURL url;
    ResultRecorder late;
    bool asked = false;
  } owner;

  owner.manager = &manager_;
  owner.session = &session_;
  owner.url = link("/gone.htm").url;
  manager_.setOwner(&owner, 0);
  origin_.setDefault(HttpOrigin::Script::reply(404, "Not Found", "gone"));
  ResultRecorder r;
  session_.request(link("/gone.htm"), &r, 1);
  ASSERT_TRUE(pump([&] { return !r.told.empty(); }));
  manager_.setOwner(nullptr, 0);
  EXPECT_EQ(owner.late.told, (Told{{9, UAgent::kFailedResult}}));
  EXPECT_EQ(r.told, (Told{{1, UAgent::kFailedResult}}));
  // The failing page is asked for three times in all; the joining request adds no fetch of its
  // own.
  EXPECT_EQ(origin_.requestCount(), 3u);
}

// The scheduler starts a session's waiting agents in the order of its table (bucket, then
// filing), and an agent waiting again for a retry comes before those filed after it. With
// one run slot free the fetches go one by one, so the origin sees that order.
TEST_F(USessionTest, WaitingAgentsStartInTableOrderRetriesFirst) {
  constexpr int kHeld = 5;
  constexpr int kPages = 40;
  for (int i = 0; i < kHeld; ++i) {
    // Raises the running count without a real agent behind it, so all five slots look taken and
    // the pages must wait.
    manager_.moveAgent(UCacheMgr::kCreated, UCacheMgr::kRunning);  // slots taken elsewhere
  }
  origin_.setDefault(HttpOrigin::Script::reply(500, "Busy", "busy"));
  // Filled with the same keys in the same order as the session's requests, so walking it gives the
  // expected start order. The key leaves out the fragment.
  OrderedHashDict<RWCString, std::string> table;
  ResultRecorder r;
  for (int i = 0; i < kPages; ++i) {
    const std::string path = "/p" + std::to_string(i) + ".htm";
    table.insertKeyAndValue(link(path).url.text(XURL::kFormNoFragment), path);
    session_.request(link(path), &r, i);
  }
  EXPECT_EQ(manager_.agentCount(UCacheMgr::kWaiting), kPages);
  // Only one slot is freed, so a fetch must end before the next starts and the origin's list shows
  // the true order.
  manager_.moveAgent(UCacheMgr::kRunning, UCacheMgr::kFetched);  // one slot free
  ASSERT_TRUE(test::pumpFor([&] { return r.told.size() == kPages; }, std::chrono::seconds(60)));
  std::vector<std::string> expected;
  for (const auto& e : table) {
    // Every page fails, so each path appears once for the first try and once per retry, all in a
    // row before the next path.
    expected.insert(expected.end(), UAgent::kRetries + 1, e.value);
  }
  std::vector<std::string> asked;
  for (const HttpOrigin::Request& q : origin_.requests()) {
    asked.push_back(q.target);
  }
  EXPECT_EQ(asked, expected);
  // Gives back the four slots still held; the fifth was freed above.
  for (int i = 1; i < kHeld; ++i) {
    manager_.moveAgent(UCacheMgr::kRunning, UCacheMgr::kFetched);
  }
}

}  // namespace
}  // namespace corvia
