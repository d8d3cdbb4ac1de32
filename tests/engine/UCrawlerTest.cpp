#include "engine/UCrawler.h"

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UDigAgent.h"
#include "engine/UDigSpec.h"
#include "engine/UImageMapGenerator.h"
#include "engine/ULinkAttrTable.h"
#include "engine/USession.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/HttpOrigin.h"

namespace corvia {
namespace {

using test::HttpOrigin;
using test::makeUrl;
using test::pump;
using test::readFile;

constexpr const char* kSponsor = "http://127.0.0.1/package.htm";
constexpr int kDigCookie = 7000;

HttpOrigin::Script html(const std::string& body, const char* type = "text/html") {
  return HttpOrigin::Script::reply(200, "OK", body, {{"Content-Type", type}});
}

HttpOrigin::Script redirect(const std::string& location) {
  return HttpOrigin::Script::reply(302, "Found", "", {{"Location", location}});
}

// A dig over a session on the fixture's cache manager, its owner, and an origin that
// answers by path from `site_` (404 for anything else).
class UCrawlerTest : public test::DeliveryFixture {
 protected:
  UCrawlerTest() {
    table_.add("base:href", ULink::kSpecial);
    table_.add("applet:code", ULink::kSpecial);
    table_.add("param:value", ULink::kSpecial);
    table_.add("meta:content", ULink::kSpecial);
    origin_.setRouter([this](const HttpOrigin::Request& r) { return route(r); });
  }

  ~UCrawlerTest() override {
    dig_.reset();
    session_.close();
  }

  HttpOrigin::Script route(const HttpOrigin::Request& request) {
    std::string path = request.target;
    if (path.rfind("http://", 0) == 0) {
      path = path.substr(path.find('/', 7));
    }
    if (path.rfind("/site/b/map.cgi?", 0) == 0) {
      // The server-side map sends one point to a page of its own and has nothing elsewhere.
      return path == "/site/b/map.cgi?1,1" ? redirect("region.htm")
                                           : HttpOrigin::Script::reply(204, "No Content");
    }
    if (path.rfind("/loop?", 0) == 0) {
      return redirect("/loop?" + std::to_string(std::stoi(path.substr(6)) + 1));
    }
    std::lock_guard<std::mutex> lock(siteMutex_);
    auto it = site_.find(path);
    if (it == site_.end()) {
      return HttpOrigin::Script::reply(404, "Not Found", "gone");
    }
    return it->second;
  }

  void serve(const std::string& path, HttpOrigin::Script script) {
    std::lock_guard<std::mutex> lock(siteMutex_);
    site_[path] = std::move(script);
  }

  std::string url(const std::string& path) const { return origin_.url(path); }

  // Opens the session and runs a dig of `rules_` until its owner is told.
  void crawl(int32_t refreshMode = USession::kNeverFresh) {
    if (session_.isOpen()) {
      session_.close();
    }
    session_.configure(kSponsor, refreshMode, nullptr);
    session_.open(&manager_, 0, 0, 0);
    told_.told.clear();
    dig_ = std::make_unique<UDigAgent>();
    dig_->configure(&session_, &rules_, &table_, nullptr);
    dig_->start(&told_, kDigCookie);
    ASSERT_TRUE(pump([this] { return !told_.told.empty(); }));
    EXPECT_TRUE(dig_->isDone());
    for (const auto& crawler : dig_->crawlers()) {
      EXPECT_TRUE(crawler->isDone()) << crawler->url().text().str();
    }
    // Nothing is told twice, and nothing is left running.
    test::settle();
    EXPECT_EQ(told_.told.size(), 1U);
    EXPECT_EQ(manager_.agentCount(UCacheMgr::kWaiting), 0);
    EXPECT_EQ(manager_.agentCount(UCacheMgr::kRunning), 0);
  }

  // "path kind depth" of every crawler the dig made, with the origin's host and port cut.
  std::multiset<std::string> crawled() const {
    std::multiset<std::string> out;
    for (const auto& crawler : dig_->crawlers()) {
      std::string u = crawler->url().text(XURL::kFormNoFragment).str();
      const std::string own = url("/");
      if (u.rfind(own, 0) == 0) {
        u = u.substr(own.size());
      }
      out.insert(u + " " + std::to_string(crawler->linkKind()) + " " +
                 std::to_string(crawler->depth()));
    }
    return out;
  }

