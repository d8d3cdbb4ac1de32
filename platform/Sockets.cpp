#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform {

uint16_t hostToNet16(uint16_t v) {
  return htons(v);
}

uint16_t netToHost16(uint16_t v) {
  return ntohs(v);
}

uint32_t hostToNet32(uint32_t v) {
  return htonl(v);
}

uint32_t netToHost32(uint32_t v) {
  return ntohl(v);
}

uint32_t loopbackAddress() {
  return htonl(INADDR_LOOPBACK);
}

bool isLoopbackAddress(uint32_t address) {
  return (ntohl(address) >> 24) == 127;
}

namespace {

int gLastError = 0;

// What the selection of one socket has armed, and where the socket stands.
struct SocketState {
  Handle target = 0;
  uint32_t message = 0;
  uint32_t events = 0;
  bool readArmed = false;
  bool writeArmed = false;
  bool acceptArmed = false;
  bool closeArmed = false;
  bool closePosted = false;
  bool connecting = false;
  bool connected = false;
  bool listening = false;
  // A reset seen by the close report; recv and send give it instead of end-of-stream.
  int resetError = 0;
  // The loop that watches the descriptor (compared only, never used once replaced).
  EventLoop* watchLoop = nullptr;
  uint32_t watched = 0;
  // Armed triggers changed during the loop's current pass, not yet applied to epoll.
  bool changed = false;
  // An accepted socket's peer, as accept gave it (a peer never changes).
  bool peerKnown = false;
  SocketAddress peer;
};

std::unordered_map<Socket, SocketState>& sockets() {
  static std::unordered_map<Socket, SocketState> table;
  return table;
}

SocketState* find(Socket s) {
  auto it = sockets().find(s);
  return it == sockets().end() ? nullptr : &it->second;
}

int fail(int error) {
  gLastError = error;
  return kSocketError;
}

int failErrno() {
  return fail(wsa::errorFromErrno(errno));
}

sockaddr_in toSockaddr(const SocketAddress& a) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = a.port;
  sin.sin_addr.s_addr = a.address;
  return sin;
}

int pendingError(Socket s) {
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
    return errno;
  }
  return error;
}

void onReady(Socket s, uint32_t ready);

// Brings the descriptor's epoll interest in line with what is armed. A socket with nothing
// armed is not watched at all, so that a hung-up descriptor cannot wake the loop for ever.
void applyWatch(Socket s, SocketState& st) {
  uint32_t want = 0;
  if (st.events != 0) {
    if (st.connecting) {
      want |= EPOLLOUT;
    } else if (st.listening) {
      if (st.acceptArmed && (st.events & kFdAccept) != 0) {
        want |= EPOLLIN;
      }
    } else if (st.connected) {
      if (st.readArmed && (st.events & kFdRead) != 0) {
        want |= EPOLLIN;
      }
      if (st.writeArmed && (st.events & kFdWrite) != 0) {
        want |= EPOLLOUT;
      }
      if (st.closeArmed && (st.events & kFdClose) != 0) {
        want |= EPOLLRDHUP;
      }
    }
  }
  EventLoop& loop = EventLoop::instance();
  if (st.watchLoop != &loop) {
    st.watchLoop = nullptr;
    st.watched = 0;
  }
  if (want == st.watched) {
    return;
  }
  if (want == 0) {
    loop.unwatchFd(s);
    st.watchLoop = nullptr;
  } else if (st.watched == 0 || !loop.modifyFd(s, want)) {
    // (A loop made at the address of an earlier one does not know the descriptor yet.)
    if (!loop.watchFd(s, want, [s](uint32_t ready) { onReady(s, ready); })) {
      loop.modifyFd(s, want);
    }
    st.watchLoop = &loop;
  }
  st.watched = want;
}

// Sockets whose armed triggers changed during the current pass of the loop.
std::vector<Socket>& changedSockets() {
  static std::vector<Socket> changed;
  return changed;
}

// Run by the loop before it waits and at the end of each pass: one epoll call at most per
// socket for all the pass's changes (none when a trigger was disarmed and armed again).
void flushChangedSockets() {
  std::vector<Socket>& changed = changedSockets();
  for (size_t i = 0; i < changed.size(); ++i) {
    SocketState* st = find(changed[i]);
    if (st != nullptr && st->changed) {
      st->changed = false;
      applyWatch(changed[i], *st);
    }
  }
  changed.clear();
}

