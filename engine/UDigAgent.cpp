/*
 * Runs one dig, acting both as the parent of the root crawler and as the table of all its
 * crawlers. start makes the crawler of the start page; links then come through followLink, which
 * applies the filter and the dig specification before the depth rules of UCrawlerTable. Failures
 * gather in itemFailed until childDone reports the first one to the owner. configure must come
 * before start, which reads dig_ and session_.
 */
#include "engine/UDigAgent.h"

#include <memory>

#include "engine/UCrawler.h"
#include "engine/UDigSpec.h"
#include "engine/USession.h"
#include "foundation/XTextHelpers.h"
#include "transport/UListener.h"

namespace corvia {

UDigAgent::UDigAgent() {
  options_.reset();
}

UDigAgent::~UDigAgent() {
  // Done here and not left to the base destructor, because the crawlers refer to this object and
  // its own members still exist at this point.
  clear();
}

void UDigAgent::configure(USession* session,
                          const UDigSpec* dig,
                          const ULinkAttrTable* table,
                          ULinkFilter* filter) {
  session_ = session;
  dig_ = dig;
  attrTable_ = table;
  filter_ = filter;
  // A copy, so the type lists set below leave the session's own options, which the root crawler
  // uses, unchanged.
  options_ = session->options();
  options_.pageTypes = dig->mimes(UDigSpec::kLinks);
  options_.inlineTypes = dig->mimes(UDigSpec::kInline);
}

void UDigAgent::start(UListener* owner, int32_t cookie) {
  owner_ = owner;
  cookie_ = cookie;
  UCrawler* root = add(
      std::make_unique<UCrawler>(*this, ULink(ULink::kStartPage, dig_->href()), dig_->digLevel()));
  root->start(session_, this, &session_->options());  // may end the dig at once: last
}

void UDigAgent::childDone(UCrawlNode*) {
  if (notified_) {
    return;
  }
  // Set before the call, since the owner may delete this object inside notify.
  notified_ = true;
  if (owner_ != nullptr) {
    owner_->notify(cookie_, firstFailure_);  // last
  }
}

void UDigAgent::itemFailed(UCrawlNode* node, int32_t result) {
  if (node->linkKind() == ULink::kInline) {
    return;
  }
  // Only the first code is kept, while the text below grows with each failure.
  if (firstFailure_ == 0) {
    firstFailure_ = result;
  }
  failureText_ += "Failed to cache " + node->url().text() + ". ";
}

bool UDigAgent::followLink(UCrawler* parent, const ULink& link, const UFetchRequest* options) {
  if (options == nullptr) {
    options = &options_;
  }
  if (session_ == nullptr || !session_->isFetchable(link.url)) {
    return false;
  }
  switch (link.kind) {
    case ULink::kStartPage:
    case ULink::kLink: {
      if (filter_ != nullptr && !filter_->acceptLink(this, 0, link.url)) {
        return false;
      }
      if (dig_->accepts(UDigSpec::kLinks, link.url)) {
        break;
      }
      // Outside the boundary, a page on another host may still come as an adjunct, but an
      // adjunct's own links never do.
      if (!dig_->adjuncts() || parent == nullptr || parent->linkKind() == ULink::kAdjunct ||
          equalsNoCase(link.url.text(XURL::kFormHost), parent->url().text(XURL::kFormHost))) {
        return false;
      }
      // The kind changes on a copy. The table gives an adjunct depth 0, and at that depth it
      // refuses the page's ordinary links.
      ULink adjunct(link);
      adjunct.kind = ULink::kAdjunct;
      return UCrawlerTable::followLink(parent, adjunct, options);
    }
    case ULink::kInline:
      if ((filter_ != nullptr && !filter_->acceptLink(this, 1, link.url)) ||
          !dig_->accepts(UDigSpec::kInline, link.url)) {
        return false;
      }
      break;
    case ULink::kSibling:
    case ULink::kImageMap:
      if (filter_ != nullptr && !filter_->acceptLink(this, 0, link.url)) {
        return false;
      }
      break;
    default:
      break;
  }
  return UCrawlerTable::followLink(parent, link, options);
}

}  // namespace corvia
