/*
 * Answers one browser request per connection: from the command handler, an image map, a page of
 * the pseudo host or the cache, or else by relaying it or sending the offline answer. Socket
 * messages enter through handle; a status event marks the request as read, and serveRequest runs
 * once the connection's own calls have unwound. From there the serve functions run in a fixed
 * order, and a true result means an answer has been started and nothing else may be written. Page
 * state such as the current request lives in the shared owner, so it outlasts this connection.
 * finish closes the socket and hands the object to the server for removal, after which later
 * messages are ignored.
 */
#include "proxy/CPCHost.h"

#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "foundation/XInStream.h"
#include "foundation/XLog.h"
#include "platform/EventLoop.h"
#include "proxy/PCPageHandler.h"
#include "proxy/PCProxyOwner.h"
#include "proxy/PCProxyServer.h"
#include "proxy/UBannerInserter.h"
#include "proxy/UTemplateProcessor.h"
#include "transport/CHttpSocket.h"
#include "transport/HttpDate.h"
#include "transport/HttpRedirect.h"
#include "transport/HttpUtil.h"
#include "transport/TransportEvents.h"
#include "transport/XHttpReply.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

namespace {

constexpr int kShutDown = CConnection::kStopReading | CConnection::kStopWriting;

const char kHtml[] = "text/html";

// |a - b| without overflow.
uint64_t distance(int32_t a, int32_t b) {
  // The subtraction needs 64 bits: the widest case, -2147483648 against 2147483647, differs by
  // 4294967295, which no int32_t can hold.
  const int64_t d = int64_t{a} - int64_t{b};
  return static_cast<uint64_t>(d < 0 ? -d : d);
}

// dx * dx + dy * dy, saturated at the largest value (each square fits; their sum may not).
uint64_t squaredDistance(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
  const uint64_t dx = distance(ax, bx);
  const uint64_t dy = distance(ay, by);
  const uint64_t sx = dx * dx;
  const uint64_t sy = dy * dy;
  // Compares before adding, so the sum is never formed when it would wrap. Offsets of 3 and 4 give
  // 9 + 16 = 25; two offsets of 4294967295 saturate.
  return sx > std::numeric_limits<uint64_t>::max() - sy ? std::numeric_limits<uint64_t>::max()
                                                        : sx + sy;
}

// Counts a call into the connection while it runs, however it ends (an exception
// included); the count is left alone when the call deleted the connection.
class CallDepth {
 public:
  CallDepth(int& depth, const platform::LiveMarker::Guard& alive) : depth_(depth), alive_(alive) {
    ++depth_;
  }

  // The counter is a member of the connection, so it may be touched only while the guard says the
  // connection still exists.
  ~CallDepth() {
    if (alive_) {
      --depth_;
    }
  }

  // A copy would count down a second time for a single count up.
  CallDepth(const CallDepth&) = delete;
  CallDepth& operator=(const CallDepth&) = delete;

 private:
  int& depth_;
  const platform::LiveMarker::Guard& alive_;
};

}  // namespace

// Returns the entry closest to the click, or null for an empty list. The walk runs from the back
// and replaces only on a strictly smaller distance, so of equally near entries the last one wins:
// with points (0,0) and (10,0), a click at (5,0) is 25 from both and picks the second. The pointer
// refers into `entries` and is valid only while that list is unchanged.
const UImageMapEntry* nearestImageMapEntry(const UImageMapEntryList& entries,
                                           int32_t x,
                                           int32_t y) {
  const UImageMapEntry* best = nullptr;
  uint64_t bestDistance = std::numeric_limits<uint64_t>::max();
  for (size_t i = entries.size(); i-- > 0;) {
    const uint64_t d = squaredDistance(entries[i].x, entries[i].y, x, y);
    // The null test lets the first entry examined win even when its distance is saturated and so
    // not below the starting value.
    if (best == nullptr || d < bestDistance) {
      bestDistance = d;
      best = &entries[i];
    }
  }
  return best;
}

RWCString escapeHtml(const RWCString& text) {
  return UTemplateProcessor::escapeForPage(text.view());
}

