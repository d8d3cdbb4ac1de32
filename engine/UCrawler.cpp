/*
 * Crawls one URL of a dig: asks the session to fetch it, reads the stored result, and offers the
 * links found to the crawler table, which may start child crawlers. A page flows from the
 * manager's stream through the HTML filter to the link parser, whose links come back through
 * onLink. A work counter ties this together: requests and links raise it, answers and finished
 * children lower it. When it reaches zero, the page's depth is recorded and the parent is told, so
 * whatever may lower it has to come last.
 */
#include "engine/UCrawler.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <vector>

#include "classlib/RWExceptions.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "engine/UCrawlerTable.h"
#include "engine/UFetchRequest.h"
#include "engine/ULinkAttrTable.h"
#include "engine/USession.h"
#include "foundation/XInStream.h"
#include "foundation/XTextHelpers.h"
#include "foundation/XTextSpan.h"
#include "transport/UHtmlFilterStream.h"
#include "transport/UHtmlScanner.h"

namespace corvia {

XLog crawlLog("crawl.log");  // NOLINT(cert-err58-cpp): built before main, never throws

namespace {

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// White space off both ends.
RWCString trimmed(const RWCString& text) {
  size_t begin = 0;
  size_t end = text.length();
  while (begin < end && isWhite(text[begin])) {
    ++begin;
  }
  while (end > begin && isWhite(text[end - 1])) {
    --end;
  }
  return text(begin, end - begin);
}

// The tag's name: the text up to its first blank, '=', CR, LF or TAB, in lower case.
RWCString tagName(const char* text, int32_t length) {
  RWCString name(text, static_cast<size_t>(UHtmlScanner::attrNameLength(text, length)));
  name.toLower();
  return name;
}

// Tests the length before the cast, because a negative length would turn into a huge size_t.
RWCString spanText(const XTextSpan& span) {
  return span.length <= 0 || span.text == nullptr
             ? RWCString()
             : RWCString(span.text, static_cast<size_t>(span.length));
}

// A missing attribute and a negative number both give 0.
int32_t decimalAttribute(UHtmlAttrScanner& scanner, const char* name) {
  RWCString value;
  return scanner.getAttribute(name, value) ? std::max(decimalValue(value), 0) : 0;
}

// Copies the base first because the reference is resolved against the URL already held in `out`.
// `out` is overwritten even on failure, so callers pass a scratch URL and take it over only on
// true.
bool resolve(const XURL& base, const RWCString& reference, XURL& out) {
  out = base;
  return out.set(reference, XURL::kSetResolve);
}

bool isRedirect(const UCacheEntry& entry) {
  return !entry.key.isNull() && !entry.redirectUrl.isEmpty();
}

}  // namespace

ULinkParser::ULinkParser(ULinkSink& sink, const ULinkAttrTable& table, const XURL& page)
    : sink_(sink), table_(table), base_(page), codebase_(page) {}

// An anchor's link is held back until its end tag, since an image inside the anchor may turn it
// into an image map. The pending URL is cleared before the link is sent, so the sink is called
// with the parser's state already up to date.
void ULinkParser::handleToken(int kind, const char* text, int length) {
  switch (static_cast<HtmlTokenKind>(kind)) {
    case HtmlTokenKind::kStartTag:
      if (tagName(text, length) == "title") {
        inTitle_ = true;
        title_.clear();
      }
      extractLinks(text, length);
      break;
    case HtmlTokenKind::kEndTag: {
      const RWCString name = tagName(text, length);
      if (name == "title") {
        inTitle_ = false;
      } else if (name == "a" && !pendingAnchor_.isEmpty()) {
        const XURL anchor = pendingAnchor_;
        pendingAnchor_.clear();
        send(ULink::kLink, anchor);
      }
      break;
    }
    case HtmlTokenKind::kText:
      if (inTitle_ && title_.length() < kMaxTitle) {
        // A title may arrive in several text tokens, so the limit applies to their sum: with 10
        // characters of room left, a token of 25 adds its first 10.
        const size_t room = kMaxTitle - title_.length();
        title_.append(text, std::min(room, static_cast<size_t>(length)));
      }
      break;
    default:
      break;
  }
}

// Looks up each attribute as "tag:attribute", such as "img:src", in the table. Unlisted pairs are
// skipped, special ones are handled by hand with their own rules, and the rest are resolved
// against the current base and sent with the table's kind.
void ULinkParser::extractLinks(const char* text, int32_t length) {
  const RWCString tag = tagName(text, length);
  if (!table_.hasTag(tag)) {
    return;
  }
  UHtmlAttrScanner scanner;
  scanner.setText(text, length);
  XTextSpan nameSpan;
  XTextSpan valueSpan;
  while (scanner.nextAttribute(nameSpan, valueSpan)) {
    RWCString pair = tag + ":" + spanText(nameSpan);
    pair.toLower();
    const int32_t kind = table_.kindOf(pair);
    if (kind == ULink::kNotALink) {
      continue;
    }
    const RWCString value = spanText(valueSpan);
    XURL url;
    if (kind == ULink::kSpecial) {
      // A new base affects the links that follow it in the page; those already sent, and the
      // pending anchor, keep the URL they were resolved to.
      if (pair == "base:href") {
        if (resolve(base_, value, url)) {
          base_ = url;
        }
      } else if (pair == "applet:code") {
        // Starts again from the page's base, so that the codebase of an earlier applet does not
        // carry over to this one.
        codebase_ = base_;
        RWCString codebase;
        if (scanner.getAttribute("codebase", codebase)) {
          // Without the final slash, resolving would replace the last segment instead of going
          // below it. Codebase "classes" with code "Clock" thus becomes "classes/" and then
          // "classes/Clock.class".
          if (!codebase.isNull() && !codebase.endsWith("/")) {
            codebase += '/';
          }
          if (resolve(codebase_, codebase, url)) {
            codebase_ = url;
          }
        }
        RWCString code = value;
        if (code.first('.') == RWCString::kNpos) {
          code += ".class";
        }
        if (resolve(codebase_, code, url)) {
          send(ULink::kInline, url);
        }
      } else if (pair == "param:value") {
        size_t start = 0;
        // Runs one step past the last character so that the final token is closed too; the end
        // test comes first and keeps value[i] in range. For "a.gif|b.htm", i = 5 yields the 5
        // characters from 0, and i = 11 the 5 from 6. Adjacent separators give no token.
        for (size_t i = 0; i <= value.length(); ++i) {
          if (i == value.length() || RWCString("^@| \r\n\t,").first(value[i]) != RWCString::kNpos) {
            if (i > start) {
              paramLinks(value(start, i - start));
            }
            start = i + 1;
          }
        }
      } else if (pair == "meta:content") {
        RWCString equiv;
        const size_t equals = value.first('=');
        // Takes what follows the first '=': in "5; URL=next.html" that is index 6, leaving the 9
        // characters "next.html". Content with a delay alone has no '=' and names no link.
        if (scanner.getAttribute("http-equiv", equiv) && equalsNoCase(equiv, "refresh") &&
            equals != RWCString::kNpos &&
            resolve(base_, trimmed(value(equals + 1, value.length() - equals - 1)), url)) {
          ULink refresh(ULink::kSibling, url);
          refresh.hops = refreshHops_;
          sink_.onLink(refresh);
        }
      }
      continue;
    }
    if (value.isNull()) {
      continue;
    }
    RWCString reference = trimmed(value);
    const size_t blank = reference.first(' ');
    if (blank != RWCString::kNpos) {
      reference = reference(0, blank);
    }
    if (!resolve(base_, reference, url)) {
      continue;
    }
    if (pair == "a:href") {
      // An anchor still open when the next begins is sent now. The new URL is stored first, as the
      // sink may act on the old one at once.
      if (!pendingAnchor_.isEmpty()) {
        const XURL anchor = pendingAnchor_;
        pendingAnchor_ = url;
        send(kind, anchor);
      } else {
        pendingAnchor_ = url;
      }
      continue;
    }
    // With "ismap" the anchor's URL is the address of a server-side map, not a page, so it is
    // taken out of waiting and sent as an image map with the image's size. If "usemap" is there as
    // well, the anchor is dropped. Either way the image itself is still sent below as an ordinary
    // link.
    if (!pendingAnchor_.isEmpty() && pair == "img:src") {
      XTextSpan ignored;
      if (scanner.findAttribute("ismap", ignored)) {
        const XURL anchor = pendingAnchor_;
        pendingAnchor_.clear();
        if (!scanner.findAttribute("usemap", ignored)) {
          sink_.onLink(ULink(UImageMapInfo(anchor, url, decimalAttribute(scanner, "width"),
                                           decimalAttribute(scanner, "height"))));
        }
      }
    }
    send(kind, url);
  }
}

// Judges a parameter by its text alone, as nothing says whether it is a URL. The inline endings
// are tested first, so "a.gif.htm" counts as inline.
void ULinkParser::paramLinks(const RWCString& token) {
  int32_t kind = ULink::kNotALink;
  if (token.contains(".gif") || token.contains(".jpg") || token.contains(".txt") ||
      token.contains(".dat")) {
    kind = ULink::kInline;
  } else if (token.contains(".htm") || token.endsWith("/") || token.contains("/?")) {
    kind = ULink::kLink;
  } else {
    return;
  }
  XURL url;
  // Resolved against the base while that stays below the codebase, else against the codebase.
  if ((resolve(base_, token, url) &&
       url.text(XURL::kFormDirectory).contains(codebase_.text(XURL::kFormDirectory))) ||
      resolve(codebase_, token, url)) {
    send(kind, url);
  }
}

void ULinkParser::send(int32_t kind, const XURL& url) {
  sink_.onLink(ULink(kind, url));
}

UCrawler::UCrawler(UCrawlerTable& table, const ULink& link, int32_t depth)
    : table_(table), depth_(depth), link_(link) {
  crawlLog.begin("--- Begin Crawling\n");
}

UCrawler::~UCrawler() {
  crawlLog.end("--- End Crawling\n");
}

// `parent` must not be null, because finish calls it unchecked. The work is raised before the
// request, since the answer may arrive inside request and lower it at once. The options are copied
// for an image map because its second request is made later, from notify.
void UCrawler::start(USession* session, UCrawlNode* parent, const UFetchRequest* options) {
  session_ = session;
  parent_ = parent;
  addWork();
  if (link_.kind == ULink::kImageMap && link_.imageMap != nullptr) {
    // The map is probed over its image, so the image comes first; the map's own request
    // follows with the same options.
    if (options != nullptr) {
      imageMapOptions_ = std::make_unique<UFetchRequest>(*options);
    }
    session_->request(ULink(ULink::kInline, link_.imageMap->imageUrl), this, kCookieImage,
                      options);  // may finish this crawler
    return;
  }
  session_->request(link_, this, kCookieFetch, options);  // may finish this crawler
}

// Each accepted answer releases the work raised for its request. For an image map the count goes
// from 1 to 2 when the map is requested and back to 1 here, so the crawler stays open for the
// map's answer. If the image fails, the map is not requested.
void UCrawler::notify(int cookie, int result) {
  if ((cookie != kCookieFetch && cookie != kCookieImage) || done_) {
    return;
  }
  if (result == UAgent::kCached) {
    if (cookie == kCookieImage) {
      addWork();  // the map's request holds the crawler open until it is answered
      session_->request(link_, this, kCookieFetch, imageMapOptions_.get());
    } else {
      process();  // the fetch still counts, so nothing finishes while the page is read
    }
  } else if (result == UAgent::kFailedResult) {
    itemFailed(this, result);
  }
  doneWork();  // last: may finish this crawler and the whole dig
}

// Raises the work before offering the link, because a child may finish inside followLink and call
// childDone before it returns. A refused link is logged and its work released.
void UCrawler::onLink(const ULink& link) {
  addWork();
  if (table_.followLink(this, link, nullptr)) {
    return;  // the work stays raised until the child reports childDone
  }
  crawlLog << (" " + link.url.text(XURL::kFormNoFragment) + "\n").data();
  doneWork();
}

void UCrawler::childDone(UCrawlNode*) {
  doneWork();
}

// Passes the failing node on unchanged, so the root of the tree learns which item failed and not
// merely which branch.
void UCrawler::itemFailed(UCrawlNode* node, int32_t result) {
  if (parent_ != nullptr) {
    parent_->itemFailed(node, result);
  }
}

void UCrawler::doneWork() {
  assert(work_ > 0);
  if (--work_ == 0) {
    finish();
  }
}

// Asks the session's own cache first, then the manager for the others. `inSessionCache` tells
// callers whether the entry may be written back through the session's cache. An exception can
// leave the flag untouched, so callers set it to false beforehand.
bool UCrawler::findEntry(const XURL& url, UCacheEntry& entry, bool* inSessionCache) const {
  try {
    UCache* cache = session_ != nullptr ? session_->cache() : nullptr;
    if (cache != nullptr && cache->find(url, entry)) {
      if (inSessionCache != nullptr) {
        *inSessionCache = true;
      }
      return true;
    }
    UCacheMgr* manager = session_ != nullptr ? session_->manager() : nullptr;
    if (inSessionCache != nullptr) {
      *inSessionCache = false;
    }
    return manager != nullptr && manager->fetchEntry(url, entry);
  } catch (const RWxmsg&) {
    return false;  // a damaged record is treated as missing
  }
}

void UCrawler::process() {
  if (link_.kind == ULink::kImageMap) {
    // Every target of the probed map is a link of its own, the last one first.
    std::vector<XURL> targets;
    UCache* cache = session_->cache();
    try {
      if (cache != nullptr) {
        (void)cache->loadImageMap(link_.url, [&targets](int32_t, int32_t, const XURL& target) {
          if (!target.isEmpty()) {
            targets.push_back(target);
          }
        });
      }
    } catch (const RWxmsg&) {
      // A damaged record: the map's targets are not followed.
    }
    // Followed after the load has returned, so that no crawl starts from inside the cache's
    // callback.
    for (auto target = targets.rbegin(); target != targets.rend(); ++target) {
      onLink(ULink(ULink::kLink, *target));
    }
    return;
  }
  UCacheEntry entry;
  bool inSessionCache = false;
  if (!findEntry(link_.url, entry, &inSessionCache)) {
    return;
  }
  if (isRedirect(entry)) {
    // A link with 0 hops leads to a target with 1, and so on; a redirect found at kMaxHops is
    // logged and dropped.
    if (link_.hops >= ULink::kMaxHops) {
      crawlLog << (" " + entry.redirectUrl.text(XURL::kFormNoFragment) + "\n").data();
      return;  // a chain this long never ends on a real site
    }
    ULink target(ULink::kSibling, entry.redirectUrl);
    target.hops = link_.hops + 1;
    onLink(target);
    return;
  }
  // Inline items are leaves: even an HTML one is not searched for links.
  if (link_.kind == ULink::kInline || entry.mediaType() != "text/html") {
    return;
  }
  CacheDependents(entry, inSessionCache);
}

// Links are followed while the page is still being read, from within filter.write. The title is
// complete only after finish, and the stream is closed before the entry is rewritten.
void UCrawler::CacheDependents(UCacheEntry& entry, bool inSessionCache) {
  UCacheMgr* manager = session_->manager();
  if (manager == nullptr) {
    return;
  }
  std::unique_ptr<XInStream> page = manager->openDocument(link_.url, false);
  if (page == nullptr) {
    return;
  }
  crawlLog << ("<<< Crawling " + link_.url.text(XURL::kFormNoFragment) + "\n").data();
  ULinkParser parser(*this, *table_.attrTable(), link_.url);
  // A refresh that leads on from a page reached by a redirect or refresh continues its chain.
  parser.setRefreshHops(link_.hops + 1);
  UHtmlFilterStream filter;
  filter.setSink(&parser);
  char buffer[kReadSize];
  for (;;) {
    const int32_t n = page->read(buffer, kReadSize);
    if (n <= 0) {
      break;
    }
    filter.write(buffer, n);
  }
  filter.finish();
  page.reset();
  // An entry found in another cache is left alone, since writing it here would put it into the
  // session's cache.
  if (!entry.key.isNull() && !parser.title().isNull() && inSessionCache) {
    entry.title = parser.title();
    try {
      session_->cache()->writeEntry(entry);
    } catch (const RWxmsg&) {
      // The title is only shown in the pages; the entry stays as it was.
    }
  }
}

void UCrawler::finish() {
  assert(!done_);
  done_ = true;
  // Comes before childDone, because it still needs the session and the chain of parents.
  recordDepth();
  parent_->childDone(this);  // last: the parent may end the dig
}

// Counts the stored ancestors up to the dig agent, whose empty URL ends the walk. Redirects, image
// maps and missing entries are passed over: for a start page, a redirect and this page, the depth
// is 1 and the parent is the start page. The start page itself gets 0 and an empty parent.
void UCrawler::recordDepth() {
  UCacheEntry entry;
  bool inSessionCache = false;
  if (!findEntry(link_.url, entry, &inSessionCache) || !inSessionCache || entry.key.isNull() ||
      entry.mediaType() != "text/html" || !entry.redirectUrl.isEmpty()) {
    return;
  }
  int32_t count = 0;
  XURL parentPage;
  for (const UCrawlNode* node = parent_; node != nullptr; node = node->parent()) {
    const XURL url = node->url();
    if (url.isEmpty()) {
      break;
    }
    UCacheEntry ancestor;
    if (!findEntry(url, ancestor) || isRedirect(ancestor) ||
        ancestor.kind == UCacheEntry::Kind::kImageMap) {
      continue;
    }
    if (count == 0) {
      parentPage = url;
    }
    ++count;
  }
  // Keeps the shortest path: a stored 3 is replaced by 1, a stored 1 stays, and -1 marks a depth
  // not yet recorded.
  if (entry.linkDepth != -1 && entry.linkDepth <= count) {
    return;
  }
  entry.linkDepth = count;
  entry.parentUrl = parentPage;
  try {
    session_->cache()->writeEntry(entry);
  } catch (const RWxmsg&) {
    // The depth is only shown in the pages; the entry stays as it was.
  }
}

}  // namespace corvia
