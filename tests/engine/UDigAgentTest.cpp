/*
 * Checks how a UDigAgent decides whether a link becomes a crawler, and with which kind and depth.
 * Each test files a parent crawler in the agent, keeps it open with a unit of work, offers it
 * links, and reads the decision from the agent's lookup, its crawler count or the return value.
 * Links mostly arrive through onLink; followLink is called directly where its result or its
 * request argument matters. An agent is configured with session, specification and table before
 * links are offered, and it owns the crawlers added to it.
 */
#include "engine/UDigAgent.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCrawler.h"
#include "engine/UDigSpec.h"
#include "engine/ULinkAttrTable.h"
#include "engine/USession.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/HttpOrigin.h"

namespace corvia {
namespace {

using test::makeUrl;

// The own-proxy rows below spell this number inside their URLs, and one row uses 38412 as the
// neighbour that must pass, so they have to change together.
constexpr uint16_t kProxyPort = 38411;

// Refuses links (index 0) or inline items (index 1) whose URL holds "refuse".
struct WordFilter : ULinkFilter {
  // The index is recorded before the decision, so refused links leave a trace as well as accepted
  // ones.
  bool acceptLink(UDigAgent*, int index, const XURL& url) override {
    asked.push_back(index);
    return !url.text().contains("refuse");
  }

  std::vector<int> asked;
};

// The rules are tried on an aborted session: every crawler that a rule lets through is
// filed and started, and its fetch ends at once as aborted, so what a rule decided is seen
// in the table (kind and depth of the new crawler) without any fetch.
class UDigAgentRulesTest : public test::DeliveryFixture {
 protected:
  UDigAgentRulesTest() {
    manager_.setLocalProxyPort(kProxyPort);
    session_.configure("http://h.test/package.htm", USession::kAnyCopyFresh, nullptr);
    session_.open(&manager_, 0, 0, 0);
    session_.abort(USession::kAbortUser);
    // The boundary is the directory /a/ of this start page, which is why /a/s/x.htm counts as
    // outside.
    dig_.setHref(makeUrl("http://h.test/a/index.htm"));
    dig_.setExtensions(UDigSpec::kInline, "gif,htm");
  }

  // This body runs before the members are destroyed, so the session closes while the agent, table
  // and specification still exist.
  ~UDigAgentRulesTest() override { session_.close(); }

  // A parent crawler of `url` at `depth` that never finishes by itself.
  UCrawler* parent(const std::string& url, int32_t depth, int32_t kind = ULink::kLink) {
    UCrawler* p = agent_.add(std::make_unique<UCrawler>(agent_, ULink(kind, makeUrl(url)), depth));
    p->addWork();
    return p;
  }

  void configure(ULinkFilter* filter = nullptr) {
    agent_.configure(&session_, &dig_, &table_, filter);
  }

