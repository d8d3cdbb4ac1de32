/*
 * Runs one exchange as a chain of callbacks. send starts the connect, kStatusConnected leads to
 * writeRequest, and received bytes enter through Input::write, which stores them in answer_ until
 * onData has reported the head and then passes them straight to the sink. When the connection
 * closes, onClosed judges the answer and done reports the outcome and sets finished_, after which
 * late bytes and events are ignored. Owner and sink may delete the socket inside a call, so code
 * that goes on after such a call first checks a guard taken from live_.
 */
#include "transport/CHttpSocket.h"

#include <string>

#include "platform/Sockets.h"
#include "transport/TransportEvents.h"
#include "transport/UEventSink.h"

namespace corvia {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// A space (0x20) becomes "%20" and a CR (0x0D) "%0D", so neither can split the request line. An
// existing '%' stays as it is, so text that is already encoded is not encoded twice; bytes from
// 0x80 up also pass unchanged.
RWCString encodeControls(const RWCString& text) {
  std::string out;
  out.reserve(text.length());
  for (char ch : text.str()) {
    // Where char is signed, a byte from 0x80 up would be negative, pass the <= 0x20 test and index
    // kHex out of range.
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return RWCString(std::move(out));
}

// Falls back to 80 for a port outside 1 to 65535; without the range test the cast would turn 65536
// into 0.
uint16_t portOf(const XURL& url) {
  int port = url.port();
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : uint16_t{80};
}

}  // namespace

// Returns n once the block has been dealt with, even if none of it was body for the sink, and 0
// when the sink took less than it was given.
int32_t CHttpSocket::Input::write(const char* buffer, int32_t n) {
  if (n <= 0) {
    return 0;
  }
  CHttpSocket& s = socket_;
  if (s.finished_) {
    return n;  // the exchange is over: late bytes are dropped
  }
  s.received_ = true;
  // A complete head is not enough: until onData has sent kEventHttpHead, body bytes are stored, so
  // that the sink gets none before the owner knows the status.
  if (!s.answer_.complete() || !s.headReported_ || s.sink_ == nullptr) {
    // Read in the data event that follows, or kept until a sink is set.
    s.lastRead_ = s.answer_.feed(buffer, static_cast<size_t>(n));
    return n;
  }
  // The sink may delete the socket; nothing is touched after the call.
  if (s.answer_.canPass()) {
    // Straight from the receive buffer to the sink, without a copy in between.
    const auto size = static_cast<int32_t>(s.answer_.pass(static_cast<size_t>(n)));
    return size == 0 || s.sink_->write(buffer, size) == size ? n : 0;
  }
  s.answer_.feed(buffer, static_cast<size_t>(n));
  // The body is a local string, so the bytes stay valid while the sink reads them even if it
  // deletes the socket.
  std::string body = s.answer_.takeBody();
  auto size = static_cast<int32_t>(body.size());
  return size == 0 || s.sink_->write(body.data(), size) == size ? n : 0;
}

CHttpSocket::Deferred::~Deferred() {
  if (id_ != 0) {
    XWMSwitchboard::releaseId(id_);
  }
}

void CHttpSocket::Deferred::post() {
  if (id_ == 0) {
    id_ = XWMSwitchboard::allocateId(this);
  }
  if (id_ != 0) {
    XWMSwitchboard::postMessage(id_, 0, 0);
  }
}

// done may let the owner delete the socket and this member with it, so no member is used
// afterwards.
int CHttpSocket::Deferred::handle(uint32_t, uint32_t, int32_t) {
  socket_.done(HSERR::kRefused);
  return 0;
}

CHttpSocket::CHttpSocket() {
  client_.setReceiveBufferSize(kReceiveBytes);
  client_.attach(this);
}

CHttpSocket::~CHttpSocket() {
  client_.close();
}

// The guard is taken before the call because live_ is itself a member and cannot be read once the
// socket is gone. Without an owner nobody can delete it here, hence true.
bool CHttpSocket::tell(int event, int code) {
  if (owner_ == nullptr) {
    return true;
  }
  const platform::LiveMarker::Guard alive = live_.guard();
  owner_->notify(this, event, code);
  return static_cast<bool>(alive);
}

void CHttpSocket::done(HSERR code) {
  if (finished_) {
    return;
  }
  // Set before the owner is called, so that anything its handler triggers finds the exchange
  // already over and the first code stands.
  finished_ = true;
  // The owner may delete this socket: nothing after the call.
  if (owner_ != nullptr) {
    owner_->notify(this, kEventHttpDone, static_cast<int>(code));
  }
}

// Encoding comes last so that it covers path and query alike: path "/a b" with query "q=1" gives
// "/a%20b?q=1". An empty path becomes "/", since the request line needs a target.
RWCString CHttpSocket::location(const XURL& url, bool viaProxy) {
  RWCString loc;
  if (viaProxy) {
    loc = url.text(XURL::kFormNoFragment);
  } else {
    loc = url.text(XURL::kFormPath);
    if (loc.isNull()) {
      loc = "/";
    }
    RWCString query = url.text(XURL::kFormQuery);
    if (!query.isNull()) {
      loc.append("?").append(query);
    }
  }
  return encodeControls(loc);
}

// 204 has its own case and so never reaches the 2xx range below: 206 gives kSuccess, 404 and 300
// give kRefused.
CHttpSocket::HSERR CHttpSocket::outcomeOf(int status) {
  switch (status) {
    case 204:
      return HSERR::kNoContent;
    case 304:
      return HSERR::kNotModified;
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return HSERR::kRedirected;
    default:
      return status >= 200 && status <= 299 ? HSERR::kSuccess : HSERR::kRefused;
  }
}

void CHttpSocket::send(XOutStream* bodySink, UEventSink* owner) {
  client_.setDataSink(&input_, this, kEventRequestData);
  sink_ = bodySink;
  owner_ = owner;
  if (!has("Accept")) {
    append("Accept", kDefaultAccept);
  }
  if (!has("Host")) {
    // Host names the server of the URL even when the connection goes to a proxy.
    RWCString host = url_.text(XURL::kFormHost);
    int port = url_.port();
    if (port != 0 && port != 80) {
      host.append(":").append(RWCString(std::to_string(port)));
    }
    append("Host", host);
  }
  bool viaProxy = !proxy_.isEmpty();
  if (!viaProxy && url_.scheme() != kSchemeHttp) {
    // Posted instead of calling done here, because the owner could then delete the socket while
    // its own call of send is still running.
    deferred_.post();
    return;
  }
  const XURL& target = viaProxy ? proxy_ : url_;
  client_.connect(target.text(XURL::kFormHost), portOf(target));
}

void CHttpSocket::setReceiver(XOutStream* bodySink, UEventSink* owner) {
  sink_ = bodySink;
  owner_ = owner;
  // Before the head is reported nothing is passed on here; onData or onClosed does it after
  // kEventHttpHead.
  if (headReported_ && sink_ != nullptr) {
    (void)passBody();
  }
}

void CHttpSocket::abort() {
  // Set first, so that a close reported during client_.abort already ends as kAborted, even with
  // argument 0.
  aborted_ = true;
  client_.abort();
}

int32_t CHttpSocket::write(const char* bytes, int32_t n) {
  return client_.write(bytes, n);
}

bool CHttpSocket::passBody() {
  std::string body = answer_.takeBody();
  if (body.empty() || sink_ == nullptr) {
    return true;
  }
  const platform::LiveMarker::Guard alive = live_.guard();
  auto size = static_cast<int32_t>(body.size());
  int32_t taken = sink_->write(body.data(), size);
  if (!alive) {
    return false;
  }
  // The result stays true because the socket still exists; the failure travels in transferError_,
  // which onClosed turns into kAborted.
  if (taken != size) {
    // A sink that cannot keep the body (a full disk) must not end in success.
    transferError_ = true;
    client_.shutdown(CConnection::kStopReading | CConnection::kStopWriting);
  }
  return true;
}

void CHttpSocket::writeRequest() {
  RWCString line = methodName(method_);
  requestText_ = RWCString();
  if (!line.isNull()) {
    requestText_.append(line)
        .append(" ")
        .append(location(url_, !proxy_.isEmpty()))
        .append(" HTTP/1.0\r\n");
  }
  copyHeadersText(requestText_);
  requestText_.append(body_);
  auto n = static_cast<int32_t>(requestText_.length());
  // The request goes out in a single write. No later step sends a remainder, so a short count ends
  // the exchange.
  if (client_.write(requestText_.data(), n) != n) {
    done(HSERR::kAborted);
    return;
  }
  if (!tell(kEventHttpSent, 0)) {
    return;
  }
  client_.shutdown(CConnection::kFlush);
}

void CHttpSocket::onData() {
  if (headReported_) {
    return;
  }
  // lastRead_ is what Input::write got from its last feed. done is not called here: headFailed_
  // makes onClosed end with kAborted.
  if (lastRead_ == CHttpAnswerReader::Result::kTooLarge) {
    headFailed_ = true;
    client_.shutdown(CConnection::kStopReading | CConnection::kStopWriting);
    return;
  }
  if (!answer_.complete()) {
    return;
  }
  // Set before the owner is told, so that a setReceiver call inside its handler passes the stored
  // body at once.
  headReported_ = true;
  if (!tell(kEventHttpHead, answer_.status())) {
    return;
  }
  (void)passBody();
}

void CHttpSocket::onClosed(int argument) {
  // Checked before the answer is looked at, so that a failed transfer cannot count as success,
  // however complete the answer seems.
  if (argument != 0 || transferError_ || aborted_ || headFailed_) {
    done(HSERR::kAborted);
    return;
  }
  if (!received_) {
    // Closed without a byte of answer: no document, and no head to report.
    done(HSERR::kRefused);
    return;
  }
  if (!answer_.complete()) {
    // What arrived is all there is: fewer than five bytes are body bytes, a head without
    // its empty line is whole.
    if (answer_.feed("", 0, true) != CHttpAnswerReader::Result::kComplete) {
      done(HSERR::kAborted);
      return;
    }
  }
  // The head may have become complete only through the close; it is reported now so that
  // kEventHttpHead still precedes kEventHttpDone.
  if (!headReported_) {
    headReported_ = true;
    if (!tell(kEventHttpHead, answer_.status()) || !passBody()) {
      return;
    }
    // Tested again because passBody may have set it just now.
    if (transferError_) {
      done(HSERR::kAborted);
      return;
    }
  }
  int status = answer_.status();
  const XHttpReply& reply = answer_.reply();
  // These answers carry no body but may state a length: a HEAD answer with Content-Length 5000 and
  // no body bytes is not cut short.
  bool bodyExpected =
      method_ != kMethodHead && status != 204 && status != 304 && !(status >= 100 && status <= 199);
  // With Content-Length 1000, 400 body bytes end as kAborted, while 1000 or more pass this test.
  if (bodyExpected &&
      (!answer_.bodyWhole() ||
       (reply.hasContentLength() &&
        answer_.bodyBytes() < static_cast<unsigned long>(reply.getContentLength())))) {
    done(HSERR::kAborted);
    return;
  }
  // An answer without a status line is a bare document and counts as 200.
  done(outcomeOf(answer_.hasStatusLine() ? status : 200));
}

void CHttpSocket::notify(int event, int argument) {
  if (finished_) {
    // Nothing is reported after the end; a connect that completes after an abort is shut
    // again at once instead of sending the request.
    if (event == kStatusConnected && argument == 0) {
      client_.shutdown(CConnection::kStopReading | CConnection::kStopWriting);
    }
    return;
  }
  switch (event) {
    case kEventRequestData:
      onData();
      return;
    case kStatusConnected:
      if (argument == 0) {
        writeRequest();
      } else if (argument == platform::kWsaENetUnreach) {
        done(HSERR::kNotFound);
      } else if (argument == platform::kWsaETimedOut) {
        done(HSERR::kBusy);
      } else {
        done(HSERR::kRefused);
      }
      return;
    case kStatusClosed:
      onClosed(argument);
      return;
    case kStatusSendFailed:
    case kStatusRecvFailed:
      // The outcome is left to onClosed, where this flag leads to kAborted.
      transferError_ = true;
      client_.shutdown(CConnection::kStopReading | CConnection::kStopWriting);
      return;
    case kStatusPeerEnded:
      // No error flag is set: the peer's end is also how a good answer finishes, so onClosed
      // decides by the body received.
      client_.shutdown(CConnection::kStopReading | CConnection::kStopWriting);
      return;
    case kStatusAborted:
      done(HSERR::kClosedAfterAbort);
      return;
    case kStatusNoSocket:
      done(HSERR::kRefused);
      return;
    default:
      return;
  }
}

}  // namespace corvia
