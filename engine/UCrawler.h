// UCrawler: the fetch of one URL of a dig at a remaining link depth. When the item is an
// HTML page it reads the cached page, hands every link that the link attribute table names
// to its table (the dig agent), and writes the page's title into its cache entry. It counts
// the work it still waits for (its fetch, the page's reading, each child crawler); when the
// count reaches zero it records the page's crawl depth and parent page in the entry and tells
// its parent node, so a crawler finishes only after its whole subtree.
// ULinkParser reads one page's tokens for the crawler: the title, the base and applet
// codebase, and the anchor that is open.
// "crawl.log" (program directory, written only when it exists), one line per event:
//   "--- Begin Crawling\n" "\n"       the first crawler while none lives
//   "<<< Crawling " URL "\n"          a page is read (URL without fragment)
//   " " URL "\n"                      a link that is not followed
//   "--- End Crawling\n" "\n"         the last crawler is deleted
#pragma once

#include <cstdint>
#include <memory>

#include "classlib/RWCString.h"
#include "engine/UCrawlNode.h"
#include "engine/UFetchRequest.h"
#include "engine/ULink.h"
#include "foundation/XLog.h"
#include "transport/UHtmlTokenSink.h"
#include "transport/UListener.h"
#include "transport/XURL.h"

namespace corvia {

class UCacheEntry;
class UCrawlerTable;
class ULinkAttrTable;
class USession;

// The program-wide crawl log, "crawl.log" in the current (program) directory.
extern XLog crawlLog;

class ULinkParser : public UHtmlTokenSink {
 public:
  // The longest title kept; the rest of an unclosed title is dropped.
  static constexpr size_t kMaxTitle = 1024;

  // Links go to `sink`; both arguments are borrowed. Base and codebase start as `page`.
  ULinkParser(ULinkSink& sink, const ULinkAttrTable& table, const XURL& page);
  ULinkParser(const ULinkParser&) = delete;
  ULinkParser& operator=(const ULinkParser&) = delete;
  ~ULinkParser() override = default;

  // UHtmlTokenSink: text gathers the title, start tags give their links, "</a>" sends the
  // open anchor.
  void handleToken(int kind, const char* text, int length) override;

  // The links of one start tag's text, in the order of its attributes.
  void extractLinks(const char* text, int32_t length);

  const RWCString& title() const { return title_; }

  const XURL& base() const { return base_; }

  const XURL& codebase() const { return codebase_; }

  // `hops` of the sibling links a meta refresh gives.
  void setRefreshHops(int32_t hops) { refreshHops_ = hops; }

 private:
  void paramLinks(const RWCString& token);
  void send(int32_t kind, const XURL& url);

  ULinkSink& sink_;
  const ULinkAttrTable& table_;
  bool inTitle_ = false;
  RWCString title_;
  XURL base_;
  XURL codebase_;
  XURL pendingAnchor_;
  int32_t refreshHops_ = 1;
};

class UCrawler : public UCrawlNode, public ULinkSink, public UListener {
 public:
  // Cookies of the crawler's requests to the session.
  static constexpr int kCookieFetch = 2000;
  static constexpr int kCookieImage = 2001;
  // Pieces in which a page is read.
  static constexpr int32_t kReadSize = 4096;

  // A crawler of `link` at `depth`, filed in `table` (borrowed; it owns the crawler). Opens
  // a crawl-log entry.
  UCrawler(UCrawlerTable& table, const ULink& link, int32_t depth);
  ~UCrawler() override;
  UCrawler(const UCrawler&) = delete;
  UCrawler& operator=(const UCrawler&) = delete;

  // Asks `session` (borrowed) for the link with `options` (borrowed; null: the session's).
  // `parent` (borrowed) is told childDone once the whole subtree has finished, possibly
  // before start returns. Requires: called once.
  void start(USession* session, UCrawlNode* parent, const UFetchRequest* options);

  // UListener: the end of the crawler's own fetch (kCookieFetch) or, for an image map, of
  // its image's (kCookieImage), after which the map itself is asked for; other cookies are
  // ignored. Touches nothing of the crawler after it finished.
  void notify(int cookie, int result) override;

  // ULinkSink: asks the table to follow `link`; logs it when it is not followed.
  void onLink(const ULink& link) override;

  // UCrawlNode
  void childDone(UCrawlNode* child) override;
  void itemFailed(UCrawlNode* node, int32_t result) override;

  XURL url() const override { return link_.url; }

  UCrawlNode* parent() const override { return parent_; }

  int32_t linkKind() const override { return link_.kind; }

  void addWork() { ++work_; }

  // Lowers the work count; at zero the crawler finishes (and tells its parent, last).
  void doneWork();

  const ULink& link() const { return link_; }

  int32_t depth() const { return depth_; }

  int32_t work() const { return work_; }

  bool isDone() const { return done_; }

 private:
  // Reads the fetched item: a redirect's target, an HTML page's links and title.
  void process();

  // Reads the page through a ULinkParser and stores the title it found in `entry`.
  void CacheDependents(UCacheEntry& entry, bool inSessionCache);  // NOLINT

  // The entry of `url` in the session's cache, else in any cache; false when none reads.
  bool findEntry(const XURL& url, UCacheEntry& entry, bool* inSessionCache = nullptr) const;

  void finish();
  void recordDepth();

  UCrawlerTable& table_;
  USession* session_ = nullptr;
  int32_t depth_;
  UCrawlNode* parent_ = nullptr;
  std::unique_ptr<UFetchRequest> imageMapOptions_;  // the options of an image map's request
  ULink link_;
  int32_t work_ = 0;
  bool done_ = false;
};

}  // namespace corvia
