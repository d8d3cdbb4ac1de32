/*
 * Checks how a tree of UFetchNode objects delivers a parsed site specification and reports to its
 * parent. Each delivering test calls init and then start, runs the event loop, and reads the
 * outcome as an (id, result) pair from a ResultRecorder. The first three tests need no server and
 * pin down the timing of the report, deletion during it and the link exclusions. The later ones
 * deliver a small site from a local nginx through a USession and then look in the sponsor's cache.
 * Nodes are given raw pointers, so session, specification, table and filter have to outlive the
 * tree.
 */
#include "engine/UFetchNode.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/UAgent.h"
#include "engine/UCache.h"
#include "engine/UDigSpec.h"
#include "engine/ULinkAttrTable.h"
#include "engine/USession.h"
#include "engine/USiteSpec.h"
#include "foundation/XMemoryStream.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/NginxSite.h"

namespace corvia {

// GoogleTest calls this to show an RWCString in a failed assertion; the quotes make empty values
// and trailing blanks visible.
inline void PrintTo(const RWCString& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}

namespace {

namespace fs = std::filesystem;
using test::makeUrl;
using test::NginxServer;
using test::ResultRecorder;

// The session is configured with this string and cached() looks the cache up by it, so both have
// to use the same one.
constexpr const char* kSponsor = "http://127.0.0.1/package.htm";

// Reads a specification from its text.
std::unique_ptr<USiteSpec> siteOf(const std::string& text) {
  XMemoryStream in;
  in.write(text.data(), static_cast<int32_t>(text.size()));
  // Back to the start, so that parse reads the text just written.
  in.seek(0);
  auto site = std::make_unique<USiteSpec>();
  // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function with a
  // result. After a failed parse the site is still returned, and the test is marked as failed with
  // the text shown.
  EXPECT_TRUE(site->parse(in)) << text;
  return site;
}

// Accepts every section except those with the given name.
struct NameFilter : USectionFilter {
  explicit NameFilter(const char* refused) : refused_(refused) {}

  // Records the name before deciding, so refused sections appear in the list too, in the order in
  // which the nodes asked.
  bool accept(const USiteSpec& section) override {
    asked.push_back(section.name().str());
    return section.name() != refused_;
  }

  std::vector<std::string> asked;