  // agent_ is declared last so that it is destroyed first, while the session, specification and
  // table whose addresses it was given still exist.
  USession session_;
  UDigSpec dig_;
  ULinkAttrTable table_;
  UDigAgent agent_;
};

TEST_F(UDigAgentRulesTest, LinkAndDepthRules) {
  // Kinds are plain ULink numbers here. As the case names show, 3 is an inline item, 4 a sibling,
  // 5 an adjunct and 7 an image map.
  struct Case {
    const char* name;
    bool adjuncts;
    const char* parentUrl;
    int32_t parentKind;
    int32_t parentDepth;
    int32_t kind;
    const char* url;
    int32_t expectedKind;  // 0: not followed
    int32_t expectedDepth;
  };

  const char* const kPage = "http://h.test/a/page.htm";
  // A followed link gets the parent's depth minus one, so depth 2 gives 1 and depth 0 gives
  // nothing. Siblings and image maps keep the parent's depth, even 0. Inline items and adjuncts
  // get depth 0, and an inline item is followed from a parent at depth 0 too.
  const Case cases[] = {
      {"a link in the directory", false, kPage, 2, 2, 2, "http://h.test/a/x.htm", 2, 1},
      {"no link below depth 0", false, kPage, 2, 0, 2, "http://h.test/a/x.htm", 0, 0},
      {"a start page link as a link", false, kPage, 2, 1, 1, "http://h.test/a/x.htm", 1, 0},
      {"non-http", false, kPage, 2, 2, 2, "ftp://h.test/a/x.htm", 0, 0},
      {"a sub-directory is outside", true, kPage, 2, 2, 2, "http://h.test/a/s/x.htm", 0, 0},
      {"another host without adjuncts", false, kPage, 2, 2, 2, "http://o.test/a/x.htm", 0, 0},
      {"another host as an adjunct", true, kPage, 2, 2, 2, "http://o.test/a/x.htm", 5, 0},
      {"same host in other case is no adjunct", true, kPage, 2, 2, 2, "http://H.TEST/b/x.htm", 0,
       0},
      {"no adjunct of an adjunct", true, "http://o.test/p.htm", 5, 2, 2, "http://q.test/x.htm", 0,
       0},
      {"an inline item on another host", false, kPage, 2, 0, 3, "http://o.test/i.gif", 3, 0},
      {"an inline item failing its extensions", false, kPage, 2, 2, 3, "http://h.test/a/i.png", 0,
       0},
      {"a sibling outside the boundary", false, kPage, 2, 1, 4, "http://o.test/z/f.htm", 4, 1},
      {"a sibling at depth 0", false, kPage, 2, 0, 4, "http://h.test/a/f.htm", 4, 0},
      {"an image map is a sibling", false, kPage, 2, 1, 7, "http://h.test/a/map", 7, 1},
      {"special kinds are never fetched", false, kPage, 2, 2, 6, "http://h.test/a/x.htm", 0, 0},
      {"the pseudo host", false, kPage, 2, 2, 4, "http://corvia.local/home.htm", 0, 0},
      {"the own proxy by address", false, kPage, 2, 2, 3, "http://127.0.0.1:38411/x.gif", 0, 0},
      {"the own proxy by name", false, kPage, 2, 2, 4, "http://LocalHost:38411/x.htm", 0, 0},
      {"the own proxy in 127/8", false, kPage, 2, 2, 4, "http://127.1.2.3:38411/x.htm", 0, 0},
      {"loopback on another port", false, kPage, 2, 2, 3, "http://127.0.0.1:38412/x.gif", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new agent per row keeps crawlers of earlier rows out of find() and crawlerCount().
    UDigAgent agent;
    // The specification is shared by all rows, so the flag is set each time, also when it is
    // false.
    dig_.setAdjuncts(c.adjuncts);
    agent.configure(&session_, &dig_, &table_, nullptr);
    UCrawler* p = agent.add(std::make_unique<UCrawler>(
        agent, ULink(c.parentKind, makeUrl(c.parentUrl)), c.parentDepth));
    p->addWork();
    p->onLink(ULink(c.kind, makeUrl(c.url)));
    // The 1 left is the parent's own unit from addWork above. A refused link and a child that has
    // ended must both leave it untouched.
    EXPECT_EQ(p->work(), 1) << "every link's work is given back";
    const UCrawler* child = agent.find(makeUrl(c.url));
    if (c.expectedKind == 0) {
      EXPECT_EQ(child, nullptr);
      // The one crawler is the parent.
      EXPECT_EQ(agent.crawlerCount(), 1U);
      continue;
    }
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->linkKind(), c.expectedKind);
    EXPECT_EQ(child->depth(), c.expectedDepth);
    EXPECT_TRUE(child->isDone());
  }
}

TEST_F(UDigAgentRulesTest, AUrlIsCrawledAgainOnlyAtAGreaterDepth) {
  configure();
  const XURL x = makeUrl("http://h.test/a/x.htm");
  UCrawler* deep = parent("http://h.test/a/deep.htm", 2);
  deep->onLink(ULink(ULink::kLink, x));
  UCrawler* first = agent_.find(x);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->depth(), 1);

