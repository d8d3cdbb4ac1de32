// CHttpSocket: one HTTP/1.0 request to a web server, directly or through an HTTP proxy,
// over its own TClient. It tells its owner (a UEventSink) kEventHttpSent (3052) when the
// request has been written, kEventHttpHead (3050, with the status code) when the answer's
// head has been read, and kEventHttpDone (3051, with an HSERR) once at the end; body bytes
// go straight to the owner's stream. One socket serves one request; the owner deletes it
// after kEventHttpDone, or inside any of its handlers, after which nothing more happens.
// Nothing is reported after kEventHttpDone, and no byte reaches the sink after it (an abort
// while connecting ends the exchange; the request is then never sent).
//  - Directly, only http URLs are fetched (anything else ends with kRefused, unsent);
//    through a proxy any absolute URL is passed on.
//  - The request line's location is percent-encoded for bytes at or below 0x20 and 0x7F.
//  - "Accept" and "Host" (with ":port" for a port other than 80) are added when absent.
//  - A body cut short of its Content-Length, and a chunked body cut short of its last
//    chunk or whose framing is bad, end with kAborted, never success; a server
//    that closes without sending a byte gives no kEventHttpHead and ends with kRefused.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/XOutStream.h"
#include "platform/LiveMarker.h"
#include "transport/CHttpAnswerReader.h"
#include "transport/CHttpRequest.h"
#include "transport/TClient.h"
#include "transport/UListener.h"
#include "transport/XURL.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

class UEventSink;

class CHttpSocket : public CHttpRequest, public UListener {
 public:
  // Outcome codes of kEventHttpDone.
  enum class HSERR : int {
    kSuccess = 0,      // closed after a status 200-299 other than 204
    kNotFound = 1,     // connect failed with 10051 (name not found, network unreachable)
    kBusy = 2,         // connect failed with 10060 (time-out)
    kRefused = 3,      // any other connect failure, no socket, or another status
    kNotModified = 4,  // status 304
    kRedirected = 5,   // status 301, 302, 303, 307 or 308
    kNoContent = 6,    // status 204
    kAborted = 7,      // abort, inactivity, transfer error, unwritten request, cut body
    kClosedAfterAbort = 9,
  };

  static constexpr const char* kDefaultAccept =
      "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

  // The connection's receive buffer: an answer is read in pieces as large as the socket
  // holds, so that a document reaches its sink in a few writes and costs a few reads.
  static constexpr int32_t kReceiveBytes = 64 * 1024;

  CHttpSocket();
  ~CHttpSocket() override;
  CHttpSocket(const CHttpSocket&) = delete;
  CHttpSocket& operator=(const CHttpSocket&) = delete;

  // The HTTP proxy to go through; empty for a direct connection. Set before send.
  void setProxy(const XURL& proxy) { proxy_ = proxy; }

  const XURL& proxy() const { return proxy_; }

  // Adds the default fields and connects; the events follow on later turns of the loop.
  // `bodySink` (may be null: the body is then kept until a sink is set) and `owner` are
  // borrowed and must outlive the exchange or be replaced first.
  void send(XOutStream* bodySink, UEventSink* owner);

  // Replaces both; body bytes kept so far, and those that follow, go to the new sink.
  void setReceiver(XOutStream* bodySink, UEventSink* owner);

  // Aborts the connection; the owner then gets kEventHttpDone with kAborted.
  void abort();

  // Writes bytes to the connection's output side; returns the count taken.
  virtual int32_t write(const char* bytes, int32_t n);

  // UListener: the connection's status events and data event (kEventRequestData).
  void notify(int event, int argument) override;

  // The answer's status line and fields (complete once kEventHttpHead has been sent).
  const XHttpReply& reply() const { return answer_.reply(); }

  // -1 until the head has been read.
  int statusCode() const { return answer_.status(); }

  // The request as written.
  const RWCString& requestText() const { return requestText_; }

  // The request line's location for `url`: through a proxy the URL without its fragment,
  // directly the path and "?query"; bytes at or below 0x20 and 0x7F percent-encoded.
  static RWCString location(const XURL& url, bool viaProxy);

  // The HSERR for a connection that closed after an answer with `status`.
  static HSERR outcomeOf(int status);

 private:
  // The connection's received bytes come here first.
  class Input : public XOutStream {
   public:
    explicit Input(CHttpSocket& socket) : socket_(socket) {}

    using XOutStream::write;
    int32_t write(const char* buffer, int32_t n) override;

   private:
    CHttpSocket& socket_;
  };

  // Reports a refusal found in send on a later turn of the loop.
  class Deferred : public XWMHandler {
   public:
    explicit Deferred(CHttpSocket& socket) : socket_(socket) {}

    ~Deferred() override;
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;

    void post();
    int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

   private:
    CHttpSocket& socket_;
    uint32_t id_ = 0;
  };

  void writeRequest();
  void onData();
  void onClosed(int argument);
  // Hands the body bytes held to the sink; false when this socket was deleted meanwhile.
  [[nodiscard]] bool passBody();
  // Sends kEventHttpDone once; the owner may delete this socket.
  void done(HSERR code);
  // Tells the owner; false when this socket was deleted during the call.
  [[nodiscard]] bool tell(int event, int code);

  TClient client_;
  Input input_{*this};
  Deferred deferred_{*this};
  XOutStream* sink_ = nullptr;
  UEventSink* owner_ = nullptr;
  CHttpAnswerReader answer_;
  RWCString requestText_;
  XURL proxy_;
  bool transferError_ = false;
  bool aborted_ = false;
  bool finished_ = false;
  bool headFailed_ = false;
  bool headReported_ = false;  // kEventHttpHead has been sent
  bool received_ = false;      // some byte of the answer has arrived
  CHttpAnswerReader::Result lastRead_ = CHttpAnswerReader::Result::kNeedMore;
  platform::LiveMarker live_;
};

}  // namespace corvia
