// UDigAgent: one dig of a delivery: it crawls a start page and what it links to within one
// dig specification, fetching every item through one session. It is the root of the tree of
// crawlers and the table that files them; every link a crawler finds passes its link rules
// (fetchable, the owner's filter, the specification's extensions and boundary, adjuncts)
// and then the table's depth rules. When the root crawler has finished, the owner is told
// (cookie, first failure). The failure text holds "Failed to cache " URL ". " for every
// item other than an inline one that failed.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "engine/UCrawlNode.h"
#include "engine/UCrawlerTable.h"
#include "engine/UFetchRequest.h"

namespace corvia {

class UDigSpec;
class UListener;

class UDigAgent : public UCrawlNode, public UCrawlerTable {
 public:
  UDigAgent();
  // Deletes every crawler. The owner may do so inside its notification of the end: by then
  // every crawler has finished, and each one on the stack touches nothing of itself after
  // telling its parent.
  ~UDigAgent() override;
  UDigAgent(const UDigAgent&) = delete;
  UDigAgent& operator=(const UDigAgent&) = delete;

  // Stores the session, the specification, the link table and the filter (all borrowed;
  // the filter may be null). The fetch options become the session's, with the
  // specification's link and inline MIME lists as the page and inline types.
  void configure(USession* session,
                 const UDigSpec* dig,
                 const ULinkAttrTable* table,
                 ULinkFilter* filter);

  // Starts the root crawler on the specification's href at its dig level, with the
  // session's own options. `owner` (borrowed) is told (cookie, first failure) once, when the
  // dig ends, possibly before start returns. Requires: configured; called once.
  void start(UListener* owner, int32_t cookie);

  // UCrawlNode: the root crawler has finished: the owner is told (last).
  void childDone(UCrawlNode* child) override;

  // Records the first failure and the failure text; inline items are not recorded.
  void itemFailed(UCrawlNode* node, int32_t result) override;

  XURL url() const override { return XURL(); }

  UCrawlNode* parent() const override { return nullptr; }

  int32_t linkKind() const override { return 0; }

  // UCrawlerTable: the dig's link rules, then the depth rules. Null options: the dig
  // agent's.
  bool followLink(UCrawler* parent, const ULink& link, const UFetchRequest* options) override;

  int32_t firstFailure() const { return firstFailure_; }

  const RWCString& failureText() const { return failureText_; }

  bool isDone() const { return notified_; }

  UFetchRequest& options() { return options_; }

  const UDigSpec* dig() const { return dig_; }

 private:
  const UDigSpec* dig_ = nullptr;
  UListener* owner_ = nullptr;
  int32_t cookie_ = 0;
  ULinkFilter* filter_ = nullptr;
  UFetchRequest options_;
  int32_t firstFailure_ = 0;
  RWCString failureText_;
  bool notified_ = false;
};

}  // namespace corvia