CPCHost::CPCHost(PCProxyServer& server)
    : server_(server),
      owner_(server.owner()),
      acceptedAtMs_(platform::EventLoop::instance().nowMs()) {
  ownMessage_ = XWMSwitchboard::allocateId(this);
  filter_.setSink(static_cast<UHtmlTokenSink*>(this));
  TClient::attach(static_cast<UListener*>(this));
  request_.attach(*this, static_cast<UListener*>(this));
}

CPCHost::~CPCHost() {
  // The handler and its processor go first: a late command completion then reaches nobody.
  pageHandler_.reset();
  relay_.reset();
  XWMSwitchboard::releaseId(ownMessage_);
}

// Runs one message through the base class and then serves a request that became complete during
// it. The base call may delete this object, so no member is read afterwards until the guard has
// been checked.
int CPCHost::handle(uint32_t message, uint32_t wParam, int32_t lParam) {
  if (removed_) {
    return 0;
  }
  // This message is the one onStatus posts to itself when a request completes outside handle.
  if (ownMessage_ != 0 && message == ownMessage_) {
    serveRequest();
    return 0;
  }
  const platform::LiveMarker::Guard alive = liveGuard();
  int result = 0;
  {
    // The inner block ends the count before the test below; with nested calls only the outermost
    // one sees zero and serves.
    const CallDepth depth(handling_, alive);
    result = TClient::handle(message, wParam, lParam);
  }
  if (!alive) {
    return result;
  }
  // The request read during this message is answered now that the connection's own calls
  // have returned: nothing but the wait for the next turn of the loop lay between them.
  if (serveDue_ && handling_ == 0 && !removed_) {
    // Cleared before serving, so a message that arrives while the answer is being made cannot
    // serve the same request again.
    serveDue_ = false;
    serveRequest();
  }
  return result;
}

void CPCHost::onStatus(int event, int /*argument*/) {
  switch (event) {
    case kEventRequestRead:
      // Nothing after the first request is read; the connection ends with its answer.
      stopReading();
      if (handling_ > 0) {
        serveDue_ = true;  // served at the end of this message (handle)
      } else {
        // Not inside handle, so there is no later point in this call to serve from; the posted
        // message does it.
        XWMSwitchboard::postMessage(ownMessage_, 0, 0);
      }
      return;
    case kStatusClosed:
    case kStatusAborted:
    case kStatusNoSocket:
      finish();
      return;
    case kStatusSendFailed:
      shutdown(kShutDown);
      return;
    case kStatusRecvFailed:
    case kStatusPeerEnded:
      // A peer that stopped before its request was whole will never complete it.
      if (!request_.finished()) {
        shutdown(kShutDown);
        finish();
      }
      return;
    default:
      return;
  }
}

// Safe to call for several closing events: after the first one has completed, removed_ makes the
// rest do nothing.
void CPCHost::finish() {
  if (removed_) {
    return;
  }
  close();
  // A browser that went away ends the relayed fetch.
  relay_.reset();
  // Set before the server is told, so handle drops anything that still arrives. The removal comes
  // last because no member may be needed after it.
  removed_ = true;
  server_.removeHost(this);
}

void CPCHost::serveRequest() {
  if (owner_ == nullptr) {
    answerStatus(500, "Internal Server Error");
    return;
  }
  RWCString agent;
  // Only the first User-Agent seen is kept; later requests leave it alone.
  if (owner_->browserAgent().isNull() && request_.get("User-Agent", agent)) {
    owner_->setBrowserAgent(agent);
  }
  if (request_.failStatus() == 400) {
    answerStatus(400, "Bad Request");
    return;
  }
  if (request_.failStatus() == 413) {
    answerStatus(413, "Request Entity Too Large");
    return;
  }
  // Commands come before the method is looked at, so the handler can take a request of any method.
  if (handleCommand()) {
    return;
  }
  url_ = request_.url();
  switch (request_.method()) {
    case CHttpRequest::kMethodGet:
    case CHttpRequest::kMethodHead:
      // url_ goes in by reference: a "/reply-N" directory is stripped from it, and a later
      // not-found answer names the stripped URL.
      if (serveLocally(url_)) {
        return;
      }
      if (owner_->isOnline()) {
        relay();
        return;
      }
      answerOffline();
      return;
    case CHttpRequest::kMethodPost:
      // A POST is not looked up in the cache; it goes to the network or, offline, is remembered
      // before the redirect to its own page.
      if (owner_->isOnline()) {
        relay();
        return;
      }
      owner_->setCurrentRequest(request_);
      owner_->recordLastNetworkRequest(request_);
      pageRedirect("offlinep.htm");
      return;
    default:
      // CONNECT and every other method: the proxy has no answer for them.
      answerStatus(501, "Not Implemented");
      return;
  }
}

