// UCrawlerTable: the crawlers of one dig, filed by URL (the form without fragment), and the
// depth rules by which a link found in a page becomes a new crawler. It owns every crawler
// it made, also one that a later crawler for the same URL replaced in the look-up.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classlib/RWCString.h"
#include "classlib/RWHashDictionary.h"
#include "engine/ULink.h"

namespace corvia {

class UCrawler;
class UFetchRequest;
class ULinkAttrTable;
class USession;

class UCrawlerTable {
 public:
  UCrawlerTable();
  // Deletes every crawler. Requires: every crawler has finished, or none is on the stack.
  virtual ~UCrawlerTable();
  UCrawlerTable(const UCrawlerTable&) = delete;
  UCrawlerTable& operator=(const UCrawlerTable&) = delete;

  // The depth rules: whether `link`, found in `parent`'s page, becomes a new crawler, which
  // is then filed and started with `options` (borrowed; null: the session's). Refused are
  // URLs the session cannot fetch, the pseudo host, this program's own proxy, a null
  // parent, an inline item that the session already fetches, and a URL that an existing
  // crawler covers at the same or a greater depth. True when a crawler was started; it may
  // have finished (and told `parent`) before followLink returns.
  virtual bool followLink(UCrawler* parent, const ULink& link, const UFetchRequest* options);

  // Files `crawler` under its URL (taking ownership); an earlier crawler of that URL stays
  // owned but is no longer found.
  UCrawler* add(std::unique_ptr<UCrawler> crawler);

  // The crawler filed under the URL (fragment ignored), or null.
  UCrawler* find(const XURL& url) const;

  // Deletes every crawler and empties the table.
  void clear();

  USession* session() const { return session_; }

  const ULinkAttrTable* attrTable() const { return attrTable_; }

  // The number of crawlers made so far.
  size_t crawlerCount() const { return owned_.size(); }

  // Every crawler made so far, in the order they were made.
  const std::vector<std::unique_ptr<UCrawler>>& crawlers() const { return owned_; }

 protected:
  // Starts a new crawler of `link` at `depth` below `parent`.
  UCrawler* startCrawler(UCrawler* parent,
                         const ULink& link,
                         int32_t depth,
                         const UFetchRequest* options);

  USession* session_ = nullptr;                // not owned
  const ULinkAttrTable* attrTable_ = nullptr;  // not owned

 private:
  OrderedHashDict<RWCString, UCrawler*> crawlers_{64};
  std::vector<std::unique_ptr<UCrawler>> owned_;
};

}  // namespace corvia
