#include "engine/UImageMapGenerator.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classlib/RWFile.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UImageMapFile.h"
#include "engine/USession.h"
#include "foundation/XFileStream.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/ImageMapFile.h"
#include "tests/support/MapServer.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

using Points = std::vector<std::pair<int32_t, int32_t>>;
using Told = std::vector<std::pair<int, int>>;

TEST(UImageMapGeneratorTest, GridOverTheImage) {
  struct Case {
    int32_t width, height;
    size_t count;
    Points first;  // the points at the start of the list
  };

  const std::vector<Case> cases = {
      {100, 50, 14, {{1, 6}, {33, 6}, {65, 6}, {97, 6}, {16, 18}, {48, 18}, {80, 18}, {1, 30}}},
      {3, 3, 2, {{1, 1}, {2, 1}}},
      {60, 60, 8, {{1, 8}, {33, 8}, {16, 24}, {48, 24}, {1, 40}, {33, 40}, {16, 56}, {48, 56}}},
      {59, 59, 18, {{1, 7}, {15, 7}, {29, 7}, {43, 7}, {57, 7}, {7, 21}, {21, 21}}},
      {1, 1, 0, {}},
      {4, 200, 42, {{1, 8}, {2, 8}, {3, 8}, {0, 24}, {1, 24}, {2, 24}, {3, 24}, {1, 40}}},
      {0, 50, 0, {}},
      {50, -1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Points points = UImageMapGenerator::gridPoints(c.width, c.height);
    EXPECT_EQ(points.size(), c.count);
    ASSERT_GE(points.size(), c.first.size());
    EXPECT_EQ(Points(points.begin(), points.begin() + static_cast<long>(c.first.size())), c.first);
    for (const auto& [x, y] : points) {
      EXPECT_TRUE(x >= 0 && x < c.width && y >= 0 && y < c.height);
    }
  }
  // The whole of the 100 x 50 grid, row by row.
  EXPECT_EQ(UImageMapGenerator::gridPoints(100, 50), (Points{{1, 6},
                                                             {33, 6},
                                                             {65, 6},
                                                             {97, 6},
                                                             {16, 18},
                                                             {48, 18},
                                                             {80, 18},
                                                             {1, 30},
                                                             {33, 30},
                                                             {65, 30},
                                                             {97, 30},
                                                             {16, 42},
                                                             {48, 42},
                                                             {80, 42}}));
}

TEST(UImageMapGeneratorTest, ProbeUrlReplacesQueryAndFragment) {
  EXPECT_EQ(
      UImageMapGenerator::probeUrl(test::makeUrl("http://maps.example/cgi/nav?old=1#top"), 16, 6),
      "http://maps.example/cgi/nav?16,6");
  EXPECT_EQ(UImageMapGenerator::probeUrl(test::makeUrl("http://maps.example/nav.map"), 1, 130),
            "http://maps.example/nav.map?1,130");
}

TEST(UImageMapGeneratorTest, StoredPairsReadBackAsPoints) {
  test::TempDir tmp;
  UCache cache;
  XPath dir;
  dir.set(tmp.path() + "/abc", true);
  cache.setDirectory(dir);
  cache.setName("abc");
  const auto store = [&](const char* url, UCacheEntry::Kind kind, const std::string& bytes) {
    RWCString key;
    {
      std::unique_ptr<XFileStream> out = cache.createDataFile(key);
      ASSERT_NE(out, nullptr);
      out->write(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    UCacheEntry e;
    e.url = test::makeUrl(url);
    e.kind = kind;
    cache.store(key, e);
  };
  // Two points, one "no content", a pair whose probe is no point, and a pair cut short.
  const std::string cut =
      test::imageMapFile({{"http://maps.example/nav?65,6", "http://maps.example/c.html"}});
  store("http://maps.example/nav", UCacheEntry::Kind::kImageMap,
        test::imageMapFile({{"http://maps.example/nav?16,6", "http://maps.example/a.html"},
                            {"http://maps.example/nav?1,18", ""},
                            {"http://maps.example/nav?top", "http://maps.example/t.html"},
                            {"http://maps.example/nav?33,6", "http://maps.example/b.html"}}) +
            cut.substr(0, cut.size() - 5));
  store("http://maps.example/page.htm", UCacheEntry::Kind::kDocument,
        test::imageMapFile({{"x", "y"}}));

  std::vector<std::string> points;
  const auto sink = [&](int32_t x, int32_t y, const XURL& target) {
    points.push_back(std::to_string(x) + "," + std::to_string(y) + " " +
                     target.text(XURL::kFormText).str());
  };
  EXPECT_TRUE(cache.loadImageMap(test::makeUrl("http://maps.example/nav"), sink));
  EXPECT_EQ(points, (std::vector<std::string>{"16,6 http://maps.example/a.html", "1,18 ",
                                              "33,6 http://maps.example/b.html"}));

  points.clear();
  EXPECT_FALSE(cache.loadImageMap(test::makeUrl("http://maps.example/page.htm"), sink));
  EXPECT_FALSE(cache.loadImageMap(test::makeUrl("http://maps.example/other"), sink));
  cache.deleteDataFile(cache.dataFileName(test::makeUrl("http://maps.example/nav")));
  EXPECT_FALSE(cache.loadImageMap(test::makeUrl("http://maps.example/nav"), sink));
  EXPECT_TRUE(points.empty());
}

TEST(UImageMapGeneratorTest, PairsFileLayout) {
  std::string bytes;
  UImageMapFile::appendPair(bytes, "http://m/x?1,2", "http://m/a");
  UImageMapFile::appendPair(bytes, "http://m/x?3,4", "");
  EXPECT_EQ(bytes, std::string("\x0e\x00\x00\x00http://m/x?1,2\x0a\x00\x00\x00http://m/a"
                               "\x0e\x00\x00\x00http://m/x?3,4\x00\x00\x00\x00",
                               54));
}

constexpr const char* kSponsor = "http://maps.example/pkg.htm";

// A map server, the session's cache with the map's image in it, and the jobs' listener.
class UImageMapJobTest : public test::DeliveryFixture {
 protected:
  UImageMapJobTest() {
    server_.setMap("/nav");
    options_.userAgent = "Prober/1.0";
    cache_ = manager_.getCache(kSponsor, true);
  }

  ~UImageMapJobTest() override { EXPECT_EQ(UImageMapGenerator::probesInFlight(), 0); }

  XURL url(const std::string& path) const { return test::makeUrl(server_.url(path)); }

  // Stores `bytes` as the cached answer for `path` with the Content-Type `type`.
  void putImage(const std::string& path, const std::string& type, const std::string& bytes) {
    RWCString key;
    {
      std::unique_ptr<XFileStream> out = cache_->createDataFile(key);
      ASSERT_NE(out, nullptr);
      out->write(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    UCacheEntry e;
    e.url = url(path);
    e.fetchTime = XTime::now();
    e.headers = RWCString("Content-Type: " + type + "\r\n\r\n");
    e.size = static_cast<uint32_t>(bytes.size());
    cache_->store(key, e);
  }

  UImageMapInfo info(const std::string& map, int32_t width, int32_t height) const {
    return UImageMapInfo(url(map), url("/nav.gif"), width, height);
  }

  // The pairs of the map stored for `map`, each "probe target"; empty when none is stored.
  std::multiset<std::string> storedPairs(const std::string& map) {
    UCacheEntry e;
    std::multiset<std::string> pairs;
    if (!cache_->find(url(map), e)) {
      return pairs;
    }
    EXPECT_EQ(e.kind, UCacheEntry::Kind::kImageMap);
    EXPECT_EQ(e.size, 0U);
    RWFile file(cache_->directory() + cache_->dataFileName(url(map)).str(), "rb");
    RWCString probe;
    RWCString target;
    size_t bytes = 0;
    while (UImageMapFile::readPair(file, probe, target)) {
      std::string pair;
      UImageMapFile::appendPair(pair, probe, target);
      bytes += pair.size();
      pairs.insert(probe.str() + " " + target.str());
    }
    EXPECT_EQ(static_cast<int64_t>(bytes), file.size()) << "the file is whole pairs only";
    return pairs;
  }

  // The data files in the cache directory.
  size_t dataFiles() const {
    size_t n = 0;
    for (const auto& f : std::filesystem::directory_iterator(cache_->directory())) {
      if (f.path().extension() == ".MUD") {
        ++n;
      }
    }
    return n;
  }

  test::MapServer server_;
  UFetchRequest options_;
  UCache* cache_ = nullptr;
  test::ResultRecorder told_;
};

// Regions as a server might have them: a relative and an absolute redirect, a corner that
// answers 204, one that answers 200 (aborted: no pair) and one redirect without a Location
// (a point with no region). Each grid point's pair follows from the region that holds it.
TEST_F(UImageMapJobTest, EveryAnsweredPointIsStoredWithItsTarget) {
  server_.addRegion({0, 0, 20, 20, 204, ""});
  server_.addRegion({80, 0, 100, 20, 200, ""});
  server_.addRegion({80, 30, 100, 50, 302, ""});
  server_.addRegion({0, 0, 50, 50, 302, "/a.html"});
  server_.addRegion({50, 0, 100, 50, 302, "http://elsewhere.example/b.html"});
  putImage("/nav.gif", "image/gif", test::MapServer::gif(100, 50));

  std::multiset<std::string> expected;
  for (const auto& [x, y] : UImageMapGenerator::gridPoints(100, 50)) {
    const auto [status, location] = server_.answerFor(x, y);
    const std::string probe = server_.url("/nav?" + std::to_string(x) + "," + std::to_string(y));
    if (status == 302) {
      expected.insert(probe + " " + (location == "/a.html" ? server_.url("/a.html") : location));
    } else if (status == 204) {
      expected.insert(probe + " ");
    }
  }
  ASSERT_EQ(expected.size(), 12U) << "two points answer 200";

  // The page's size is used as given; the map URL's own query is replaced by the point.
  auto job =
      std::make_unique<UImageMapGenerator>(*cache_, options_, info("/nav?from=page", 100, 50));
  told_.action = [&job](int, int) { job.reset(); };  // the listener deletes the job
  ASSERT_TRUE(job->generate(&told_, UImageMapGenerator::kEventMapMade));
  EXPECT_TRUE(told_.told.empty()) << "nothing is told before the first answer";
  ASSERT_TRUE(test::pump([&] { return !told_.told.empty(); }, 3000));
  test::settle();
  EXPECT_EQ(told_.told, (Told{{UImageMapGenerator::kEventMapMade, 0}}));
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(server_.probesReceived(), 14U);
  EXPECT_EQ(server_.origin().requests()[0].header("User-Agent"), "Prober/1.0");

  EXPECT_EQ(storedPairs("/nav?from=page"), expected);
  std::vector<std::string> points;
  EXPECT_TRUE(cache_->loadImageMap(url("/nav?from=page"), [&](int32_t x, int32_t y, const XURL&) {
    points.push_back(std::to_string(x) + "," + std::to_string(y));
  }));
  EXPECT_EQ(points.size(), 12U);
}

// Where the page gives no size, it is read from the cached image; a map is made only from a
// GIF or JPEG whose size reads and is at most 4096 each way. Otherwise nothing is asked,
// nothing stored and no data file left.
TEST_F(UImageMapJobTest, TheSizeComesFromThePageOrTheCachedImage) {
  const std::string jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x04\x00\x08", 11);

  struct Case {
    const char* name;
    std::string type;  // empty: the image is not cached
    std::string bytes;
    int32_t width, height;  // given by the page
    size_t probes;          // 0: no map
  };

  const Case cases[] = {
      {"GIF read, parameters after the media type", "image/GIF; x=y", test::MapServer::gif(8, 4), 0,
       0, 8},
      {"JPEG read", "image/jpeg", jpeg, 0, 0, 8},
      {"page size wins over the image", "image/gif", test::MapServer::gif(100, 50), 3, 3, 2},
      {"one side given: both read", "image/gif", test::MapServer::gif(8, 4), 3, 0, 8},
      {"largest image read", "image/gif", test::MapServer::gif(4096, 2), 0, 0, 128},
      {"image too wide", "image/gif", test::MapServer::gif(4097, 2), 0, 0, 0},
      {"image too high", "image/gif", test::MapServer::gif(2, 4097), 0, 0, 0},
      {"image not cached", "", "", 8, 4, 0},
      {"no GIF or JPEG", "image/png", "\x89PNG\r\n\x1a\n", 0, 0, 0},
      {"GIF cut short", "image/gif", "GIF89a\x08", 0, 0, 0},
      {"JPEG without a frame", "image/jpeg", std::string("\xFF\xD8\xFF\xE0\x00\x02", 6), 0, 0, 0},
      {"zero-sized GIF", "image/gif", test::MapServer::gif(0, 4), 0, 0, 0},
      {"no points on the grid", "image/gif", "", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache_->remove(url("/nav.gif"));
    cache_->remove(url("/nav"));
    if (!c.type.empty()) {
      putImage("/nav.gif", c.type, c.bytes);
    }
    const size_t filesBefore = dataFiles();
    const size_t probesBefore = server_.probesReceived();
    told_.told.clear();
    auto job =
        std::make_unique<UImageMapGenerator>(*cache_, options_, info("/nav", c.width, c.height));
    const bool started = job->generate(&told_, UImageMapGenerator::kEventMapMade);
    EXPECT_EQ(started, c.probes != 0);
    if (started) {
      ASSERT_TRUE(test::pump([&] { return !told_.told.empty(); }, 3000));
      EXPECT_EQ(storedPairs("/nav").size(), c.probes);
      EXPECT_EQ(dataFiles(), filesBefore + 1);
    } else {
      job.reset();
      EXPECT_FALSE(cache_->contains(url("/nav")));
      EXPECT_EQ(dataFiles(), filesBefore);
    }
    EXPECT_EQ(server_.probesReceived() - probesBefore, c.probes);
  }
}

// Two maps at once: the first starts as many probes as the program allows, the second only
// its first; after every answer each job starts one more and then more while fewer than
// five are in flight, so never more than six wait at the server.
TEST_F(UImageMapJobTest, TwoMapsKeepAtMostFiveProbesInFlightBesidesEachFirst) {
  putImage("/nav.gif", "image/gif", test::MapServer::gif(8, 4));
  server_.setMap("/nav");
  server_.holdProbes(true);
  test::ResultRecorder toldB;
  UImageMapGenerator a(*cache_, options_, info("/nav", 0, 0));
  UImageMapGenerator b(*cache_, options_, info("/nav", 8, 4));
  ASSERT_TRUE(a.generate(&told_, 1));
  EXPECT_EQ(UImageMapGenerator::probesInFlight(), 5);
  ASSERT_TRUE(b.generate(&toldB, 2));
  EXPECT_EQ(UImageMapGenerator::probesInFlight(), 6);

  const size_t total = 8 + 8;
  size_t released = 0;
  int32_t peak = 0;
  // Stable once every probe started has reached the server and the released answers came.
  const auto stable = [&] {
    return server_.probesReceived() - released ==
           static_cast<size_t>(UImageMapGenerator::probesInFlight());
  };
  while (released < total) {
    ASSERT_TRUE(test::pump(stable, 3000)) << released;
    test::settle(2);
    ASSERT_TRUE(stable());
    peak = std::max(peak, UImageMapGenerator::probesInFlight());
    EXPECT_LE(UImageMapGenerator::probesInFlight(), 6) << released;
    server_.release();
    ++released;
  }
  ASSERT_TRUE(test::pump([&] { return !told_.told.empty() && !toldB.told.empty(); }, 3000));
  EXPECT_EQ(peak, 6);
  EXPECT_EQ(UImageMapGenerator::probesInFlight(), 0);
  EXPECT_EQ(server_.probesReceived(), total);
  EXPECT_EQ(told_.told, (Told{{1, 0}}));
  EXPECT_EQ(toldB.told, (Told{{2, 0}}));
}

// A delivery that stops in the middle of two maps, by an abort (its agents end as aborted)
// or by closing the session (they end untold): every probe still in flight leaves the
// program-wide count, and neither map leaves an entry or a data file behind.
TEST_F(UImageMapJobTest, AStoppedDeliveryStoresNoPartialMapAndGivesBackItsProbes) {
  putImage("/nav.gif", "image/gif", test::MapServer::gif(8, 4));
  enableLog();

  struct Case {
    const char* name;
    bool close;
    Told told;
  };

  const Case cases[] = {{"aborted", false, {{1, UAgent::kAborted}, {2, UAgent::kAborted}}},
                        {"closed", true, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.holdProbes(true);
    const size_t before = server_.probesReceived();
    USession session;
    session.configure(kSponsor, USession::kNeverFresh, &options_);
    session.open(&manager_, 0, 0, 0);
    test::ResultRecorder r;
    session.request(ULink(info("/nav", 0, 0)), &r, 1);
    session.request(ULink(info("/nav?b", 0, 0)), &r, 2);  // the same probes
    EXPECT_EQ(UImageMapGenerator::probesInFlight(), 6);
    ASSERT_TRUE(test::pump([&] { return server_.probesReceived() == before + 6; }, 3000));
    // Two answers come, so that both maps have begun their files.
    server_.release();
    server_.release();
    ASSERT_TRUE(test::pump([&] { return server_.probesReceived() == before + 8; }, 3000));
    test::settle();
    EXPECT_EQ(UImageMapGenerator::probesInFlight(), 6);
    if (c.close) {
      session.close();
    } else {
      session.abort(USession::kAbortUser);
      ASSERT_TRUE(test::pump([&] { return r.told.size() == 2; }, 3000));
    }
    test::settle();
    std::sort(r.told.begin(), r.told.end());  // agents are aborted in their table's order
    EXPECT_EQ(r.told, c.told);
    EXPECT_EQ(UImageMapGenerator::probesInFlight(), 0);
    EXPECT_FALSE(cache_->contains(url("/nav")));
    EXPECT_FALSE(cache_->contains(url("/nav?b")));
    EXPECT_EQ(dataFiles(), 1U) << "only the image";
    server_.holdProbes(false);
    for (int i = 0; i < 6; ++i) {
      server_.release();  // the held answers go to connections that are gone
    }
    session.close();
  }
  const std::string log = logText();
  EXPECT_NE(log.find(server_.url("/nav") + "\taborted by user\n"), std::string::npos) << log;
  EXPECT_NE(log.find(server_.url("/nav") + "\tdeconstructed before resolution.\n"),
            std::string::npos)
      << log;
}

// An image-map link whose map cannot be made (its image is not cached, or it carries no
// image at all) is done at once: fetched, nothing asked, nothing stored.
TEST_F(UImageMapJobTest, AMapThatCannotBeMadeCompletesItsAgentAsFetched) {
  const ULink links[] = {ULink(info("/nav", 8, 4)), ULink(ULink::kImageMap, url("/nav"))};
  for (const ULink& link : links) {
    SCOPED_TRACE(link.imageMap != nullptr ? "image not cached" : "no image");
    USession session;
    session.configure(kSponsor, USession::kNeverFresh, &options_);
    session.open(&manager_, 0, 0, 0);
    test::ResultRecorder r;
    session.request(link, &r, 1);
    test::settle();
    EXPECT_EQ(r.told, (Told{{1, UAgent::kCached}}));
    EXPECT_EQ(session.findAgent(url("/nav"))->state(), UAgent::kFetched);
    EXPECT_FALSE(cache_->contains(url("/nav")));
    EXPECT_EQ(server_.probesReceived(), 0U);
    session.close();
  }
}

}  // namespace
}  // namespace corvia