 private:
  // The pointer is kept, not a copy of the text, so the name has to outlive the filter; the tests
  // pass string literals.
  const char* refused_;
};

class UFetchNodeTest : public test::DeliveryFixture {
 protected:
  // Every node of a test shares this table. As a member of the base fixture it is destroyed after
  // the derived fixture's root_.
  ULinkAttrTable table_;
  ResultRecorder parent_;
};

TEST_F(UFetchNodeTest, ASectionWithNothingToFetchReportsOnceOnTheNextTurn) {
  std::unique_ptr<USiteSpec> site = siteOf(
      "<cachesite name=Empty><cachesection name=Kept></cachesection>"
      "<cachesection name=Refused><cachesection name=Below></cachesection></cachesection>"
      "</cachesite>");
  NameFilter filter("Refused");
  USession session;
  UFetchNode root;
  root.init(&session, site.get(), &table_, &filter);
  root.start(&parent_, 3000);
  // Even with nothing to fetch, the finish waits for a turn of the loop, so a caller of start is
  // not called back before start has returned.
  EXPECT_TRUE(parent_.told.empty()) << "never during start";
  loop().runUntilIdle();
  ASSERT_EQ(parent_.told.size(), 1u);
  // The first number is the id given to start, handed back unchanged; the second is the node's
  // result.
  EXPECT_EQ(parent_.told[0], std::make_pair(3000, 0));
  EXPECT_TRUE(root.isFinished());
  // "Below" is missing because its parent was refused, and the site itself, "Empty", is not put to
  // the filter either.
  EXPECT_EQ(filter.asked, (std::vector<std::string>{"Kept", "Refused"}))
      << "nothing below a refused section is looked at";
  // Plays a child item that reports result 2 after the node has finished; neither the stored
  // result nor the number of reports may change.
  root.notify(UFetchNode::kIdItem, 2);
  loop().runUntilIdle();
  EXPECT_EQ(parent_.told.size(), 1u) << "a late report changes nothing";
  EXPECT_EQ(root.result(), 0);
}

TEST_F(UFetchNodeTest, TheParentMayDeleteTheNodeWhileItIsTold) {
  std::unique_ptr<USiteSpec> site =
      siteOf("<cachesite name=S><cachesection name=A></cachesection></cachesite>");
  USession session;
  auto root = std::make_unique<UFetchNode>();
  root->init(&session, site.get(), &table_, nullptr);
  // The node is destroyed inside its own call to the parent, so it must not touch its members once
  // that call returns.
  parent_.action = [&root](int, int) { root.reset(); };
  root->start(&parent_, 3000);
  loop().runUntilIdle();
  EXPECT_EQ(parent_.told.size(), 1u);
  EXPECT_EQ(root, nullptr);

  // A node deleted before its finish ran tells nobody.
  auto early = std::make_unique<UFetchNode>();
  // A separate recorder, so that the report already in parent_ cannot hide or imitate one from
  // this node.
  ResultRecorder other;
  early->init(&session, site.get(), &table_, nullptr);
  early->start(&other, 3000);
  early.reset();
  // A finish still queued for the deleted node would run here.
  loop().runUntilIdle();
  EXPECT_TRUE(other.told.empty());
}

TEST_F(UFetchNodeTest, OnlyTheNodesOwnExclusionsFilterLinks) {
  std::unique_ptr<USiteSpec> site = siteOf(
      "<cachesite name=S href=http://s.example/>"
      "<cachesection name=A href=http://s.example/a/>"
      "<nocache href=http://s.example/shared/ linkext=htm>"
      "<nocache href=http://s.example/img/ inlineext=gif>"
      "</cachesection>"
      "<cachesection name=B href=http://s.example/b/></cachesection>"
      "</cachesite>");
  UFetchNode a;
  // No session is needed: these nodes are never started, just asked about links.
  a.init(nullptr, site->sections()[0].get(), &table_, nullptr);
  UFetchNode b;
  b.init(nullptr, site->sections()[1].get(), &table_, nullptr);
  UFetchNode top;
  top.init(nullptr, site.get(), &table_, nullptr);
  const XURL shared = makeUrl("http://s.example/shared/page.htm");
  const XURL sharedText = makeUrl("http://s.example/shared/notes.txt");
  const XURL image = makeUrl("http://elsewhere.example/x.gif");
  // Refused because the address lies under /shared/ and "htm" is listed in linkext. The .txt file
  // in the same directory passes, since both conditions have to hold.
  EXPECT_FALSE(a.acceptLink(nullptr, UDigSpec::kLinks, shared));
  EXPECT_TRUE(a.acceptLink(nullptr, UDigSpec::kLinks, sharedText)) << "extension not listed";
  // The exclusion names s.example/img/, yet a gif on elsewhere.example is refused as well: for
  // inline items the extension alone decides here.
  EXPECT_FALSE(a.acceptLink(nullptr, UDigSpec::kInline, image)) << "inline items: any host";
  EXPECT_TRUE(b.acceptLink(nullptr, UDigSpec::kLinks, shared));
  // The site node accepts what its child section A excludes, so exclusions are not passed up the
  // tree, nor across to B.
  EXPECT_TRUE(top.acceptLink(nullptr, UDigSpec::kLinks, shared)) << "not the children's";
}

// A small site on nginx delivered as a tree: the site page, items with dig levels, a
// section whose page is one of its items and which excludes a directory, a section the
// filter refuses (with a section below it), and a section with a page that is missing.
class FetchTreeEndToEndTest : public UFetchNodeTest {
 protected:
  void SetUp() override {
    const test::SiteFiles files = {
        {"/index.htm", "<html><img src=logo.gif><a href=a.htm>not followed</a></html>"},
        {"/logo.gif", "GIF89a"},
        {"/a.htm", "<html>a</html>"},
        {"/about.htm", "<html><a href=a.htm>about</a></html>"},
        {"/news/today.htm",
         "<html><a href=story.htm>story</a><a href=ads/banner.htm>ad</a>"
         "<a href=../a.htm>up</a></html>"},
        {"/news/story.htm", "<html>story</html>"},
        {"/news/ads/banner.htm", "<html>ad</html>"},
        {"/sport/index.htm", "<html>sport</html>"},
        {"/sport/football/index.htm", "<html>football</html>"},
        {"/archive/index.htm", "<html>archive</html>"},
    };
    test::writeSite(root() + "/site", files);
    nginx_ = test::startNginx(root() + "/site", root() + "/nginx");
    if (nginx_ == nullptr) {
      return;
    }
    options_.pageTypes.add("text/*");
    options_.inlineTypes.add("image/*");
    // kAnyCopyFresh lets a second delivery in the same test be served from the cache filled by the
    // first.
    session_.configure(kSponsor, USession::kAnyCopyFresh, &options_);
    session_.open(&manager_, 0, 0, 0);
    // The server's address is known only at run time, so the specification is put together here
    // instead of being a constant.
    const std::string base = nginx_->url("/");
    // Item addresses are relative to their section's page: today.htm under News becomes
    // /news/today.htm, the section page itself, and gone.htm becomes /archive/gone.htm. The two
    // missing pages and gone.htm are deliberately not among the files written above.
    site_ = siteOf("<cachesite name=Site href=" + base +
                   "index.htm>"
                   "<cacheitem href=about.htm>"
                   "<cacheitem href=missing1.htm>"
                   "<cacheitem href=missing2.htm>"
                   "<cachesection name=News href=" +
                   base +
                   "news/today.htm>"
                   "<cacheitem href=today.htm diglevel=1>"
                   "<nocache dir=ads>"
                   "</cachesection>"
                   "<cachesection name=Sport href=" +
                   base +
                   "sport/index.htm>"
                   "<cachesection name=Football href=" +
                   base +
                   "sport/football/index.htm>"
                   "</cachesection></cachesection>"
                   "<cachesection name=Archive href=" +
                   base +
                   "archive/index.htm>"
                   "<cacheitem href=gone.htm>"
                   "</cachesection>"
                   "</cachesite>");
  }

