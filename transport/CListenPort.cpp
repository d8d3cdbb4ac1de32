/*
 * Stands between one CListenSocket and two listeners: notify hands pending connections to owner_
 * and listen failures to statusListener_, which stays set across stop while owner_ is cleared.
 */
#include "transport/CListenPort.h"

#include "platform/Sockets.h"
#include "transport/TransportEvents.h"

namespace corvia {

CListenPort::~CListenPort() {
  stop();
}

void CListenPort::open(PCHostAcceptor* owner, uint16_t port, const RWCString& address) {
  owner_ = owner;
  lastError_ = 0;
  // attach must precede listen, which gives up with an error when no socket-event number is
  // allocated; the address must be set before listen binds it.
  socket_.attach(this);
  socket_.setLocalAddress(platform::wsa::inetAddr(address.data()));
  socket_.listen(port);
  port_ = port;
}

void CListenPort::stop() {
  socket_.close();
  owner_ = nullptr;
  port_ = 0;
}

void CListenPort::notify(int event, int argument) {
  if (event == kEventConnectionPending) {
    if (owner_ != nullptr) {
      owner_->accept(socket_);
    }
    return;
  }
  if (event == kEventListenError) {
    lastError_ = argument;
    if (statusListener_ != nullptr) {
      statusListener_->notify(kEventListenError, argument);
    }
  }
}

}  // namespace corvia
