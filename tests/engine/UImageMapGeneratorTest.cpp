#include "engine/UImageMapGenerator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "foundation/XFileStream.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/ImageMapFile.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

using Points = std::vector<std::pair<int32_t, int32_t>>;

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

}  // namespace
}  // namespace corvia