  void TearDown() override {
    // The session is closed before the tree goes, and the server is stopped last, when nothing is
    // asking it for pages any more.
    session_.close();
    root_.reset();
    // SetUp leaves this null when the server did not start, and TearDown runs all the same.
    if (nginx_ != nullptr) {
      nginx_->stop();
    }
  }

  // Runs the loop until the parent was told, for at most a minute (nginx may be slow under
  // parallel sanitizer runs).
  bool waitForReport() {
    return test::pumpFor([&] { return !parent_.told.empty(); }, std::chrono::seconds(60));
  }

  bool cached(const std::string& path) {
    UCache* cache = manager_.getCache(kSponsor, false);
    // No cache for the sponsor counts as "not cached", so a test can ask before anything was
    // stored.
    return cache != nullptr && cache->contains(makeUrl(nginx_->url(path)));
  }

  // The text ends in a blank because the node joins its failures without a separator; expected
  // texts are built by adding these strings.
  std::string failed(const std::string& path) const {
    return "Failed to cache " + nginx_->url(path) + ". ";
  }

  std::unique_ptr<NginxServer> nginx_;
  UFetchRequest options_;
  USession session_;
  std::unique_ptr<USiteSpec> site_;
  NameFilter filter_{"Sport"};
  // Declared last and so destroyed first, before the session, site and filter it points to.
  std::unique_ptr<UFetchNode> root_;
};

TEST_F(FetchTreeEndToEndTest, DeliversTheSelectedSectionsAndListsEveryFailure) {
  root_ = std::make_unique<UFetchNode>();
  root_->init(&session_, site_.get(), &table_, &filter_);
  root_->start(&parent_, 3000);
  ASSERT_TRUE(waitForReport());
  ASSERT_EQ(parent_.told.size(), 1u);
  EXPECT_EQ(parent_.told[0].first, 3000);
  // The 2 is not a count of failures: three addresses are listed in the error text below.
  EXPECT_EQ(parent_.told[0].second, 2) << "failed";

  struct Case {
    const char* path;
    bool fetched;
  };

  const Case cases[] = {
      {"/index.htm", true},
      {"/logo.gif", true},  // the site page and its image
      {"/a.htm", false},    // a link of a level-0 page
      {"/about.htm", true},
      {"/news/today.htm", true},
      {"/news/story.htm", true},        // one level below an item
      {"/news/ads/banner.htm", false},  // excluded by the section
      {"/sport/index.htm", false},
      {"/sport/football/index.htm", false},  // refused
      {"/archive/index.htm", true},
      {"/missing1.htm", false},
      {"/archive/gone.htm", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cached(c.path), c.fetched) << c.path;
  }
  // Items from the last to the first, then the children's texts.
  EXPECT_EQ(root_->errorText(),
            failed("/missing2.htm") + failed("/missing1.htm") + failed("/archive/gone.htm"));
  // Football is absent since Sport was refused. This has to be checked before the second delivery,
  // which uses the same filter and adds to the list.
  EXPECT_EQ(filter_.asked, (std::vector<std::string>{"News", "Sport", "Archive"}));

  // Again: the pages are fresh in the cache now and their digs end during start, but the
  // tree still reports once, and only after start.
  const RWCString firstText = root_->errorText();
  // The assignment deletes the first tree, which is why its error text was copied beforehand.
  root_ = std::make_unique<UFetchNode>();
  root_->init(&session_, site_.get(), &table_, &filter_);
  root_->start(&parent_, 3000);
  // Still the one report of the first tree; the recorder is not cleared between the runs, so the
  // second report makes two.
  EXPECT_EQ(parent_.told.size(), 1u);
  test::pumpFor([&] { return parent_.told.size() >= 2; }, std::chrono::seconds(60));
  // Gives a surplus third report the chance to show up before the count is checked.
  loop().runUntilIdle();
  ASSERT_EQ(parent_.told.size(), 2u);
  EXPECT_EQ(parent_.told[1], parent_.told[0]);
  EXPECT_EQ(root_->errorText(), firstText);
}

TEST_F(FetchTreeEndToEndTest, ATreeAbortedInTheMiddleStillReportsOnce) {
  // The session is aborted from inside the state change of the first page that is in.
  ResultRecorder watcher;
  watcher.action = [this](int, int) {
    // The abort may itself change agent states and call this again; testing abortResult keeps the
    // session from being aborted a second time.
    if (manager_.agentCount(UAgent::kFetched) == 1 && session_.abortResult() == 0) {
      session_.abort(UAgent::kAborted);
    }
  };
  manager_.setOwner(&watcher, 0);
  root_ = std::make_unique<UFetchNode>();
  root_->init(&session_, site_.get(), &table_, &filter_);
  root_->start(&parent_, 3000);
  ASSERT_TRUE(waitForReport());
  loop().runUntilIdle();
  // The watcher is a local object, while TearDown still closes the session later, so the manager
  // has to let go of it here.
  manager_.setOwner(nullptr, 0);
  EXPECT_EQ(parent_.told.size(), 1u);
  EXPECT_EQ(session_.abortResult(), UAgent::kAborted);
  int cachedPages = 0;
  // These are the six pages a full delivery caches. Which of them arrives first is left open; the
  // test just counts.
  for (const char* path : {"/index.htm", "/logo.gif", "/about.htm", "/news/today.htm",
                           "/news/story.htm", "/archive/index.htm"}) {
    cachedPages += cached(path) ? 1 : 0;
  }
  EXPECT_EQ(cachedPages, 1) << "everything after the first page was cut off";
}

TEST_F(FetchTreeEndToEndTest, ATreeWhoseSessionClosesMidwayCanBeDeleted) {
  root_ = std::make_unique<UFetchNode>();
  root_->init(&session_, site_.get(), &table_, &filter_);
  root_->start(&parent_, 3000);
  // One short turn gets the delivery under way without giving it time to finish.
  loop().runOnce(std::chrono::milliseconds(1));
  // The closed session tells nobody; the tree waits for nothing and can go at once.
  session_.close();
  root_.reset();
  // Up to about 100 ms (20 turns of 5 ms) for late answers to arrive, which would expose a
  // callback still aimed at the deleted tree.
  for (int i = 0; i < 20; ++i) {
    loop().runOnce(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(parent_.told.empty());
}

}  // namespace
}  // namespace corvia
