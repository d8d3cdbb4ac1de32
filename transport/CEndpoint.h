// CEndpoint: an unbuffered event base with the same deferred status events as CConnection:
// postStatus posts (code, argument) to the endpoint's own message number and onEvent hands
// it to the receiver on a later turn of the loop. CListenSocket builds the listening
// socket on it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/LiveMarker.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

class TClient;
class UListener;

class CEndpoint : public XWMHandler {
 public:
  enum class State : int {
    kConstructed = 0,
    kAttached = 1,
    kAttachedSocket = 2,  // with a socket-event number; a listening socket stays here
    kStarted = 4,
    kClosing = 7,
    kClosed = 8,
  };

  // Allocates the own number; state kConstructed, no receiver.
  CEndpoint();

  // close unless closed, then releases the own number (queued status events are dropped).
  ~CEndpoint() override;

  CEndpoint(const CEndpoint&) = delete;
  CEndpoint& operator=(const CEndpoint&) = delete;

  // XWMHandler: the own number goes to onEvent; other messages give 1.
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

  // Keeps `receiver` (borrowed); state kAttached.
  virtual void attach(UListener* receiver);

  // State kClosed.
  virtual void close();

  // State kStarted and status (0, 0) posted.
  virtual void start(uint16_t port);

  // Hands a pending connection to `connection`; does nothing in the base (result 0).
  virtual int accept(TClient& connection);

  State state() const { return state_; }

  int lastError() const { return lastError_; }

 protected:
  // kPostStatus tells the receiver (low word, high word), result 0; other values give 1.
  // The receiver may delete this endpoint.
  virtual int onEvent(uint32_t wParam, int32_t lParam);

  // Posts kPostStatus with lParam = code | argument << 16, each cut to 16 bits.
  void postStatus(int code, int argument);

  void setState(State s) { state_ = s; }

  // Says whether this endpoint still exists: take one before a call-out.
  platform::LiveMarker::Guard liveGuard() const { return live_.guard(); }

  UListener* receiver_ = nullptr;
  int lastError_ = 0;

 private:
  State state_ = State::kConstructed;
  uint32_t ownNumber_ = 0;
  platform::LiveMarker live_;
};

}  // namespace corvia