  UCacheEntry entry(const std::string& path) {
    UCacheEntry e;
    EXPECT_TRUE(manager_.getCache(kSponsor, true)->find(makeUrl(url(path)), e)) << path;
    return e;
  }

  std::mutex siteMutex_;
  std::map<std::string, HttpOrigin::Script> site_;
  HttpOrigin origin_;
  ULinkAttrTable table_;
  UDigSpec rules_;
  USession session_;
  test::ResultRecorder told_;
  std::unique_ptr<UDigAgent> dig_;
};

// The sample site: every rule of link extraction once, with a redirect chain, a failing
// image, an unclosed title, a page served with a charset, links outside the boundary and
// to another host.
TEST_F(UCrawlerTest, ASiteIsCrawledToItsDigLevelWithinItsBoundary) {
  const std::string far = "http://localhost:" + std::to_string(origin_.port()) + "/far/adj.htm";
  serve("/site/index.htm",
        html("<html><head><title>Start page</title><base href=\"b/\"></head>\n"
             "<body background=\"bg.gif\">\n"
             "<a href=\"one.htm\">one</a>\n"
             "<a href=\"two.htm\">two, never closed\n"
             "<A HREF=\"three.htm#top\">three</a>\n"
             "<applet code=\"Clock\" codebase=\"applets\">"
             "<param name=\"files\" value=\"pic.gif|four.htm\"></applet>\n"
             "<a href=\"map.cgi\"><img src=\"map.gif\" ismap width=\"20\" height=\"10\"></a>\n"
             "<a href=\"map2.cgi\"><img src=\"map2.gif\" ismap usemap=\"maps.htm#m\"></a>\n"
             "<img src=\"missing.gif\">\n"
             "<a href=\"redirect1.htm\">moved</a>\n"
             "<a href=\"" +
                 far +
                 "\">elsewhere</a>\n"
                 "<a href=\"../../outside.htm\">outside</a>\n"
                 "<a href=\"dangling.htm\">open at the end\n"
                 "</body></html>\n",
             "text/html; charset=utf-8"));
  serve("/site/b/bg.gif", html("GIF89a", "image/gif"));
  serve("/site/b/one.htm",
        html("<title>One " + std::string(2000, 'x') + "<a href=\"deep.htm\">deep</a>"));
  serve("/site/b/deep.htm", html("<img src=\"deep.gif\"><a href=\"deeper.htm\">deeper</a>"));
  serve("/site/b/deep.gif", html("GIF89a", "image/gif"));
  serve("/site/b/two.htm",
        html("<meta http-equiv=\"Refresh\" content=\"5; URL=next.htm\"><title>Two</title>"));
  serve("/site/b/next.htm", html("<title>Next</title>"));
  serve("/site/b/three.htm", html("<a href=\"../index.htm\">home</a>"));
  serve("/site/b/applets/Clock.class", html("cafebabe", "application/java"));
  serve("/site/b/applets/pic.gif", html("GIF89a", "image/gif"));
  serve("/site/b/applets/four.htm", html("<title>Four</title>"));
  serve("/site/b/region.htm", html("<title>Region</title>"));
  serve("/site/b/map.gif", html("GIF89a", "image/gif"));
  serve("/site/b/map2.gif", html("GIF89a", "image/gif"));
  serve("/site/b/maps.htm", html("<title>Maps</title>"));
  serve("/site/b/redirect1.htm", redirect(url("/site/b/redirect2.htm")));
  serve("/site/b/redirect2.htm", redirect(url("/site/b/final.htm")));
  serve("/site/b/final.htm", html("<title>Final</title><a href=\"/outside/x.htm\">x</a>"));
  serve("/far/adj.htm", html("<title>Adjunct</title><a href=\"/far/more.htm\">more</a>"));

  rules_.setHref(makeUrl(url("/site/index.htm")));
  rules_.setDigLevel(2);
  rules_.setBoundary(UDigSpec::kBoundaryDeepDirectory);

  const std::multiset<std::string> common = {
      "site/index.htm 1 2",         "site/b/bg.gif 3 0",           "site/b/one.htm 2 1",
      "site/b/deep.htm 2 0",        "site/b/deep.gif 3 0",         "site/b/two.htm 2 1",
      "site/b/next.htm 4 1",        "site/b/three.htm 2 1",        "site/b/applets/Clock.class 3 0",
      "site/b/applets/pic.gif 3 0", "site/b/applets/four.htm 2 1", "site/b/map.cgi 7 2",
      "site/b/region.htm 2 1",      "site/b/map2.gif 3 0",         "site/b/maps.htm 4 2",
      "site/b/missing.gif 3 0",     "site/b/redirect1.htm 2 1",    "site/b/redirect2.htm 4 1",
      "site/b/final.htm 4 1",
  };

  struct Case {
    bool adjuncts;
    std::multiset<std::string> extra;
  };

  const Case cases[] = {{false, {}}, {true, {"http://localhost:PORT/far/adj.htm 5 0"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adjuncts ? "adjuncts on" : "adjuncts off");
    const size_t before = origin_.requestCount();
    rules_.setAdjuncts(c.adjuncts);
    crawl();
    std::multiset<std::string> expected = common;
    for (std::string e : c.extra) {
      e.replace(e.find("PORT"), 4, std::to_string(origin_.port()));
      expected.insert(e);
    }
    EXPECT_EQ(crawled(), expected);

    std::set<std::string> fetched;
    size_t gets = 0;
    const std::vector<HttpOrigin::Request> all = origin_.requests();
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].method == "GET") {
        fetched.insert(all[i].target);
        ++gets;
      }
    }
    std::set<std::string> expectedTargets;
    for (const std::string& e : expected) {
      std::string path = e.substr(0, e.find(' '));
      if (path.rfind("http://", 0) == 0) {
        path = path.substr(path.find('/', 7));
      } else {
        path = "/" + path;
      }
      expectedTargets.insert(path);
    }
    // The map is asked for point by point over its image, which the map's crawler fetched
    // first (the page's own link to the image then joins that fetch).
    expectedTargets.erase("/site/b/map.cgi");
    expectedTargets.insert("/site/b/map.gif");
    for (const auto& [x, y] : UImageMapGenerator::gridPoints(20, 10)) {
      expectedTargets.insert("/site/b/map.cgi?" + std::to_string(x) + "," + std::to_string(y));
    }
    EXPECT_EQ(fetched, expectedTargets) << "nothing outside";
    EXPECT_EQ(gets, expectedTargets.size() + UAgent::kRetries)
        << "each once, but the failing image is tried again";
    EXPECT_EQ(told_.told, (std::vector<std::pair<int, int>>{{kDigCookie, 0}}));
    EXPECT_EQ(dig_->failureText(), "") << "a failing image is not named";
  }

