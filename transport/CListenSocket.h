// CListenSocket: the listening TCP socket of the local proxy. It binds one address (the
// loopback address unless the owner names another) and a port, and tells its receiver of
// each pending connection at once, inside the socket event (event kEventConnectionPending);
// the receiver's owner then has it accept the connection into a TClient. A pending
// connection that nobody takes is accepted and closed here, so that the listener never
// stalls, unless the receiver holds the socket: then it stays in the kernel's backlog, and
// no further connection is reported until the receiver resumes. Every failure of listening
// or accepting is posted as status kEventListenError with the socket error.
#pragma once

#include <cstdint>

#include "platform/Sockets.h"
#include "transport/CEndpoint.h"

namespace corvia {

class CListenSocket : public CEndpoint {
 public:
  // Connections the kernel holds for accepting. A browser opens many at once through its
  // proxy; with a short queue the kernel drops the extra handshakes and each of those
  // browsers waits a second or more before it tries again.
  static constexpr int kBacklog = 128;
  // The socket events selected: accept and close.
  static constexpr uint32_t kListenEvents = platform::kFdAccept | platform::kFdClose;

  CListenSocket() = default;

  // Closes the socket when it is still open.
  ~CListenSocket() override;
  CListenSocket(const CListenSocket&) = delete;
  CListenSocket& operator=(const CListenSocket&) = delete;

  // CEndpoint::attach, then allocates the socket-event number; state kAttachedSocket.
  void attach(UListener* receiver) override;

  // State kClosing; closes and forgets the socket; releases the socket-event number; state kClosed.
  // A second close changes nothing.
  void close() override;

  // listen (port).
  void start(uint16_t port) override { listen(port); }

  // Makes the socket, sets SO_REUSEADDR, binds the local address and `port` (0: any free
  // port), selects its events and listens with kBacklog. A failure at any step posts
  // kEventListenError with the error and stops there.
  void listen(uint16_t port);

  // Accepts one pending connection into `connection` (borrowed) through TClient::accept and
  // returns its result; when accepting fails, posts kEventListenError and returns the error.
  int accept(TClient& connection) override;

  // Called by the receiver instead of accept while it has no room: the pending connection
  // waits in the backlog, and none is reported until resume.
  void hold() { held_ = true; }

  // Ends a hold: the next pending connection (one that waited included) is reported as a
  // new socket event, on a later turn of the loop. Safe from inside any callback; nothing
  // happens when the socket is not held or is closed.
  void resume();

  bool isHeld() const { return held_; }

  // XWMHandler: CEndpoint's own number, then the socket events (accept: the receiver is
  // told at once and may stop or delete this socket; close: ignored).
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

  // The address to bind, in network order (the loopback address unless set).
  // Requires: before listen.
  void setLocalAddress(uint32_t address) { localAddress_.address = address; }

  // The port asked for.
  uint16_t port() const { return port_; }

  // The port actually bound (the chosen one when port 0 was asked for); 0 when not listening.
  uint16_t boundPort() const { return boundPort_; }

  platform::Socket socket() const { return socket_; }

 protected:
  // kPostStatus as CEndpoint; kPostReadPass is taken and does nothing; others give 1.
  int onEvent(uint32_t wParam, int32_t lParam) override;

 private:
  void reportError(int error, int code);

  platform::SocketAddress localAddress_{platform::loopbackAddress(), 0};
  uint16_t port_ = 0;
  uint16_t boundPort_ = 0;
  uint32_t socketEventNumber_ = 0;
  platform::Socket socket_ = platform::kInvalidSocket;
  // Counts accept calls, so that a pending connection the receiver did not take is seen.
  uint64_t acceptCalls_ = 0;
  bool held_ = false;
};

}  // namespace corvia
