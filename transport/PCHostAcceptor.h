// The interfaces by which the listening port hands pending connections to the proxy server
// and a browser connection asks to be removed. They live here, below the proxy, so that the
// listening port can reach the server; the proxy server implements PCHostAcceptor.
#pragma once

namespace corvia {

class CListenSocket;

// The base by which the server holds and removes its browser connections.
class HttpHost {
 public:
  virtual ~HttpHost() = default;
};

class PCHostAcceptor {
 public:
  virtual ~PCHostAcceptor() = default;

  // A connection waits at `socket`: the acceptor makes and attaches a connection and calls
  // socket.accept with it, or declines by not calling it (the socket then closes the
  // pending connection itself). Called inside the socket's event handling; it may stop
  // the listening port.
  virtual void accept(CListenSocket& socket) = 0;

  // `host` (owned by the acceptor) has finished and is to be deleted; the acceptor may free
  // it at once or after the current message. The caller touches nothing of itself
  // afterwards.
  virtual void removeHost(HttpHost* host) = 0;
};

}  // namespace corvia