// What every change of the armed triggers calls. Inside a pass of the loop the change waits
// for the pass's flush; outside one (a test driving sockets between passes) it applies now.
void updateWatch(Socket s, SocketState& st) {
  EventLoop& loop = EventLoop::instance();
  if (!loop.inPass()) {
    applyWatch(s, st);
    return;
  }
  static const bool registered = [] {
    EventLoop::setInterestFlush(flushChangedSockets);
    return true;
  }();
  (void)registered;
  if (!st.changed) {
    st.changed = true;
    changedSockets().push_back(s);
  }
}

void postEvent(const SocketState& st, Socket s, uint32_t event, int error) {
  const uint32_t lParam = event | (static_cast<uint32_t>(error) << 16);
  EventLoop::instance().post(st.target, st.message, static_cast<uint32_t>(s),
                             static_cast<int32_t>(lParam));
}

void onReady(Socket s, uint32_t ready) {
  SocketState* st = find(s);
  if (st == nullptr) {
    return;
  }
  const bool broken = (ready & (EPOLLERR | EPOLLHUP)) != 0;
  if (st->connecting) {
    if ((ready & EPOLLOUT) == 0 && !broken) {
      return;
    }
    const int error = pendingError(s);
    st->connecting = false;
    st->connected = error == 0;
    if ((st->events & kFdConnect) != 0) {
      postEvent(*st, s, kFdConnect, error == 0 ? 0 : wsa::errorFromErrno(error));
    }
    if (st->connected && (st->events & kFdWrite) != 0) {
      postEvent(*st, s, kFdWrite, 0);
    }
    st->writeArmed = false;
    updateWatch(s, *st);
    return;
  }
  if (st->listening) {
    if (st->acceptArmed && (st->events & kFdAccept) != 0 && (ready & EPOLLIN) != 0) {
      st->acceptArmed = false;
      postEvent(*st, s, kFdAccept, 0);
    }
    // A broken listening socket has nothing else to report; stop watching it.
    if (broken) {
      st->acceptArmed = false;
    }
    updateWatch(s, *st);
    return;
  }
  if (!st->connected) {
    updateWatch(s, *st);
    return;
  }
  // A hung-up or failed socket reports through every armed trigger, so that the owner's
  // next call sees the error; each trigger then stays quiet until a call re-arms it.
  if (st->readArmed && (st->events & kFdRead) != 0 &&
      (broken || (ready & (EPOLLIN | EPOLLRDHUP)) != 0)) {
    st->readArmed = false;
    postEvent(*st, s, kFdRead, 0);
  }
  if (st->writeArmed && (st->events & kFdWrite) != 0 && (broken || (ready & EPOLLOUT) != 0)) {
    st->writeArmed = false;
    postEvent(*st, s, kFdWrite, 0);
  }
  if (st->closeArmed && (st->events & kFdClose) != 0 && (broken || (ready & EPOLLRDHUP) != 0)) {
    int error = 0;
    if ((ready & EPOLLERR) != 0) {
      const int e = pendingError(s);
      if (e != 0) {
        error = wsa::errorFromErrno(e);
        st->resetError = error;
      }
    }
    st->closeArmed = false;
    st->closePosted = true;
    postEvent(*st, s, kFdClose, error);
  }
  updateWatch(s, *st);
}

// What send and sendFile make of the count their call gave (errno tells why when it is < 0).
int sendResult(Socket s, SocketState& st, ssize_t count) {
  if (count >= 0) {
    return static_cast<int>(count);
  }
  const int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK) {
    st.writeArmed = true;
    updateWatch(s, st);
  }
  if (e == EPIPE && st.resetError != 0) {
    return fail(st.resetError);
  }
  return fail(wsa::errorFromErrno(e));
}

}  // namespace

namespace wsa {

int lastError() {
  return gLastError;
}

void setLastError(int error) {
  gLastError = error;
}

std::string inetNtoa(uint32_t address) {
  const uint32_t a = netToHost32(address);
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFFu) + "." +
         std::to_string((a >> 8) & 0xFFu) + "." + std::to_string(a & 0xFFu);
}