// Tries the local sources in turn and returns false when none has an answer. For hosts other than
// the pseudo host, only image maps and the cache apply.
bool CPCHost::serveLocally(XURL& u) {
  if (serveImageMapClick(u)) {
    return true;
  }
  const RWCString& pseudoHost = owner_->pseudoHost();
  if (pseudoHost.isNull() || u.text(XURL::kFormHost) != pseudoHost) {
    return serveFromCache(u);
  }
  int32_t x = 0;
  int32_t y = 0;
  if (u.hasExtension("map") && parseMapClick(u, x, y)) {
    RWCString name = u.text(XURL::kFormFileName);
    // Cuts the four characters of ".map": "nav.map" has length 7, is cut at 3 and becomes "nav",
    // looked up as "maps.htm#nav". The length test keeps the unsigned subtraction from wrapping.
    name.remove(name.length() >= 4 ? name.length() - 4 : 0);
    XURL map;
    map.set("http://" + pseudoHost + "/template/maps.htm#" + name, XURL::kSetText);
    if (resolveClientMap(map, x, y)) {
      return true;
    }
  }
  const RWCString type = mimeTypeForExtension(u.text(XURL::kFormExtension));
  const RWCString directory = u.text(XURL::kFormDirectory);
  if (owner_->aggCacher() && directory == "/" && type == kHtml) {
    // A fresh directory for every visit keeps browsers from showing a stale copy.
    const int32_t number = owner_->takeAggCacheNumber();
    XURL target = u;
    // With number 7, "/home.htm" is redirected to "/reply-7/home.htm". When that comes back its
    // directory is no longer "/", so it is not redirected again.
    target.set("reply-" + RWCString(std::to_string(number).c_str()), XURL::kSetDirectory);
    urlRedirect(target);
    return true;
  }
  if (directory.startsWith("/reply-")) {
    // Pages are expected under a numbered directory, other files are not; such a reference is
    // logged but still served.
    if (type != kHtml) {
      browserLog.begin("");
      browserLog << "Template Error: Slow reference to:" << u.text().data() << "\n";
      browserLog.end("");
    }
    // Finds the slash that ends the numbered part: in "/reply-7/sub/" it is at 8, leaving "/sub/".
    const size_t second = directory.index("/", 1);
    u.set(second == RWCString::kNpos ? RWCString() : directory(second, directory.length() - second),
          XURL::kSetDirectory);
  }
  if (servePseudoRoot(u, type)) {
    return true;
  }
  return serveFromCache(u);
}

// Turns a click on a server-side map into a redirect. A remembered client-side map is tried first,
// then the map file cached under the URL without its query. False means the URL is to be served
// like any other.
bool CPCHost::serveImageMapClick(const XURL& u) {
  int32_t x = 0;
  int32_t y = 0;
  if (u.text(XURL::kFormQuery).isNull() || !parseMapClick(u, x, y)) {
    return false;
  }
  // A remembered client-side map answers only while some cache still holds its page.
  XURL map;
  UCacheMgr* cache = owner_->cacheManager();
  if (server_.findImageMap(u, map) && cache != nullptr && cache->findCache(map) &&
      resolveClientMap(map, x, y)) {
    return true;
  }
  XURL base;
  base.set(u.text(XURL::kFormNoQuery), XURL::kSetText);
  UImageMapEntryList entries;
  entries.reserve(64);
  if (!loadImageMap(base, entries)) {
    return false;
  }
  const UImageMapEntry* nearest = nearestImageMapEntry(entries, x, y);
  if (nearest == nullptr) {
    return false;
  }
  // An entry without a URL is a spot that leads nowhere; status 204 leaves the browser on the page
  // it shows.
  if (!nearest->url.isEmpty()) {
    urlRedirect(nearest->url);
    return true;
  }
  answerStatus(204, "No Content");
  return true;
}

