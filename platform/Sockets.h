// IPv4 TCP sockets in the shape the system's network code expects: every socket is
// non-blocking and close-on-exec, sends never raise SIGPIPE, failures are reported as
// Windows-Sockets error numbers through lastError(), and readiness arrives as messages
// posted to an event-loop target (asyncSelect) with these re-enabling rules:
//  - kFdRead: posted while data, end of stream or an error is pending and the trigger is
//    armed; posting disarms it, every recv re-arms it (except one that saw the end or an error).
//  - kFdWrite: posted once when the socket becomes connected (right after kFdConnect, or at
//    selection of an already connected socket), then only after a send would have blocked.
//  - kFdConnect: posted once when a connect finishes, with its error (0 on success).
//  - kFdAccept: posted while a connection is pending and the trigger is armed; accept re-arms.
//  - kFdClose: posted once when the peer's end or reset is seen (0 graceful, else the error).
//  - After closeSocket nothing more is posted for the socket.
// A message's wParam is the socket and its lParam the event bit | error << 16.
// Main thread only; host-name look-ups are in HostLookup.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/EventLoop.h"
#include "platform/File.h"

namespace platform {

using Socket = int;

constexpr Socket kInvalidSocket = -1;
constexpr int kSocketError = -1;

// Windows Sockets error numbers.
constexpr int kWsaEIntr = 10004;
constexpr int kWsaEBadf = 10009;
constexpr int kWsaEAcces = 10013;
constexpr int kWsaEFault = 10014;
constexpr int kWsaEInval = 10022;
constexpr int kWsaEMfile = 10024;
constexpr int kWsaEWouldBlock = 10035;
constexpr int kWsaEInProgress = 10036;
constexpr int kWsaEAlready = 10037;
constexpr int kWsaENotSock = 10038;
constexpr int kWsaEMsgSize = 10040;
constexpr int kWsaEOpNotSupp = 10045;
constexpr int kWsaEAfNoSupport = 10047;
constexpr int kWsaEAddrInUse = 10048;
constexpr int kWsaEAddrNotAvail = 10049;
constexpr int kWsaENetDown = 10050;
constexpr int kWsaENetUnreach = 10051;
constexpr int kWsaENetReset = 10052;
constexpr int kWsaEConnAborted = 10053;
constexpr int kWsaEConnReset = 10054;
constexpr int kWsaENoBufs = 10055;
constexpr int kWsaEIsConn = 10056;
constexpr int kWsaENotConn = 10057;
constexpr int kWsaEShutdown = 10058;
constexpr int kWsaETimedOut = 10060;
constexpr int kWsaEConnRefused = 10061;
constexpr int kWsaEHostDown = 10064;
constexpr int kWsaEHostUnreach = 10065;
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;
constexpr int kWsaNoData = 11004;

// Event bits of asyncSelect and of the posted lParam's low word.
constexpr uint32_t kFdRead = 0x01;
constexpr uint32_t kFdWrite = 0x02;
constexpr uint32_t kFdOob = 0x04;
constexpr uint32_t kFdAccept = 0x08;
constexpr uint32_t kFdConnect = 0x10;
constexpr uint32_t kFdClose = 0x20;

// shutdown directions.
constexpr int kSdReceive = 0;
constexpr int kSdSend = 1;
constexpr int kSdBoth = 2;

// Addresses and ports in network byte order, as they travel in a socket address.
constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;
constexpr uint32_t kInaddrAny = 0;

struct SocketAddress {
  uint32_t address = kInaddrAny;  // network order
  uint16_t port = 0;              // network order
};

uint16_t hostToNet16(uint16_t v);

uint16_t netToHost16(uint16_t v);

uint32_t hostToNet32(uint32_t v);

uint32_t netToHost32(uint32_t v);

// 127.0.0.1 in network order.
uint32_t loopbackAddress();

// True when `address` (network order) lies in 127.0.0.0/8.
bool isLoopbackAddress(uint32_t address);

namespace wsa {

// The error of the last failed call on this thread (a kWsa number).
int lastError();

void setLastError(int error);

// The Windows Sockets number for an errno value (EAGAIN and EINPROGRESS give kWsaEWouldBlock).
int errorFromErrno(int errnoValue);

// A Windows Sockets or look-up error number in plain words for a person ("address already
// in use"); "socket error N" for a number without words of its own.
std::string errorText(int error);

// The dotted address in network order; the classic short forms ("127.1", hex, octal) are
// accepted; kInaddrNone for text that is no address (and for "255.255.255.255").
uint32_t inetAddr(const char* text);

// The dotted text ("127.0.0.1") of an address in network order.
std::string inetNtoa(uint32_t address);

// A new TCP socket (non-blocking, close-on-exec), or kInvalidSocket.
Socket socket();

// Closes the socket and forgets its selection; nothing is posted for it afterwards.
int closeSocket(Socket s);

// Starts a connect. Never completes at once: the result is kSocketError with
// kWsaEWouldBlock while it proceeds (the outcome comes as kFdConnect), or another error.
int connect(Socket s, const SocketAddress& peer);

int bind(Socket s, const SocketAddress& local);

int listen(Socket s, int backlog);

// Takes a pending connection (non-blocking, close-on-exec, not yet selected); re-arms
// kFdAccept. `peer` may be null.
Socket accept(Socket s, SocketAddress* peer);

// Sends up to `n` bytes; the count sent, or kSocketError (kWsaEWouldBlock re-arms kFdWrite).
// With `more`, bytes sent next follow at once (a head before its body): the socket may hold
// these back to send both in full segments.
int send(Socket s, const void* bytes, size_t n, bool more = false);

// As send, for up to `n` bytes of `file` from `offset`, handed from the file to the socket
// without a copy through this process (sendfile). The file's own position is not used.
int sendFile(Socket s, const File& file, int64_t offset, size_t n);

// Receives up to `n` bytes; the count (0 at the peer's end), or kSocketError. Re-arms kFdRead.
int recv(Socket s, void* buffer, size_t n);

int shutdown(Socket s, int how);

// SO_REUSEADDR.
int setReuseAddress(Socket s, bool on);

// SO_SNDBUF and SO_RCVBUF.
int setSendBufferBytes(Socket s, int bytes);

int setReceiveBufferBytes(Socket s, int bytes);

// The socket's local address (getsockname); tests read the ephemeral port from it.
int getLocalAddress(Socket s, SocketAddress* local);

// The address of the socket's peer (getpeername); the proxy checks it against its peer rule.
int getPeerAddress(Socket s, SocketAddress* peer);

// Posts the socket's `events` to `target` as `message` (see the file comment); events 0 ends
// the selection. Requires: `s` came from socket() or accept().
int asyncSelect(Socket s, Handle target, uint32_t message, uint32_t events);

}  // namespace wsa
}  // namespace platform
