// CPCHost: one browser connection to the local proxy. It reads exactly one HTTP request
// (CHttpRequestReader, event 12100), answers it on a later turn of the loop and closes; every
// answer is HTTP/1.0. A request is answered, in this order, by a proxycache command, an
// image-map click, a page or file of the pseudo host, a cached copy (304 "File Not Modified"
// when the browser's copy is current), the network when online, or the offline answer: a
// redirect to the pseudo host's "offline.htm" (pages) or "offlinep.htm" (POST), or 404 for
// an image. Requests the proxy cannot read get 400, 413 or 501 and the connection closes.
// The proxy server owns the connection and deletes it when it asks to be removed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classlib/RWCString.h"
#include "transport/CHttpRequestReader.h"
#include "transport/PCHostAcceptor.h"
#include "transport/TClient.h"
#include "transport/UListener.h"
#include "transport/XURL.h"

namespace corvia {

class PCPageHandler;
class PCProxyOwner;
class UCacheEntry;
class XInStream;
class PCProxyServer;
class XHttpReply;

// One point of a cached image map: where a click lands and where it leads (an empty URL
// means "no content").
struct UImageMapEntry {
  XURL url;
  int32_t x = 0;
  int32_t y = 0;
};

using UImageMapEntryList = std::vector<UImageMapEntry>;

// The entry nearest to (x, y) by squared distance, visiting the entries from the last to
// the first so that ties go to the entry stored last; null for an empty list. Computed in
// 64 bits, so coordinates of any size compare correctly.
const UImageMapEntry* nearestImageMapEntry(const UImageMapEntryList& entries, int32_t x, int32_t y);

// `text` with &, <, >, " and ' written as character references.
RWCString escapeHtml(const RWCString& text);

class CPCHost : public TClient, public UListener, public HttpHost {
 public:
  static constexpr int32_t kLargeSendBuffer = 12000;
  // Documents longer than this are sent through the large send buffer.
  static constexpr int32_t kLargeDocument = 10000;

  // Attaches to the switchboard (an own message number), to the connection's status events
  // and to the request reader. `server` (borrowed) owns this connection and gives it the
  // application. Check isReady before accepting a socket into it.
  explicit CPCHost(PCProxyServer& server);

  // Releases the own message number (queued messages for it are dropped).
  ~CPCHost() override;
  CPCHost(const CPCHost&) = delete;
  CPCHost& operator=(const CPCHost&) = delete;

  // The own message number could be allocated.
  bool isReady() const { return ownMessage_ != 0; }

  // Still open and its request head has not arrived whole.
  bool waitsForHead() const { return !removed_ && !request_.headRead(); }

  // Still open, its whole answer sent: it waits only for the browser to close.
  bool answered() const { return !removed_ && sendingShutDown(); }

  // When the connection was made, on the loop's clock (ms).
  uint64_t acceptedAtMs() const { return acceptedAtMs_; }

  // Closes the connection at once and asks the server to delete it (after the current
  // message), to free its slot for a connection that waits or because its head is late.
  void giveWay() { finish(); }

  // XWMHandler: the own message serves the request; everything else goes to TClient. May
  // delete this connection (through the server) when a status event says it has closed.
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

  // UListener: the request reader's kEventRequestRead and the connection's status events (see
  // onStatus).
  void notify(int event, int argument) override { onStatus(event, argument); }

  const CHttpRequestReader& request() const { return request_; }

 private:
  // kEventRequestRead: reading stops and the request is served on the own message.
  // kStatusClosed, kStatusAborted, kStatusNoSocket: closed; the server deletes this
  // connection. kStatusSendFailed: shut down. kStatusRecvFailed, kStatusPeerEnded before the
  // request was read whole: closed and deleted. Others are ignored.
  void onStatus(int event, int argument);

  // Closes and asks the server to delete this connection; nothing is touched afterwards.
  void finish();

  void serveRequest();

  // Answers a GET or HEAD from the proxy's own knowledge; false when it did not answer.
  bool serveLocally(XURL& u);

  // The image-map click step; false means "go on".
  bool serveImageMapClick(const XURL& u);

  // A page of the pseudo host's root directory; false when `u` is none.
  bool servePseudoRoot(const XURL& u, const RWCString& type);

  // The cached copy of `u`; false when no cache holds it.
  bool serveFromCache(const XURL& u);

  // A cached HTML page; `entry` is its cache entry.
  void sendCachedHtml(std::unique_ptr<XInStream> document, UCacheEntry& entry);

  // A cached document or a file of the pseudo host with its stored head, corrected: the
  // real length, the dates, and the type when none was stored.
  void sendDocument(const XURL& u, std::unique_ptr<XInStream> document, UCacheEntry& entry);

  // A client-side map of a cached page answers the click (redirect or no content); false
  // when it does not. Client maps are resolved by the HTML rewriting, which is not part of
  // this build yet: no map answers.
  bool resolveClientMap(const XURL& map, int32_t x, int32_t y);

  // The points of the cache's image-map data for `base` (a URL without fragment and query);
  // false when there are none.
  bool loadImageMap(const XURL& base, UImageMapEntryList& entries);

  // proxycache commands: true when the request was one and has been taken over by the page
  // handler (made on first use).
  bool handleCommand();

  // The request goes to the network; false when it cannot. Relaying is not part of this
  // build yet: nothing is relayed.
  bool relay();

  void answerOffline();
  void answerNotFound();
  void answerStatus(int code, const char* reason);
  void pageRedirect(const char* page);
  void urlRedirect(const XURL& target);
  void writeHead(const XHttpReply& head);

  // The current page request becomes a GET of `u`.
  void setCurrentPage(const XURL& u);

  bool isHead() const { return request_.method() == CHttpRequest::kMethodHead; }

  PCProxyServer& server_;
  PCProxyOwner* owner_;
  CHttpRequestReader request_;
  XURL url_;
  std::unique_ptr<PCPageHandler> pageHandler_;
  uint32_t ownMessage_ = 0;
  uint64_t acceptedAtMs_ = 0;
  // Handed back to the server, which frees it after the current message: messages still
  // queued for it meanwhile are dropped.
  bool removed_ = false;
};

}  // namespace corvia