  // Titles and crawl depths are written into the entries.
  UCacheEntry index = entry("/site/index.htm");
  EXPECT_EQ(index.title, "Start page");
  EXPECT_EQ(index.linkDepth, 0);
  EXPECT_TRUE(index.parentUrl.isEmpty());
  UCacheEntry one = entry("/site/b/one.htm");
  EXPECT_EQ(one.title.str(), "One " + std::string(ULinkParser::kMaxTitle - 4, 'x'));
  EXPECT_EQ(one.linkDepth, 1);
  EXPECT_EQ(one.parentUrl.text().str(), url("/site/index.htm"));
  UCacheEntry deep = entry("/site/b/deep.htm");
  EXPECT_EQ(deep.linkDepth, 2);
  EXPECT_EQ(deep.parentUrl.text().str(), url("/site/b/one.htm"));
  UCacheEntry final = entry("/site/b/final.htm");
  EXPECT_EQ(final.title, "Final");
  EXPECT_EQ(final.linkDepth, 1) << "redirects in between do not count";
  EXPECT_EQ(final.parentUrl.text().str(), url("/site/index.htm"));
  EXPECT_EQ(entry("/site/b/next.htm").linkDepth, 2);
  EXPECT_EQ(entry("/site/b/map.gif").linkDepth, -1) << "only pages get a depth";
  EXPECT_EQ(entry("/site/b/map.cgi").kind, UCacheEntry::Kind::kImageMap);
  EXPECT_EQ(entry("/site/b/region.htm").parentUrl.text().str(), url("/site/index.htm"))
      << "a map is no page of its own";

