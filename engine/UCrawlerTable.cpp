/*
 * Turns links found in pages into crawlers and keeps them until the table is cleared. followLink
 * screens a link, looks its URL up with find and derives the new crawler's depth from the
 * parent's; startCrawler then files the crawler and starts it. owned_ holds the crawlers
 * themselves, while crawlers_ only points at the one filed last for a URL.
 */
#include "engine/UCrawlerTable.h"

#include <utility>

#include "engine/UCacheMgr.h"
#include "engine/UCrawler.h"
#include "engine/USession.h"

namespace corvia {

UCrawlerTable::UCrawlerTable() = default;

UCrawlerTable::~UCrawlerTable() {
  clear();
}

bool UCrawlerTable::followLink(UCrawler* parent, const ULink& link, const UFetchRequest* options) {
  if (session_ == nullptr || parent == nullptr) {
    return false;
  }
  if (options == nullptr) {
    options = &session_->options();
  }
  const XURL& url = link.url;
  UCacheMgr* manager = session_->manager();
  if (!session_->isFetchable(url) || manager == nullptr || manager->isPseudoHost(url) ||
      manager->isOwnProxy(url)) {
    return false;
  }
  if (link.kind == ULink::kInline && session_->findAgent(url) != nullptr) {
    return false;
  }
  const UCrawler* existing = find(url);
  const int32_t d = parent->depth();
  switch (link.kind) {
    case ULink::kStartPage:
    case ULink::kLink:
      // A followed link costs one level: below a parent at depth 2 the new crawler gets depth 1.
      // An existing crawler at depth 1 or more covers it, but one at depth 0 does not, so the URL
      // is crawled again.
      if (d <= 0 || (existing != nullptr && existing->depth() >= d - 1)) {
        return false;
      }
      return startCrawler(parent, link, d - 1, options) != nullptr;
    case ULink::kInline:
    case ULink::kAdjunct:
      // An existing crawler of whatever depth is enough, since the new one would get depth 0.
      if (existing != nullptr) {
        return false;
      }
      return startCrawler(parent, link, 0, options) != nullptr;
    case ULink::kImageMap:
      if (options->imageMaps == 0) {
        return false;
      }
      [[fallthrough]];
    case ULink::kSibling:
      if (existing != nullptr && existing->depth() >= d) {
        return false;
      }
      return startCrawler(parent, link, d, options) != nullptr;
    default:
      return false;
  }
}

UCrawler* UCrawlerTable::startCrawler(UCrawler* parent,
                                      const ULink& link,
                                      int32_t depth,
                                      const UFetchRequest* options) {
  // Filed before it starts, so that a link back to the same URL found during start already meets
  // it in find.
  UCrawler* crawler = add(std::make_unique<UCrawler>(*this, link, depth));
  crawler->start(session_, parent, options);  // may finish at once and tell the parent
  return crawler;
}

UCrawler* UCrawlerTable::add(std::unique_ptr<UCrawler> crawler) {
  UCrawler* added = crawler.get();
  crawlers_.insertKeyAndValue(added->link().url.text(XURL::kFormNoFragment), added);
  owned_.push_back(std::move(crawler));
  return added;
}

UCrawler* UCrawlerTable::find(const XURL& url) const {
  UCrawler* const* crawler = crawlers_.find(url.text(XURL::kFormNoFragment));
  return crawler == nullptr ? nullptr : *crawler;
}

void UCrawlerTable::clear() {
  // The look-up goes first, so that it holds no pointer to a deleted crawler.
  crawlers_.clear();
  // Later crawlers first, so that every crawler outlives the children it started.
  while (!owned_.empty()) {
    owned_.pop_back();
  }
}

}  // namespace corvia