std::string errorText(int error) {
  struct Words {
    int error;
    const char* text;
  };

  static constexpr Words kWords[] = {
      {kWsaEAcces, "permission denied"},
      {kWsaEMfile, "too many open files"},
      {kWsaEAddrInUse, "address already in use"},
      {kWsaEAddrNotAvail, "address not available on this machine"},
      {kWsaENetDown, "network is down"},
      {kWsaENetUnreach, "network is unreachable"},
      {kWsaEConnAborted, "connection aborted"},
      {kWsaEConnReset, "connection reset by the peer"},
      {kWsaENoBufs, "out of buffer space or memory"},
      {kWsaETimedOut, "timed out"},
      {kWsaEConnRefused, "connection refused"},
      {kWsaEHostUnreach, "host is unreachable"},
      {kWsaHostNotFound, "host not found"},
      {kWsaTryAgain, "name server did not answer; try again later"},
      {kWsaNoRecovery, "name server failed"},
      {kWsaNoData, "name has no IPv4 address"},
  };
  for (const Words& w : kWords) {
    if (w.error == error) {
      return w.text;
    }
  }
  return "socket error " + std::to_string(error);
}

int errorFromErrno(int e) {
  switch (e) {
    case 0:
      return 0;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return kWsaEWouldBlock;
    case EINTR:
      return kWsaEIntr;
    case EALREADY:
      return kWsaEAlready;
    case ENOTSOCK:
    case EBADF:
      return kWsaENotSock;
    case EFAULT:
      return kWsaEFault;
    case EINVAL:
      return kWsaEInval;
    case EACCES:
    case EPERM:
      return kWsaEAcces;
    case EMFILE:
    case ENFILE:
      return kWsaEMfile;
    case EMSGSIZE:
      return kWsaEMsgSize;
    case EOPNOTSUPP:
      return kWsaEOpNotSupp;
    case EAFNOSUPPORT:
      return kWsaEAfNoSupport;
    case EADDRINUSE:
      return kWsaEAddrInUse;
    case EADDRNOTAVAIL:
      return kWsaEAddrNotAvail;
    case ENETDOWN:
      return kWsaENetDown;
    case ENETUNREACH:
      return kWsaENetUnreach;
    case ENETRESET:
      return kWsaENetReset;
    case ECONNABORTED:
      return kWsaEConnAborted;
    case ECONNRESET:
      return kWsaEConnReset;
    case ENOBUFS:
    case ENOMEM:
      return kWsaENoBufs;
    case EISCONN:
      return kWsaEIsConn;
    case ENOTCONN:
      return kWsaENotConn;
    case EPIPE:
      return kWsaEShutdown;
    case ETIMEDOUT:
      return kWsaETimedOut;
    case ECONNREFUSED:
      return kWsaEConnRefused;
    case EHOSTDOWN:
      return kWsaEHostDown;
    case EHOSTUNREACH:
      return kWsaEHostUnreach;
    default:
      // No closer Windows Sockets number exists for the rest.
      return kWsaEInval;
  }
}

uint32_t inetAddr(const char* text) {
  if (text == nullptr) {
    return kInaddrNone;
  }
  in_addr a{};
  if (inet_aton(text, &a) == 0) {
    return kInaddrNone;
  }
  return a.s_addr;
}

Socket socket() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) {
    failErrno();
    return kInvalidSocket;
  }
  sockets()[s] = SocketState{};
  return s;
}

int closeSocket(Socket s) {
  auto it = sockets().find(s);
  if (it == sockets().end()) {
    return fail(kWsaENotSock);
  }
  if (it->second.watched != 0 && it->second.watchLoop == &EventLoop::instance()) {
    // Closing takes the descriptor out of the epoll set (sockets are never duplicated).
    EventLoop::instance().forgetFd(s);
  }
  sockets().erase(it);
  if (::close(s) != 0 && errno != EINTR) {
    return failErrno();
  }
  return 0;
}

int connect(Socket s, const SocketAddress& peer) {
  SocketState* st = find(s);
  if (st == nullptr) {
    return fail(kWsaENotSock);
  }
  if (st->connecting) {
    return fail(kWsaEAlready);
  }
  if (st->connected) {
    return fail(kWsaEIsConn);
  }
  const sockaddr_in sin = toSockaddr(peer);
  int rc;
  do {
    rc = ::connect(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS) {
    return failErrno();
  }
  // Even a connect that finished at once reports through kFdConnect, as callers expect.
  st->connecting = true;
  updateWatch(s, *st);
  return fail(kWsaEWouldBlock);
}

int bind(Socket s, const SocketAddress& local) {
  const sockaddr_in sin = toSockaddr(local);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
    return failErrno();
  }
  return 0;
}