  // Again from the cache, with the crawl log on: every fresh item is answered during the
  // request itself, so the order of the log is the order of the page's links.
  std::ofstream(root() + "/crawl.log").flush();
  const size_t before = origin_.requestCount();
  rules_.setAdjuncts(false);
  crawl(USession::kAnyCopyFresh);
  dig_.reset();
  EXPECT_EQ(origin_.requestCount(), before + 1 + UAgent::kRetries)
      << "only the failed image is asked again";
  const std::string o = url("/");
  EXPECT_EQ(readFile(root() + "/crawl.log"),
            "--- Begin Crawling\n\n"
            "<<< Crawling " +
                o +
                "site/index.htm\n"
                "<<< Crawling " +
                o +
                "site/b/one.htm\n"
                "<<< Crawling " +
                o +
                "site/b/deep.htm\n"
                " " +
                o +
                "site/b/deeper.htm\n"
                "<<< Crawling " +
                o +
                "site/b/two.htm\n"
                "<<< Crawling " +
                o +
                "site/b/next.htm\n"
                "<<< Crawling " +
                o +
                "site/b/three.htm\n"
                " " +
                o +
                "site/index.htm\n"
                "<<< Crawling " +
                o +
                "site/b/applets/four.htm\n"
                "<<< Crawling " +
                o +
                "site/b/region.htm\n"
                "<<< Crawling " +
                o +
                "site/b/maps.htm\n"
                "<<< Crawling " +
                o +
                "site/b/final.htm\n"
                " " +
                o +
                "outside/x.htm\n"
                " " +
                far +
                "\n"
                " " +
                o +
                "outside.htm\n"
                "--- End Crawling\n\n");
}

// A page fresh in the cache completes its crawler during start; the dig still ends only
// once the start page's children have finished, and the owner is told once.
TEST_F(UCrawlerTest, AFreshStartPageEndsTheDigOnlyAfterItsChildren) {
  serve("/s/index.htm", html("<a href=\"a.htm\">a</a><img src=\"i.gif\">"));
  serve("/s/a.htm", html("<title>A</title>"));
  serve("/s/i.gif", html("GIF89a", "image/gif"));
  rules_.setHref(makeUrl(url("/s/index.htm")));
  rules_.setDigLevel(1);
  crawl();
  ASSERT_EQ(dig_->crawlerCount(), 3U);

  // Only the start page stays fresh: its children are fetched again.
  manager_.getCache(kSponsor, true)->remove(makeUrl(url("/s/a.htm")));
  manager_.getCache(kSponsor, true)->remove(makeUrl(url("/s/i.gif")));
  session_.close();
  session_.configure(kSponsor, USession::kAnyCopyFresh, nullptr);
  session_.open(&manager_, 0, 0, 0);
  told_.told.clear();
  dig_ = std::make_unique<UDigAgent>();
  dig_->configure(&session_, &rules_, &table_, nullptr);
  dig_->start(&told_, kDigCookie);
  EXPECT_TRUE(told_.told.empty()) << "the children are still being fetched";
  EXPECT_TRUE(dig_->crawlers()[0]->work() > 0);
  ASSERT_TRUE(pump([this] { return !told_.told.empty(); }));
  EXPECT_EQ(told_.told, (std::vector<std::pair<int, int>>{{kDigCookie, 0}}));

  // With everything fresh, the whole dig ends inside start.
  told_.told.clear();
  dig_ = std::make_unique<UDigAgent>();
  dig_->configure(&session_, &rules_, &table_, nullptr);
  dig_->start(&told_, kDigCookie);
  EXPECT_EQ(told_.told, (std::vector<std::pair<int, int>>{{kDigCookie, 0}}));
}

