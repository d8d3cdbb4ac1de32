/*
 * Delivers status events by way of the switchboard instead of calling the receiver directly.
 * postStatus packs two 16-bit values into one lParam, handle passes on messages for the own
 * number, and onEvent unpacks the pair for the receiver. With no receiver attached the event is
 * consumed silently.
 */
#include "transport/CEndpoint.h"

#include "transport/TransportEvents.h"
#include "transport/UListener.h"

namespace corvia {

CEndpoint::CEndpoint() : ownNumber_(XWMSwitchboard::allocateId(this)) {}

CEndpoint::~CEndpoint() {
  if (state_ != State::kClosed) {
    // A destructor no longer dispatches to derived classes, so cleanup in a derived close must run
    // from that class's own destructor.
    CEndpoint::close();
  }
  XWMSwitchboard::releaseId(ownNumber_);
}

int CEndpoint::handle(uint32_t message, uint32_t wParam, int32_t lParam) {
  if (ownNumber_ != 0 && message == ownNumber_) {
    return onEvent(wParam, lParam);
  }
  return 1;
}

void CEndpoint::attach(UListener* receiver) {
  receiver_ = receiver;
  state_ = State::kAttached;
}

void CEndpoint::close() {
  state_ = State::kClosed;
}

void CEndpoint::start(uint16_t /*port*/) {
  state_ = State::kStarted;
  postStatus(0, 0);
}

int CEndpoint::accept(TClient& /*connection*/) {
  return 0;
}

int CEndpoint::onEvent(uint32_t wParam, int32_t lParam) {
  if (wParam != kPostStatus) {
    return 1;
  }
  const auto packed = static_cast<uint32_t>(lParam);
  if (receiver_ != nullptr) {
    receiver_->notify(static_cast<int>(packed & 0xFFFFu), static_cast<int>(packed >> 16));
  }
  return 0;
}

void CEndpoint::postStatus(int code, int argument) {
  if (ownNumber_ == 0) {
    return;
  }
  // Code 3 with argument 2 travels as 0x00020003. The halves are unpacked unsigned, so -1 arrives
  // as 65535.
  const uint32_t packed =
      (static_cast<uint32_t>(code) & 0xFFFFu) | ((static_cast<uint32_t>(argument) & 0xFFFFu) << 16);
  XWMSwitchboard::postMessage(ownNumber_, kPostStatus, static_cast<int32_t>(packed));
}

}  // namespace corvia
