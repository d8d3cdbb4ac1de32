// CPCHost: one browser connection to the local proxy. It reads exactly one HTTP request
// (CHttpRequestReader, event 12100), answers it on a later turn of the loop and closes; every
// answer is HTTP/1.0. A request is answered, in this order, by a proxycache command, an
// image-map click, a page or file of the pseudo host, a cached copy (304 "File Not Modified"
// when the browser's copy is current), the network when online, or the offline answer: a
// redirect to the pseudo host's "offline.htm" (pages) or "offlinep.htm" (POST), or 404 for
// an image. Requests the proxy cannot read get 400, 413 or 501 and the connection closes.
// A relayed HTML page may get a tool frame, and a cached one its links marked and a
// freshness banner (UBannerInserter, UCachedPageWriter).
// The proxy server owns the connection and deletes it when it asks to be removed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classlib/RWCString.h"
#include "proxy/UPageOutput.h"
#include "transport/CHttpRequestReader.h"
#include "transport/PCHostAcceptor.h"
#include "transport/TClient.h"
#include "transport/UEventSink.h"
#include "transport/UHtmlFilterStream.h"
#include "transport/UHtmlTokenSink.h"
#include "transport/UListener.h"
#include "transport/XURL.h"

namespace corvia {

class CHttpSocket;
class PCPageHandler;
class PCProxyOwner;
class UBannerInserter;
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

class CPCHost : public TClient,
                public UListener,
                public HttpHost,
                public UHtmlTokenSink,
                public UEventSink {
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

  // XWMHandler: the own message serves the request; everything else goes to TClient, and a
  // request that it completed is served before this returns. May delete this connection
  // (through the server) when a status event says it has closed.
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

  // UListener: the request reader's kEventRequestRead and the connection's status events (see
  // onStatus).
  void notify(int event, int argument) override { onStatus(event, argument); }

  // UEventSink: the relay socket's head (kEventHttpHead) and end (kEventHttpDone); other
  // events and other sockets are ignored. May delete the relay socket, never this
  // connection.
  void notify(CHttpSocket* source, int event, int code) override;

  // UHtmlTokenSink: one token of a relayed page that gets a tool frame, written to the
  // browser with the frame's parts where they belong.
  void handleToken(int kind, const char* text, int length) override;

  const CHttpRequestReader& request() const { return request_; }

 private:
  friend class UCachedPageWriter;

  // The relay's body sink for a page with a tool frame: the bytes pass through the filter,
  // and what its tokens wrote goes on to the browser after each piece. Takes nothing once
  // the browser connection no longer writes, which ends the fetch.
  class FramedBody : public XOutStream {
   public:
    explicit FramedBody(CPCHost& host) : host_(host) {}

    using XOutStream::write;
    int32_t write(const char* bytes, int32_t n) override;

   private:
    CPCHost& host_;
  };

  // kEventRequestRead: reading stops and the request is served when the message that read it
  // has been handled (on the own message when it was read outside one).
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

  // A cached HTML page (`document`, read here) with its links marked and the freshness
  // banner; `entry` is its cache entry. Shuts the connection down.
  void sendCachedHtml(std::unique_ptr<XInStream> document, UCacheEntry& entry);

  // A cached document or a file of the pseudo host with its stored head, corrected: the
  // real length, the dates, and the type when none was stored.
  void sendDocument(const XURL& u, std::unique_ptr<XInStream> document, UCacheEntry& entry);

  // The client-side map named by `map`'s fragment in the cached page `map` names answers
  // the click at (x, y) with a redirect to the first area that holds it; false when the
  // page is not cached, has no such map or no area holds the point.
  bool resolveClientMap(const XURL& map, int32_t x, int32_t y);

  // The points of the cache's image-map data for `base` (a URL without fragment and query);
  // false when there are none.
  bool loadImageMap(const XURL& base, UImageMapEntryList& entries);

  // proxycache commands: true when the request was one and has been taken over by the page
  // handler (made on first use).
  bool handleCommand();

  // The request goes to the network, directly or through the upstream proxy; the answer
  // comes through notify. Answers at once (with an error page) when the upstream proxy, or
  // the request's own URL, names this proxy itself.
  void relay();

  // The relay socket's head: written to the browser, with the tool frame set up for an
  // HTML page and the page added to a recording.
  void onRelayHead(CHttpSocket& socket);

  // The relay's end with `code` (a CHttpSocket::HSERR): the pending frame parts, or an
  // error page when no head was passed on; then the connection shuts down.
  void onRelayDone(int code);

  // While a package is recorded, the relayed page joins it once.
  void recordPage();

  // The connection still takes output for the browser.
  bool takesOutput() const;

  void answerOffline();
  void answerNotFound();
  void answerStatus(int code, const char* reason);
  void pageRedirect(const char* page);
  void urlRedirect(const XURL& target);
  void writeHead(const XHttpReply& head);

  // A page served under the pseudo host's name that the program did not render itself
  // (a file, or what the patcher fetched) runs no script and submits no form with the
  // pseudo host's rights.
  static void sandbox(XHttpReply& head);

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
  // Relayed HTML with a tool frame passes through the filter to handleToken, which writes
  // into pageOut_.
  UHtmlFilterStream filter_;
  UPageOutput pageOut_{*this};
  FramedBody framedBody_{*this};
  std::unique_ptr<UBannerInserter> banner_;
  // Declared after what it writes into, so that it goes first.
  std::unique_ptr<CHttpSocket> relay_;
  bool relayHeadPassed_ = false;
  // Handed back to the server, which frees it after the current message: messages still
  // queued for it meanwhile are dropped.
  bool removed_ = false;
  // Depth of handle's calls into the connection, and a request read inside one that is
  // served once it returns.
  int handling_ = 0;
  bool serveDue_ = false;
};

}  // namespace corvia