// Answers HTML requests in the root directory of the pseudo host from templates. An empty file
// name means "home.htm", or the first-time page on the first visit.
bool CPCHost::servePseudoRoot(const XURL& u, const RWCString& type) {
  if (u.text(XURL::kFormDirectory) != "/" || type != kHtml) {
    return false;
  }
  XHttpReply head;
  head.setStatus(200, "Ok");
  head.set("Content-Type", kHtml);
  setDateHeaders(head);
  const RWCString name = u.text(XURL::kFormFileName);
  const RWCString page = name.isNull() ? RWCString("home.htm") : name;
  const bool firstVisit = owner_->firstTime() && name.isNull() && !owner_->firstTimeShown();
  if (!firstVisit && !owner_->hasPage(page)) {
    // A page that has no template gets the not-found answer, not an empty page.
    answerNotFound();
    return true;
  }
  // These pages do not become the current page: the offline answer has just stored the failed
  // request there, and setting it again would overwrite that.
  if (name == "splash.htm" || name == "offline.htm" || name == "offlinep.htm") {
    writeHead(head);
    if (!isHead()) {
      owner_->renderPage(name, *this);
    }
    shutdown(kShutDown);
    return true;
  }
  if (firstVisit) {
    // Marked before the redirect, so the next visit to the root gets the home page.
    owner_->markFirstTimeShown();
    setCurrentPage(u);
    pageRedirect("1sttime.htm");
    return true;
  }
  setCurrentPage(u);
  setSendBufferSize(kLargeSendBuffer);
  writeHead(head);
  // Sends the head on its way before the rendering starts.
  shutdown(kFlush);
  if (isHead()) {
    shutdown(kShutDown);
    return true;
  }
  owner_->renderPage(page, *this);
  shutdown(kShutDown);
  return true;
}

// Answers from the cache when it holds `u`. Once the entry is found the result is true even if the
// document cannot be opened, as the not-found answer has then been sent.
bool CPCHost::serveFromCache(const XURL& u) {
  UCacheMgr* cache = owner_->cacheManager();
  if (cache == nullptr || !cache->findCache(u)) {
    return false;
  }
  UCacheEntry entry;
  (void)cache->fetchEntry(u, entry);

  RWCString since;
  XTime sinceTime;
  // An equal time counts as unchanged. An entry with a hit count of zero is sent in full whatever
  // date the browser gives.
  if (request_.get("If-Modified-Since", since) && parseHttpDate(since, sinceTime) &&
      entry.hitCount != 0 && UCacheMgr::lastModified(entry) <= sinceTime) {
    XHttpReply head;
    head.parse(entry.headers);
    head.setStatus(304, "File Not Modified");
    setDateHeaders(head);
    writeHead(head);
    shutdown(kShutDown);
    return true;
  }

  const RWCString extension = u.text(XURL::kFormExtension);
  if (u.text(XURL::kFormDirectory) == "/" &&
      (extension.isNull() || u.hasExtension("htm") || u.hasExtension("html"))) {
    setCurrentPage(u);
  }

  // redirectUrl only selects this branch; the fields the browser receives come from the stored
  // head.
  if (!entry.redirectUrl.isEmpty()) {
    XHttpReply head;
    head.parse(entry.headers);
    head.setStatus(302, "Temporary Redirect");
    // The stored head may carry the length of the origin's own redirect page, which is
    // not kept: the answer has no body.
    head.setContentLength(0);
    writeHead(head);
    shutdown(kShutDown);
    return true;
  }

  // Opened before any head is written, while the status can still become 404.
  std::unique_ptr<XInStream> document = cache->openDocument(u, entry, true);
  if (document == nullptr) {
    answerNotFound();
    return true;
  }
  const bool pseudo = cache->isPseudoHost(u);
  // HTML goes through sendCachedHtml, except pages under "/sample" on the pseudo host, which are
  // sent unprocessed and get the sandbox header fields in sendDocument.
  if (entry.mediaType() == kHtml &&
      !(pseudo && u.text(XURL::kFormDirectory).startsWith("/sample"))) {
    if (!isHead()) {
      setCurrentPage(u);
    }
    sendCachedHtml(std::move(document), entry);
    return true;
  }
  sendDocument(u, std::move(document), entry);
  return true;
}

