#include "transport/TClient.h"

#include <algorithm>
#include <utility>

#include "platform/HostLookup.h"
#include "transport/TransportEvents.h"

namespace corvia {

namespace wsa = platform::wsa;

namespace {

void stopTimer(uint32_t& timer) {
  if (timer != 0) {
    XWMSwitchboard::killTimer(timer);
    XWMSwitchboard::releaseId(timer);
  }
}

}  // namespace

TClient::~TClient() {
  TClient::close();
  XWMSwitchboard::releaseId(socketEventNumber_);
  XWMSwitchboard::releaseId(lookupNumber_);
}

void TClient::attach(UListener* receiver) {
  CConnection::attach(receiver);
  XWMSwitchboard::releaseId(socketEventNumber_);
  XWMSwitchboard::releaseId(lookupNumber_);
  socketEventNumber_ = XWMSwitchboard::allocateId(this);
  lookupNumber_ = XWMSwitchboard::allocateId(this);
  setState(State::kAttachedSocket);
}

void TClient::close() {
  const State s = state();
  if (s == State::kConstructed || s == State::kClosing || s == State::kClosed) {
    return;
  }
  setState(State::kClosing);
  dropQueue();
  if (socket_ != platform::kInvalidSocket) {
    wsa::closeSocket(socket_);
    socket_ = platform::kInvalidSocket;
  }
  // A look-up still running would otherwise answer a connection that no longer waits.
  if (lookupRequest_ != 0) {
    wsa::cancelAsyncRequest(lookupRequest_);
    lookupRequest_ = 0;
  }
  stopTimer(lookupTimer_);
  stopTimer(connectTimer_);
  stopTimer(inactivityTimer_);
  writable_ = false;
  CConnection::close();
}

void TClient::connect(const RWCString& host, uint16_t port) {
  host_ = host;
  port_ = port;
  if (socketEventNumber_ == 0 || lookupNumber_ == 0) {
    reportError(platform::kWsaENoBufs, kStatusNoSocket);
    return;
  }
  if (socket_ != platform::kInvalidSocket) {
    wsa::closeSocket(socket_);
  }
  socket_ = wsa::socket();
  if (socket_ == platform::kInvalidSocket) {
    reportError(wsa::lastError(), kStatusNoSocket);
    return;
  }
  if (wsa::asyncSelect(socket_, XWMSwitchboard::getWindow(), socketEventNumber_, kSocketEvents) !=
      0) {
    reportError(wsa::lastError(), kStatusNoSocket);
    return;
  }
  peerAddress_.port = platform::hostToNet16(port);
  peerAddress_.address = wsa::inetAddr(host.data());
  if (peerAddress_.address != platform::kInaddrNone) {
    connectToAddress();
    return;
  }
  setState(State::kLookingUp);
  lookupRequest_ = wsa::asyncGetHostByName(XWMSwitchboard::getWindow(), lookupNumber_, host.data());
  if (lookupRequest_ == 0) {
    reportError(wsa::lastError(), kStatusConnected);
    return;
  }
  lookupTimer_ = XWMSwitchboard::allocateId(this);
  if (lookupTimer_ != 0) {
    XWMSwitchboard::setTimer(lookupTimer_, kLookupTimeoutMs);
  }
}

void TClient::connectToAddress() {
  setState(State::kConnecting);
  if (wsa::connect(socket_, peerAddress_) != 0) {
    const int error = wsa::lastError();
    reportError(error, kStatusConnected);
    if (error != platform::kWsaEWouldBlock) {
      return;
    }
  }
  if (connectTimer_ == 0) {
    connectTimer_ = XWMSwitchboard::allocateId(this);
  }
  if (connectTimer_ != 0) {
    XWMSwitchboard::setTimer(connectTimer_, kConnectTimeoutMs);
  }
}

void TClient::onConnectTimer() {
  stopTimer(connectTimer_);
  if (state() != State::kConnecting || socket_ == platform::kInvalidSocket) {
    return;
  }
  // The socket goes, so a late answer to the connect is never taken for this one.
  wsa::closeSocket(socket_);
  socket_ = platform::kInvalidSocket;
  reportError(platform::kWsaETimedOut, kStatusConnected);
}

int TClient::accept(platform::Socket socket) {
  if (socket_ != platform::kInvalidSocket && socket_ != socket) {
    wsa::closeSocket(socket_);
  }
  socket_ = socket;
  if (socketEventNumber_ == 0) {
    reportError(platform::kWsaENoBufs, kStatusNoSocket);
    return platform::kWsaENoBufs;
  }
  if (wsa::asyncSelect(socket_, XWMSwitchboard::getWindow(), socketEventNumber_, kSocketEvents) !=
      0) {
    const int error = wsa::lastError();
    reportError(error, kStatusNoSocket);
    return error;
  }
  peerOpen_ = true;
  inputOpen_ = true;
  reading_ = true;
  writing_ = true;
  setState(State::kOpen);
  startInactivityTimer();
  postStatus(kStatusConnected, 0);
  return 0;
}

void TClient::shutdown(int how) {
  if (state() != State::kOpen) {
    return;
  }
  const bool wasWriting = writing_;
  CConnection::shutdown(how);
  if (wasWriting && !writing_ && isSendIdle() && !sendingShutDown_) {
    sendingShutDown_ = true;
    wsa::shutdown(socket_, platform::kSdSend);
  }
  scheduleWritePass();
  scheduleReadPass();
}

void TClient::stopReading() {
  // The close pass keeps a connection whose owner still writes, and the write pass holds an
  // empty buffer without a flush: under these conditions both passes would return at once.
  if (state() == State::kOpen && writing_ && !flush_ && isSendIdle()) {
    CConnection::shutdown(kStopReading);
    return;
  }
  shutdown(kStopReading);
}

void TClient::queueSource(Source source) {
  CConnection::queueSource(std::move(source));
  if (writePassPending_ == 0) {
    sendPending();
  }
}

void TClient::abort() {
  CConnection::abort();
  postStatus(kStatusClosed, -1);
}

int32_t TClient::write(const char* bytes, int32_t n) {
  const platform::LiveMarker::Guard alive = liveGuard();
  const int32_t taken = CConnection::write(bytes, n);
  if (!alive) {
    return taken;
  }
  if (taken > 0 && writePassPending_ == 0) {
    sendPending();
  }
  return taken;
}

int TClient::handle(uint32_t message, uint32_t wParam, int32_t lParam) {
  if (inactivityTimer_ != 0 && message == inactivityTimer_) {
    if (state() == State::kOpen && !activitySeen_) {
      postStatus(kStatusClosed, -1);
    }
    activitySeen_ = false;
    return 0;
  }
  // Status events are this connection's own reports, not traffic; counting them would let
  // the inactivity report itself hide the next period of silence.
  if (!(message == ownNumber() && wParam == kPostStatus)) {
    activitySeen_ = true;
  }
  if (CConnection::handle(message, wParam, lParam) == 0) {
    return 0;
  }
  if (lookupNumber_ != 0 && message == lookupNumber_) {
    onLookupReply(wParam, lParam);
    return 0;
  }
  if (lookupTimer_ != 0 && message == lookupTimer_) {
    onLookupTimer();
    return 0;
  }
  if (connectTimer_ != 0 && message == connectTimer_) {
    onConnectTimer();
    return 0;
  }
  if (socketEventNumber_ != 0 && message == socketEventNumber_) {
    onSocketEvent(wParam, lParam);
    return 0;
  }
  return 1;
}

int TClient::onEvent(uint32_t wParam, int32_t lParam) {
  switch (wParam) {
    case kPostStatus:
      return CConnection::onEvent(wParam, lParam);
    case kPostReadPass:
      readPassPending_ = std::max(readPassPending_ - 1, 0);
      closePass();
      return 0;
    case kPostWritePass:
      writePassPending_ = std::max(writePassPending_ - 1, 0);
      sendPending();
      return 0;
    default:
      return 1;
  }
}

void TClient::onLookupReply(uint32_t request, int32_t lParam) {
  if (lookupRequest_ == 0 || request != lookupRequest_) {
    // A reply for a request this connection no longer waits for; free what it left.
    uint32_t ignored = 0;
    (void)wsa::hostLookupAddress(request, &ignored);
    return;
  }
  stopTimer(lookupTimer_);
  lookupRequest_ = 0;
  const uint32_t error = static_cast<uint32_t>(lParam) >> 16;
  uint32_t address = 0;
  if (error != 0 || !wsa::hostLookupAddress(request, &address)) {
    lastError_ = platform::kWsaENetUnreach;
    postStatus(kStatusConnected, platform::kWsaENetUnreach);
    return;
  }
  peerAddress_.address = address;
  connectToAddress();
}

void TClient::onLookupTimer() {
  stopTimer(lookupTimer_);
  if (lookupRequest_ == 0) {
    return;
  }
  wsa::cancelAsyncRequest(lookupRequest_);
  lookupRequest_ = 0;
  lastError_ = platform::kWsaENetUnreach;
  postStatus(kStatusConnected, platform::kWsaENetUnreach);
}

void TClient::onSocketEvent(uint32_t socket, int32_t lParam) {
  // Events of a socket this connection has closed since are not its own any more.
  if (socket_ == platform::kInvalidSocket || socket != static_cast<uint32_t>(socket_)) {
    return;
  }
  const uint32_t event = static_cast<uint32_t>(lParam) & 0xFFFFu;
  const int error = static_cast<int>(static_cast<uint32_t>(lParam) >> 16);
  switch (event) {
    case platform::kFdRead:
      receive();
      break;
    case platform::kFdWrite:
      writable_ = true;
      sendPending();
      break;
    case platform::kFdConnect:
      stopTimer(connectTimer_);
      if (error != 0) {
        reportError(error, kStatusConnected);
      } else {
        onConnected();
      }
      break;
    case platform::kFdClose:
      peerOpen_ = false;
      closePass();
      break;
    default:
      break;
  }
}

void TClient::onConnected() {
  CConnection::connect(host_, port_);
  startInactivityTimer();
  peerOpen_ = true;
  inputOpen_ = true;
}

void TClient::startInactivityTimer() {
  if (inactivityTimer_ == 0) {
    inactivityTimer_ = XWMSwitchboard::allocateId(this);
  }
  if (inactivityTimer_ != 0) {
    XWMSwitchboard::setTimer(inactivityTimer_, kInactivityMs);
  }
}

void TClient::sendPending() {
  if (!writable_ || state() != State::kOpen || sendingShutDown_) {
    return;
  }
  // A send buffer made smaller than the threshold goes out whenever it is full, so that
  // held bytes can never wait for a count the buffer cannot reach.
  const int32_t threshold = std::min(kSendThreshold, sendBufferSize());
  // What is queued goes out buffer after buffer while the socket takes it whole, up to a
  // bound per pass so that one large answer does not hold the loop from the others.
  for (int sends = 0; sends < kSendsPerPass; ++sends) {
    fillSendBuffer();
    // A large file next in the queue is due at once (it is far above the threshold) and goes
    // from the file to the socket, after the bytes held before it.
    XInStream* file = fileToSend();
    if (file == nullptr && sendHeld() < threshold && !flush_ && writing_) {
      return;
    }
    if (file == nullptr && sendHeld() == 0) {
      break;
    }
    int32_t due = sendHeld();
    int sent = 0;
    if (due > 0) {
      // The send takes what is queued behind the held bytes too, up to kGatherBytes: a head
      // and its document leave in one send, not one per send buffer.
      if (file == nullptr) {
        (void)fillSendBuffer(kGatherBytes);
        due = sendHeld();
      }
      sent = wsa::send(socket_, sendBuffer(), static_cast<size_t>(due), file != nullptr);
      if (sent >= 0) {
        consumeSent(sent);
      }
    } else {
      due = std::min(file->size() - file->position(), kSendFileBytes);
      sent =
          wsa::sendFile(socket_, *file->sendableFile(), file->position(), static_cast<size_t>(due));
      if (sent >= 0) {
        sentFromFile(sent);
      }
    }
    if (sent >= 0) {
      if (sent < due) {
        break;  // the socket's buffer is full: the rest waits for the next pass
      }
    } else if (wsa::lastError() == platform::kWsaEWouldBlock) {
      writable_ = false;
      lastError_ = 0;
      break;
    } else {
      lastError_ = wsa::lastError();
      dropQueue();
      peerOpen_ = false;
      const platform::LiveMarker::Guard alive = liveGuard();
      notifyReceiver(kStatusSendFailed, 0);
      if (!alive) {
        return;
      }
      break;
    }
  }
  if (isSendIdle()) {
    flush_ = false;
    scheduleReadPass();
  } else {
    scheduleWritePass();
  }
}

void TClient::receive() {
  if (!reading_ || state() != State::kOpen || !inputOpen_) {
    return;
  }
  const int n = wsa::recv(socket_, receiveBuffer(), static_cast<size_t>(receiveBufferSize()));
  if (n < 0) {
    reportError(wsa::lastError(), kStatusRecvFailed);
    return;
  }
  if (n == 0) {
    inputOpen_ = false;
    postStatus(kStatusPeerEnded, 0);
    scheduleReadPass();
    return;
  }
  // The sink or listener may delete this connection; nothing follows here either way.
  (void)deliverReceived(n);
}

void TClient::closePass() {
  if (state() != State::kOpen || !isSendIdle()) {
    return;
  }
  // An owner that still writes keeps the connection; so does one that stopped reading but
  // not writing when the peer ended its side, since a peer that half-closes after its
  // request still waits for the answer.
  if (writing_ && (peerOpen_ || !reading_)) {
    return;
  }
  if (peerOpen_ && !closeRequested_) {
    if (!sendingShutDown_) {
      sendingShutDown_ = true;
      wsa::shutdown(socket_, platform::kSdSend);
    } else if (reading_) {
      // The owner still reads: wait for the peer's data or its end.
    } else if (inputOpen_) {
      for (;;) {
        const int n = wsa::recv(socket_, receiveBuffer(), static_cast<size_t>(receiveBufferSize()));
        if (n == 0) {
          inputOpen_ = false;
          postStatus(kStatusPeerEnded, 0);
          break;
        }
        if (n < 0) {
          reportError(wsa::lastError(), kStatusRecvFailed);
          break;
        }
      }
    } else {
      wsa::shutdown(socket_, platform::kSdBoth);
    }
    return;
  }
  if (reading_ && inputOpen_) {
    receive();
    return;
  }
  setState(State::kClosingHandshake);
  close();
  postStatus(closeRequested_ ? kStatusAborted : kStatusClosed, 0);
}

void TClient::scheduleReadPass() {
  if (readPassPending_ == 0) {
    ++readPassPending_;
    postToSelf(kPostReadPass, 0);
  }
}

void TClient::scheduleWritePass() {
  if (writePassPending_ == 0) {
    ++writePassPending_;
    postToSelf(kPostWritePass, 0);
  }
}

void TClient::reportError(int error, int code) {
  lastError_ = error;
  if (error == platform::kWsaEWouldBlock) {
    lastError_ = 0;
    return;
  }
  postStatus(code, error);
  if (error == platform::kWsaEInProgress || error == platform::kWsaEAlready) {
    return;
  }
  peerOpen_ = false;
  reading_ = false;
  inputOpen_ = false;
}

}  // namespace corvia
