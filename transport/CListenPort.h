// CListenPort: the listening endpoint that the application keeps. It opens a CListenSocket
// on the configured address and port and hands every pending connection to its owner, the
// proxy server (PCHostAcceptor::accept). A failure to listen or to accept is kept and told
// to the status listener, so that the application can show it instead of running on with
// no working proxy.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "transport/CListenSocket.h"
#include "transport/PCHostAcceptor.h"
#include "transport/UListener.h"

namespace corvia {

class CListenPort : public UListener {
 public:
  CListenPort() = default;

  // stop.
  ~CListenPort() override;

  CListenPort(const CListenPort&) = delete;
  CListenPort& operator=(const CListenPort&) = delete;

  // Keeps `owner` (borrowed), attaches the socket with this port as its receiver and
  // listens on `address` (dotted IPv4 text) and `port`. The outcome of a failure arrives
  // later, through the status listener.
  void open(PCHostAcceptor* owner, uint16_t port, const RWCString& address = "127.0.0.1");

  // Closes the socket; owner and port become none and 0. A second stop changes nothing.
  void stop();

  // UListener (from the socket): kEventConnectionPending goes to the owner's accept;
  // kEventListenError is kept and passed to the status listener; others are ignored.
  void notify(int event, int argument) override;

  // Told (kEventListenError, error) on every failure; borrowed; may be null.
  void setStatusListener(UListener* listener) { statusListener_ = listener; }

  // The socket error of the last failure, 0 when none was seen since open.
  int lastError() const { return lastError_; }

  uint16_t port() const { return port_; }

  CListenSocket& socket() { return socket_; }

 private:
  PCHostAcceptor* owner_ = nullptr;
  CListenSocket socket_;
  uint16_t port_ = 0;
  UListener* statusListener_ = nullptr;
  int lastError_ = 0;
};

}  // namespace corvia
