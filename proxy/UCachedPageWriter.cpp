/*
 * Streams a cached page through an HTML filter that hands each token back to handleToken, which
 * writes it with link markup and banners around it. Banners and page share one output object, so
 * bytes leave in call order. A non-empty linkText_ marks an open link; it lasts from the start tag
 * to the end tag or the next link, together with linkUrl_ and linkCached_.
 */
#include "proxy/UCachedPageWriter.h"

#include <memory>

#include "engine/UCacheMgr.h"
#include "foundation/XInStream.h"
#include "proxy/CPCHost.h"
#include "proxy/PCProxyOwner.h"
#include "proxy/PCProxyServer.h"
#include "transport/UHtmlFilterStream.h"
#include "transport/UHtmlScanner.h"

namespace corvia {

namespace {

constexpr int kStartTag = static_cast<int>(HtmlTokenKind::kStartTag);
constexpr int kEndTag = static_cast<int>(HtmlTokenKind::kEndTag);

// Pages are read in pieces of up to this size (a usual page in one read); the output is
// queued on the connection as it comes.
constexpr int32_t kReadPiece = 64 * 1024;

}  // namespace

UCachedPageWriter::UCachedPageWriter(CPCHost& connection,
                                     XInStream& document,
                                     const RWCString& topName,
                                     const RWCString& bottomName)
    : connection_(connection),
      document_(document),
      out_(connection),
      banners_(out_, *connection.owner_, topName, bottomName) {}

UCachedPageWriter::~UCachedPageWriter() = default;

void UCachedPageWriter::run() {
  UHtmlFilterStream filter;
  filter.setSink(this);
  const std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(kReadPiece);
  for (;;) {
    // A zero or negative count ends the page alike; what was read before is still finished and
    // flushed.
    const int32_t n = document_.read(piece.get(), kReadPiece);
    if (n <= 0) {
      break;
    }
    filter.write(piece.get(), n);
  }
  // finish runs before emit, so that tokens the filter still delivers go ahead of the leftover
  // banners.
  filter.finish();
  if (connection_.takesOutput()) {
    banners_.emit(true, true);
  }
  out_.flush();
}

void UCachedPageWriter::handleToken(int kind, const char* text, int length) {
  if (!connection_.takesOutput()) {
    return;
  }
  banners_.before(kind, text, length);
  PCProxyOwner& owner = *connection_.owner_;
  if (kind == kStartTag) {
    RWCString href;
    RWCString tag(text, static_cast<size_t>(length));
    if (UHtmlScanner::isTag(tag, "a") > 0 && UHtmlScanner::getAttribute(tag, "href", href)) {
      if (!linkText_.isNull()) {
        closeLink();  // a link left open ends where the next one begins
      }
      // The page's URL is the base for resolving. An empty or unresolvable href leaves linkText_
      // empty, so that link gets neither opening nor closing markup.
      linkUrl_ = connection_.url_;
      if (!href.isNull() && linkUrl_.set(href, XURL::kSetResolve)) {
        linkText_ = href;
        UCacheMgr* cache = owner.cacheManager();
        // The answer is kept until closeLink, so both halves come from the same kind of markup
        // even if the cache changes in between.
        linkCached_ = cache != nullptr && cache->findCache(linkUrl_);
        const RWCString markup = linkCached_ ? owner.inCacheMarkup(2) : owner.outCacheMarkup(2);
        if (!markup.isNull()) {
          out_.write(markup);
        }
      }
    } else if (!linkText_.isNull() && UHtmlScanner::isTag(tag, "img") > 0 &&
               UHtmlScanner::getAttribute(tag, "usemap", href)) {
      // Here href holds the usemap value; it is resolved in a copy, since linkUrl_ must stay the
      // link's target for the pair.
      XURL map = connection_.url_;
      if (map.set(href, XURL::kSetResolve)) {
        connection_.server_.rememberImageMap(linkUrl_, map);
      }
    }
    out_.writeToken(kind, text, length);
  } else if (kind == kEndTag) {
    out_.writeToken(kind, text, length);
    if (!linkText_.isNull() && UHtmlScanner::isTagN(text, length, "a") > 0) {
      closeLink();
    }
  } else {
    // Text, raw text of scripts, comments and pieces of over-long tags go out unchanged.
    out_.writeToken(kind, text, length);
  }
  banners_.after(kind, text, length);
}

void UCachedPageWriter::closeLink() {
  PCProxyOwner& owner = *connection_.owner_;
  const RWCString markup = linkCached_ ? owner.inCacheMarkup(3) : owner.outCacheMarkup(3);
  if (!markup.isNull()) {
    out_.write(markup);
  }
  linkText_ = RWCString();
}

}  // namespace corvia