// The owner may delete the dig inside its notification: from the network, where two
// crawlers of the dig wait for one fetch (a link and a sibling of the same page), and from
// the cache, where the whole dig ends inside start (AddressSanitizer).
TEST_F(UCrawlerTest, TheOwnerMayDeleteTheDigInItsNotification) {
  serve("/d/index.htm", html("<a href=\"x.htm\">x</a><img src=\"i.gif\" usemap=\"x.htm\">"));
  serve("/d/x.htm", html("<title>X</title><img src=\"i.gif\">"));
  serve("/d/i.gif", html("GIF89a", "image/gif"));
  rules_.setHref(makeUrl(url("/d/index.htm")));
  rules_.setDigLevel(1);
  for (int32_t mode : {USession::kNeverFresh, USession::kAnyCopyFresh}) {
    SCOPED_TRACE(mode);
    session_.close();
    session_.configure(kSponsor, mode, nullptr);
    session_.open(&manager_, 0, 0, 0);
    size_t crawlers = 0;
    told_.told.clear();
    told_.action = [&](int, int) {
      crawlers = dig_->crawlerCount();
      dig_.reset();
    };
    dig_ = std::make_unique<UDigAgent>();
    dig_->configure(&session_, &rules_, &table_, nullptr);
    dig_->start(&told_, kDigCookie);
    ASSERT_TRUE(pump([this] { return !told_.told.empty(); }));
    test::settle();
    EXPECT_EQ(told_.told.size(), 1U);
    EXPECT_EQ(dig_, nullptr);
    EXPECT_EQ(crawlers, 4U) << "index, x.htm twice (depth 0 and 1), i.gif";
    told_.action = nullptr;
  }
}

TEST_F(UCrawlerTest, FailedPagesAreNamedInOrderAndImagesAreNot) {
  serve("/f/index.htm",
        html("<a href=\"gone1.htm\">1</a><img src=\"gone.gif\"><a href=\"gone2.htm\">2</a>"));
  rules_.setHref(makeUrl(url("/f/index.htm")));
  rules_.setDigLevel(1);
  crawl();
  // The pages fail one after the other only in the order the agents finish; both are named.
  const std::string text = dig_->failureText().str();
  const std::string one = "Failed to cache " + url("/f/gone1.htm") + ". ";
  const std::string two = "Failed to cache " + url("/f/gone2.htm") + ". ";
  EXPECT_TRUE(text == one + two || text == two + one) << text;
  EXPECT_EQ(dig_->firstFailure(), UAgent::kFailedResult);
}

// A redirect that always names a new URL is followed ten times and then given up.
TEST_F(UCrawlerTest, RedirectChainsStopAtTheHopLimit) {
  serve("/r/index.htm", html("<a href=\"/loop?0\">loop</a>"));
  rules_.setHref(makeUrl(url("/r/index.htm")));
  rules_.setDigLevel(1);
  rules_.setBoundary(UDigSpec::kBoundaryNone);
  crawl();
  size_t loops = 0;
  for (const HttpOrigin::Request& r : origin_.requests()) {
    loops += r.method == "GET" && r.target.rfind("/loop?", 0) == 0 ? 1U : 0U;
  }
  EXPECT_EQ(loops, static_cast<size_t>(ULink::kMaxHops) + 1);
}

// The session closed while agents run and crawlers wait: no counts are left, and deleting
// the dig frees every crawler (AddressSanitizer).
TEST_F(UCrawlerTest, ClosingTheSessionInTheMiddleLeavesNoCountsAndFreesTheCrawlers) {
  std::string links;
  for (int i = 0; i < 9; ++i) {
    links += "<a href=\"p" + std::to_string(i) + ".htm\">p</a>";
    serve("/h/p" + std::to_string(i) + ".htm", HttpOrigin::Script().hold().send("x"));
  }
  serve("/h/index.htm", html(links));
  rules_.setHref(makeUrl(url("/h/index.htm")));
  rules_.setDigLevel(1);
  session_.configure(kSponsor, USession::kNeverFresh, nullptr);
  session_.open(&manager_, 0, 0, 0);
  dig_ = std::make_unique<UDigAgent>();
  dig_->configure(&session_, &rules_, &table_, nullptr);
  dig_->start(&told_, kDigCookie);
  ASSERT_TRUE(pump([this] { return origin_.requestCount() >= 6; }));
  EXPECT_EQ(manager_.agentCount(UCacheMgr::kRunning), 5);
  EXPECT_EQ(manager_.agentCount(UCacheMgr::kWaiting), 4);
  session_.close();
  EXPECT_EQ(manager_.agentCount(UCacheMgr::kRunning), 0);
  EXPECT_EQ(manager_.agentCount(UCacheMgr::kWaiting), 0);
  EXPECT_TRUE(told_.told.empty());
  EXPECT_EQ(dig_->crawlerCount(), 10U);
  dig_.reset();
  for (int i = 0; i < 9; ++i) {
    origin_.release();
  }
}

}  // namespace
}  // namespace corvia
