// UCrawlNode: a node of a dig's tree: a crawler (one fetched URL) or the dig agent at its
// root. ULinkSink receives the links a page names; ULinkFilter is a second test of links
// that the owner of a dig may supply.
#pragma once

#include <cstdint>

#include "engine/ULink.h"
#include "transport/XURL.h"

namespace corvia {

class UDigAgent;

class UCrawlNode {
 public:
  virtual ~UCrawlNode() = default;

  // A child has finished its whole subtree. May lead to the end of the dig and so to its
  // owner's notification; the caller touches nothing of itself afterwards.
  virtual void childDone(UCrawlNode* child) = 0;

  // The fetch of `node`'s item ended with `result` (a UAgent::Result other than success).
  virtual void itemFailed(UCrawlNode* node, int32_t result) = 0;

  // The URL of this node; empty for the dig agent.
  virtual XURL url() const = 0;

  // The node whose page named this one; null for the dig agent.
  virtual UCrawlNode* parent() const = 0;

  // The kind of this node's link; 0 for the dig agent.
  virtual int32_t linkKind() const = 0;
};

class ULinkSink {
 public:
  virtual ~ULinkSink() = default;

  // A link found in a page; `link` is borrowed for the call.
  virtual void onLink(const ULink& link) = 0;
};

class ULinkFilter {
 public:
  virtual ~ULinkFilter() = default;

  // Whether `agent`'s dig may take `url` as a link (index 0) or an inline item (index 1).
  virtual bool acceptLink(UDigAgent* agent, int index, const XURL& url) = 0;
};

}  // namespace corvia