  UCrawler* p1 = nullptr;
  // These parents offer x at depths 0 and 1, neither of them greater than the 1 it already has.
  // The fragment #part does not make it another URL.
  for (int32_t depth : {1, 2}) {
    UCrawler* p = parent("http://h.test/a/p" + std::to_string(depth) + ".htm", depth);
    p1 = p1 == nullptr ? p : p1;
    p->onLink(ULink(ULink::kLink, makeUrl("http://h.test/a/x.htm#part")));
    EXPECT_EQ(agent_.find(x), first) << "not deeper at parent depth " << depth;
  }
  // p1 has depth 1 and a sibling keeps that depth, so this offer equals the existing one and is
  // not greater.
  p1->onLink(ULink(ULink::kSibling, x));
  EXPECT_EQ(agent_.find(x), first) << "a sibling at the same depth";
  // Depth 3 offers x at 2, which beats 1: a second crawler is filed, and find() returns that one
  // from here on.
  UCrawler* shallow = parent("http://h.test/a/top.htm", 3);
  shallow->onLink(ULink(ULink::kLink, x));
  UCrawler* again = agent_.find(x);
  ASSERT_NE(again, first);
  EXPECT_EQ(again->depth(), 2);
  shallow->onLink(ULink(ULink::kInline, x));
  EXPECT_EQ(agent_.find(x), again) << "inline items and adjuncts only when none exists";
  // Both crawlers of x stay owned: deleting the agent frees each once (AddressSanitizer).
  EXPECT_EQ(agent_.crawlerCount(), 6U);
}

TEST_F(UDigAgentRulesTest, TheFilterIsAskedPerIndexAndANullParentIsRefused) {
  WordFilter filter;
  configure(&filter);
  UCrawler* p = parent("http://h.test/a/p.htm", 2);
  // Taken after the parent is added, so any difference comes from its links alone.
  const size_t before = agent_.crawlerCount();
  p->onLink(ULink(ULink::kLink, makeUrl("http://h.test/a/refuse.htm")));
  p->onLink(ULink(ULink::kInline, makeUrl("http://h.test/a/refuse.gif")));
  p->onLink(ULink(ULink::kSibling, makeUrl("http://h.test/a/refuse-s.htm")));
  p->onLink(ULink(ULink::kImageMap, makeUrl("http://h.test/a/refuse-m")));
  EXPECT_EQ(agent_.crawlerCount(), before);
  // Siblings and image maps are asked about under index 0 like links; inline items alone use index
  // 1.
  EXPECT_EQ(filter.asked, (std::vector<int>{0, 1, 0, 0}));
  p->onLink(ULink(ULink::kLink, makeUrl("http://h.test/a/ok.htm")));
  EXPECT_EQ(agent_.crawlerCount(), before + 1);

  // These URLs do not hold the refused word, so the missing parent is what makes both calls fail.
  EXPECT_FALSE(
      agent_.followLink(nullptr, ULink(ULink::kLink, makeUrl("http://h.test/a/n.htm")), nullptr));
  EXPECT_FALSE(
      agent_.followLink(nullptr, ULink(ULink::kInline, makeUrl("http://h.test/a/n.gif")), nullptr));
}

TEST_F(UDigAgentRulesTest, ImageMapsNeedTheOptionAndInlineItemsAFreeUrl) {
  configure();
  UFetchRequest noMaps = session_.options();
  // Only this copy has image maps turned off. The later call passes null instead, and the same
  // link is then accepted.
  noMaps.imageMaps = 0;
  UCrawler* p = parent("http://h.test/a/p.htm", 1);
  EXPECT_FALSE(
      agent_.followLink(p, ULink(ULink::kImageMap, makeUrl("http://h.test/a/m")), &noMaps));
  // followLink is called without onLink, so the test adds the unit for this link itself. The child
  // ends at once and gives one back, and p still keeps its own.
  p->addWork();
  EXPECT_TRUE(agent_.followLink(p, ULink(ULink::kImageMap, makeUrl("http://h.test/a/m")), nullptr));

  // An inline item that the session is already fetching is not asked for again.
  USession live;
  live.configure("http://h.test/other.htm", USession::kNeverFresh, nullptr);
  live.open(&manager_, 0, 0, 0);
  test::RefusingPort refusing;
  const XURL busy = makeUrl("http://127.0.0.1:" + std::to_string(refusing.port()) + "/i.gif");
  test::ResultRecorder recorder;
  live.request(ULink(ULink::kInline, busy), &recorder, 1);
  // Without a fetch in progress for this URL the refusal below would prove nothing.
  ASSERT_NE(live.findAgent(busy), nullptr);
  UDigAgent liveAgent;
  liveAgent.configure(&live, &dig_, &table_, nullptr);
  UCrawler* q = liveAgent.add(std::make_unique<UCrawler>(
      liveAgent, ULink(ULink::kLink, makeUrl("http://h.test/a/q.htm")), 1));
  q->addWork();
  // The extension is allowed and another host is no obstacle for inline items, so the running
  // fetch is the remaining reason to refuse.
  EXPECT_FALSE(liveAgent.followLink(q, ULink(ULink::kInline, busy), nullptr));
  // Closed here because recorder is declared after live and is destroyed before it, while live was
  // given its address.
  live.close();
}

}  // namespace
}  // namespace corvia