// Sends the file as it is stored, under its stored head with the status, date and length replaced.
void CPCHost::sendDocument(const XURL& u, std::unique_ptr<XInStream> document, UCacheEntry& entry) {
  UCacheMgr* cache = owner_->cacheManager();
  XHttpReply head;
  head.parse(entry.headers);
  if (!head.has("Last-Modified")) {
    head.set("Last-Modified", formatHttpDate(UCacheMgr::lastModified(entry)));
  }
  head.set("Date", formatHttpDate(XTime::now()));
  head.setStatus(200, "Ok");
  // The length of the data file itself: a stored length that disagrees would cut the
  // document short or leave the browser waiting for bytes that never come.
  const int32_t length = document->size();
  head.set("Content-Length", RWCString(std::to_string(length).c_str()));
  if (!head.has("Content-Type")) {
    // Files of the pseudo host have no stored type: their extension's type, or none.
    const RWCString& type = entry.contentType();
    if (!type.isNull()) {
      head.set("Content-Type", type);
    }
  }
  if (cache->isPseudoHost(u) && entry.mediaType() == kHtml) {
    sandbox(head);
  }
  if (length > kLargeDocument) {
    setSendBufferSize(kLargeSendBuffer);
  }
  writeHead(head);
  if (!isHead()) {
    // The connection takes ownership, because the document is still being read after this function
    // returns. For HEAD it is dropped here, and the head still states its length.
    queueSource(CConnection::owned(std::move(document)));
  }
  shutdown(kShutDown);
}

// Fills `entries` from the cached map; a map that loads but has no entries counts as a failure.
bool CPCHost::loadImageMap(const XURL& base, UImageMapEntryList& entries) {
  UCacheMgr* cache = owner_->cacheManager();
  if (cache == nullptr) {
    return false;
  }
  return cache->loadImageMap(base, [&entries](int32_t x, int32_t y, const XURL& target) {
    entries.push_back(UImageMapEntry{target, x, y});
  }) && !entries.empty();
}

bool CPCHost::handleCommand() {
  // Built on the first request and kept until the destructor. Without a command owner, requests
  // are treated as ordinary ones.
  if (!pageHandler_) {
    PCCommandOwner* commands = owner_->commandOwner();
    if (commands == nullptr) {
      return false;
    }
    pageHandler_ = std::make_unique<PCPageHandler>();
    pageHandler_->bind(*this, *commands);
  }
  return pageHandler_->handleRequest(request_);
}

void CPCHost::answerOffline() {
  const RWCString type = mimeTypeForExtension(url_.text(XURL::kFormExtension));
  browserLog.begin("");
  browserLog << url_.text().data() << "\n"
             << "*** Unavailable\n";
  browserLog.end("");
  // An HTML page is no use in place of an inline image, so images get a plain 404 and leave the
  // remembered request untouched.
  if (type == "image/gif" || type == "image/jpeg") {
    answerNotFound();
    return;
  }
  // Stored before redirecting, since the browser fetches "offline.htm" with a new request and the
  // owner is what carries the failed one across.
  owner_->setCurrentRequest(request_);
  owner_->recordLastNetworkRequest(request_);
  pageRedirect("offline.htm");
}

void CPCHost::answerNotFound() {
  XHttpReply head;
  head.setStatus(404, "Not found");
  head.set("Content-Type", kHtml);
  writeHead(head);
  // The URL comes from the request: escaped, it cannot add markup to the proxy's answer.
  write("Unable to find resource:" + escapeHtml(url_.text()));
  shutdown(kShutDown);
}

// Sends a head without a body; closing the connection marks its end.
void CPCHost::answerStatus(int code, const char* reason) {
  XHttpReply head;
  head.setStatus(code, reason);
  writeHead(head);
  shutdown(kShutDown);
}

void CPCHost::pageRedirect(const char* page) {
  makeRedirect(*this, page, owner_->pseudoHost());
}

void CPCHost::urlRedirect(const XURL& target) {
  makeRedirect(*this, target);
}

void CPCHost::writeHead(const XHttpReply& head) {
  write(head.toText());
}

// Remembers only the URL, as a plain GET, so the header fields and method of the actual request
// are not carried over.
void CPCHost::setCurrentPage(const XURL& u) {
  owner_->setCurrentRequest(CHttpRequest(CHttpRequest::kMethodGet, u.text()));
}

}  // namespace corvia
