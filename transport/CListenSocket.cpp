/*
 * Turns socket messages from the switchboard into calls on the receiver. attach obtains the
 * message number, listen builds the socket and selects its events under that number, and handle
 * then tells the receiver of each pending connection within the same call. The receiver answers by
 * calling accept or hold, which handle recognises from acceptCalls_ and held_. Failures go through
 * reportError as posted statuses.
 */
#include "transport/CListenSocket.h"

#include "transport/TClient.h"
#include "transport/TransportEvents.h"
#include "transport/UListener.h"

namespace corvia {

namespace wsa = platform::wsa;

CListenSocket::~CListenSocket() {
  CListenSocket::close();
}

void CListenSocket::attach(UListener* receiver) {
  CEndpoint::attach(receiver);
  // A repeated attach gives the former number back before it takes a new one.
  XWMSwitchboard::releaseId(socketEventNumber_);
  socketEventNumber_ = XWMSwitchboard::allocateId(this);
  setState(State::kAttachedSocket);
}

void CListenSocket::close() {
  if (state() == State::kClosed) {
    return;
  }
  setState(State::kClosing);
  if (socket_ != platform::kInvalidSocket) {
    wsa::closeSocket(socket_);
    socket_ = platform::kInvalidSocket;
  }
  boundPort_ = 0;
  held_ = false;
  XWMSwitchboard::releaseId(socketEventNumber_);
  CEndpoint::close();
}

// A repeated call replaces the former socket. After a failed step the new socket stays in socket_
// until the next listen or close closes it.
void CListenSocket::listen(uint16_t port) {
  port_ = port;
  if (socket_ != platform::kInvalidSocket) {
    wsa::closeSocket(socket_);
    socket_ = platform::kInvalidSocket;
    boundPort_ = 0;
  }
  if (socketEventNumber_ == 0) {
    reportError(platform::kWsaENoBufs, kEventListenError);
    return;
  }
  socket_ = wsa::socket();
  if (socket_ == platform::kInvalidSocket) {
    reportError(wsa::lastError(), kEventListenError);
    return;
  }
  // On this system SO_REUSEADDR only permits binding over connections in TIME_WAIT; it
  // never lets a second socket listen on the port.
  if (wsa::setReuseAddress(socket_, true) != 0) {
    reportError(wsa::lastError(), kEventListenError);
    return;
  }
  // Network order is big-endian: 8080 (0x1F90) is stored as 0x901F on a little-endian host.
  localAddress_.port = platform::hostToNet16(port);
  if (wsa::bind(socket_, localAddress_) != 0) {
    reportError(wsa::lastError(), kEventListenError);
    return;
  }
  if (wsa::asyncSelect(socket_, XWMSwitchboard::getWindow(), socketEventNumber_, kListenEvents) !=
      0) {
    reportError(wsa::lastError(), kEventListenError);
    return;
  }
  if (wsa::listen(socket_, kBacklog) != 0) {
    reportError(wsa::lastError(), kEventListenError);
    return;
  }
  // For port 0 the system picks the port in bind, so the real number has to be read back.
  platform::SocketAddress bound;
  if (wsa::getLocalAddress(socket_, &bound) == 0) {
    boundPort_ = platform::netToHost16(bound.port);
  }
}

int CListenSocket::accept(TClient& connection) {
  // Counted before the outcome is known, so that handle sees a failed attempt as an attempt too
  // and does not accept a second time.
  ++acceptCalls_;
  const platform::Socket s = wsa::accept(socket_, nullptr);
  if (s == platform::kInvalidSocket) {
    const int error = wsa::lastError();
    reportError(error, kEventListenError);
    return error;
  }
  return connection.accept(s);
}

// Returns 0 for a message that has been dealt with, ignored ones included, and 1 for one that is
// not for this object.
int CListenSocket::handle(uint32_t message, uint32_t wParam, int32_t lParam) {
  if (CEndpoint::handle(message, wParam, lParam) == 0) {
    return 0;
  }
  if (socketEventNumber_ == 0 || message != socketEventNumber_) {
    return 1;
  }
  // A message still queued for a socket that listen or close has since replaced or closed is
  // dropped here.
  if (socket_ == platform::kInvalidSocket || wParam != static_cast<uint32_t>(socket_)) {
    return 0;
  }
  // The low 16 bits carry the event code.
  const uint32_t event = static_cast<uint32_t>(lParam) & 0xFFFFu;
  if (event != platform::kFdAccept) {
    return 0;
  }
  const platform::LiveMarker::Guard alive = liveGuard();
  // If the count was 7 and is still 7 after the call, the receiver did not call accept; 8 means
  // that it did.
  const uint64_t acceptsBefore = acceptCalls_;
  if (receiver_ != nullptr) {
    receiver_->notify(kEventConnectionPending, 0);
  }
  if (!alive) {
    return 0;
  }
  // The receiver may have closed the socket during the call, and a held connection must stay in
  // the backlog.
  if (acceptCalls_ == acceptsBefore && socket_ != platform::kInvalidSocket && !held_) {
    // Nobody took the connection: take it and close it, which also re-arms the trigger.
    const platform::Socket s = wsa::accept(socket_, nullptr);
    if (s != platform::kInvalidSocket) {
      wsa::closeSocket(s);
    }
  }
  return 0;
}

void CListenSocket::resume() {
  if (!held_) {
    return;
  }
  held_ = false;
  // Selecting again re-arms the accept trigger; a connection already waiting is reported
  // as soon as the loop sees the socket readable.
  if (socket_ != platform::kInvalidSocket &&
      wsa::asyncSelect(socket_, XWMSwitchboard::getWindow(), socketEventNumber_, kListenEvents) !=
          0) {
    reportError(wsa::lastError(), kEventListenError);
  }
}

int CListenSocket::onEvent(uint32_t wParam, int32_t lParam) {
  if (wParam == kPostReadPass) {
    return 0;
  }
  return CEndpoint::onEvent(wParam, lParam);
}

void CListenSocket::reportError(int error, int code) {
  lastError_ = error;
  // Would-block only means that no connection was waiting, so it is neither kept nor posted;
  // accept still returns it to its caller.
  if (error == platform::kWsaEWouldBlock) {
    lastError_ = 0;
    return;
  }
  postStatus(code, error);
}

}  // namespace corvia