int listen(Socket s, int backlog) {
  SocketState* st = find(s);
  if (st == nullptr) {
    return fail(kWsaENotSock);
  }
  if (::listen(s, backlog) != 0) {
    return failErrno();
  }
  st->listening = true;
  updateWatch(s, *st);
  return 0;
}

Socket accept(Socket s, SocketAddress* peer) {
  SocketState* st = find(s);
  if (st == nullptr) {
    fail(kWsaENotSock);
    return kInvalidSocket;
  }
  st->acceptArmed = true;
  updateWatch(s, *st);
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  int a;
  do {
    a = ::accept4(s, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (a < 0 && errno == EINTR);
  if (a < 0) {
    failErrno();
    return kInvalidSocket;
  }
  SocketState accepted;
  accepted.connected = true;
  accepted.peerKnown = sin.sin_family == AF_INET;
  accepted.peer.address = sin.sin_addr.s_addr;
  accepted.peer.port = sin.sin_port;
  sockets()[a] = accepted;
  if (peer != nullptr) {
    *peer = accepted.peer;
  }
  return a;
}

int send(Socket s, const void* bytes, size_t n, bool more) {
  SocketState* st = find(s);
  if (st == nullptr) {
    return fail(kWsaENotSock);
  }
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  ssize_t count;
  do {
    count = ::send(s, bytes, n, flags);
  } while (count < 0 && errno == EINTR);
  return sendResult(s, *st, count);
}

int sendFile(Socket s, const File& file, int64_t offset, size_t n) {
  SocketState* st = find(s);
  if (st == nullptr) {
    return fail(kWsaENotSock);
  }
  if (offset < 0) {
    return fail(kWsaEInval);
  }
  ssize_t count;
  do {
    off_t at = static_cast<off_t>(offset);
    count = ::sendfile(s, file.fd(), &at, n);
  } while (count < 0 && errno == EINTR);
  return sendResult(s, *st, count);
}

int recv(Socket s, void* buffer, size_t n) {
  SocketState* st = find(s);
  if (st == nullptr) {
    return fail(kWsaENotSock);
  }
  ssize_t got;
  do {
    got = ::recv(s, buffer, n, 0);
  } while (got < 0 && errno == EINTR);
  const int e = got < 0 ? errno : 0;
  if (got > 0 || e == EAGAIN || e == EWOULDBLOCK) {
    st->readArmed = true;
    updateWatch(s, *st);
  }
  if (got >= 0) {
    if (got == 0 && st->resetError != 0) {
      return fail(st->resetError);
    }
    return static_cast<int>(got);
  }
  return fail(errorFromErrno(e));
}

int shutdown(Socket s, int how) {
  const int h = how == kSdReceive ? SHUT_RD : how == kSdSend ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(s, h) != 0) {
    return failErrno();
  }
  return 0;
}

int setReuseAddress(Socket s, bool on) {
  const int v = on ? 1 : 0;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) != 0) {
    return failErrno();
  }
  return 0;
}

int setSendBufferBytes(Socket s, int bytes) {
  if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
    return failErrno();
  }
  return 0;
}

int setReceiveBufferBytes(Socket s, int bytes) {
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    return failErrno();
  }
  return 0;
}

int getLocalAddress(Socket s, SocketAddress* local) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    return failErrno();
  }
  local->address = sin.sin_addr.s_addr;
  local->port = sin.sin_port;
  return 0;
}

int getPeerAddress(Socket s, SocketAddress* peer) {
  const SocketState* st = find(s);
  if (st != nullptr && st->peerKnown) {
    *peer = st->peer;
    return 0;
  }
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    return failErrno();
  }
  peer->address = sin.sin_addr.s_addr;
  peer->port = sin.sin_port;
  return 0;
}

int asyncSelect(Socket s, Handle target, uint32_t message, uint32_t events) {
  SocketState* st = find(s);
  if (st == nullptr) {
    return fail(kWsaENotSock);
  }
  st->target = target;
  st->message = message;
  st->events = events;
  // A new selection re-arms every trigger. A connected socket can take data now: its
  // kFdWrite is posted here rather than asked of epoll, which would report it on the next
  // pass and then need a second call to stop watching for it.
  st->readArmed = true;
  st->acceptArmed = true;
  st->closeArmed = !st->closePosted;
  st->writeArmed = false;
  if (st->connected && (events & kFdWrite) != 0) {
    postEvent(*st, s, kFdWrite, 0);
  }
  updateWatch(s, *st);
  return 0;
}

}  // namespace wsa
}  // namespace platform
