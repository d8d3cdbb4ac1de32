// TClient: a non-blocking TCP socket under a CConnection. It connects to a host given by
// dotted address or by name (looked up asynchronously, at most kLookupTimeoutMs), or adopts
// a socket that a listening socket accepted (a connect unanswered after kConnectTimeoutMs
// ends with kStatusConnected and 10060); it turns the socket's events into sends, receives,
// the close handshake and the status events kStatusConnected..kStatusNoSocket (4000..4006),
// and reports a connection that stayed silent for a whole inactivity period (kInactivityMs)
// with kStatusClosed and 65535 on every such tick. Bytes are held while fewer than
// kSendThreshold are buffered, unless flush is on or writing has stopped.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "platform/Sockets.h"
#include "transport/CConnection.h"

namespace corvia {

class TClient : public CConnection {
 public:
  static constexpr uint32_t kInactivityMs = 60000;
  static constexpr uint32_t kLookupTimeoutMs = 20000;
  // A connect that gets no answer ends after this long (the time the system's original
  // platform gave a connect before it failed with a time-out), not after the kernel's two
  // minutes and more.
  static constexpr uint32_t kConnectTimeoutMs = 21000;
  static constexpr int32_t kSendThreshold = 512;
  // Sends of a full send buffer at most in one write pass.
  static constexpr int kSendsPerPass = 64;
  // The most bytes one send takes from the send buffer and the queue behind it.
  static constexpr int32_t kGatherBytes = 64 * 1024;
  // The most one send hands from a file to the socket.
  static constexpr int32_t kSendFileBytes = 1024 * 1024;
  // The socket events selected: read, write, out-of-band, connect and close.
  static constexpr uint32_t kSocketEvents = 0x37;

  TClient() = default;

  // close, then releases the socket-event and look-up numbers.
  ~TClient() override;
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  // CConnection, then allocates the socket-event and look-up numbers; state kAttachedSocket. Must
  // come before connect or accept.
  void attach(UListener* receiver) override;

  // From any state but kConstructed, kClosing and kClosed: state kClosing, drops the output queue,
  // closes the socket, withdraws a pending look-up, stops both timers, then CConnection::close
  // (state kClosed).
  void close() override;

  // Connects to `host` (dotted address, else a name to look up) on `port`. The outcome
  // arrives as status kStatusConnected (0, the socket error, or 10051 when the name could not be
  // found in time) or kStatusNoSocket when no socket could be made.
  void connect(const RWCString& host, uint16_t port) override;

  // In state kOpen only: CConnection::shutdown; when writing stops with nothing left to send,
  // shuts the socket's sending side down; then schedules a write pass and a read pass.
  void shutdown(int how) override;

  // Stops taking received data, as shutdown with kStopReading, but schedules no pass where
  // neither pass could do anything (writing still on, nothing held or queued, no flush):
  // what the owner writes next is then sent at once. Does not call back.
  void stopReading();

  // CConnection::queueSource, then a send attempt unless a write pass is pending. May tell
  // the receiver kStatusSendFailed at once, which may delete this object.
  using CConnection::queueSource;
  void queueSource(Source source) override;

  // Asks for the close handshake to end with kStatusAborted and posts kStatusClosed with 65535.
  void abort() override;

  // As queueSource: CConnection::write, then a send attempt. May delete this object.
  using CConnection::write;
  int32_t write(const char* bytes, int32_t n) override;

  // Adopts `socket` (owned from now on), selects its events and opens the connection (state
  // kOpen, status kStatusConnected with 0). Returns 0, or the socket error after posting
  // kStatusNoSocket.
  virtual int accept(platform::Socket socket);

  // Everything written has gone to the socket and its sending side is shut down: only the
  // peer's close is still awaited.
  bool sendingShutDown() const { return sendingShutDown_; }

  // XWMHandler: the inactivity check, then the own number (status events and passes), the
  // look-up reply, the look-up timer and the socket events. Callbacks may delete this object.
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

  platform::Socket socket() const { return socket_; }

 protected:
  // kPostStatus as CConnection; kPostReadPass runs the close pass, kPostWritePass sends.
  int onEvent(uint32_t wParam, int32_t lParam) override;

 private:
  void connectToAddress();
  void onLookupReply(uint32_t request, int32_t lParam);
  void onLookupTimer();
  void onConnectTimer();
  void onSocketEvent(uint32_t socket, int32_t lParam);
  void onConnected();
  void startInactivityTimer();

  // Sends what is buffered or queued, within the rules of the sending threshold.
  void sendPending();

  // One receive into the receive buffer; the data goes to the sink.
  void receive();

  void closePass();

  void scheduleReadPass();
  void scheduleWritePass();

  // Keeps `error` as the last error and posts `code` with it (see the .cpp for the rules).
  void reportError(int error, int code);

  platform::SocketAddress peerAddress_;
  uint16_t port_ = 0;
  RWCString host_;
  uint32_t lookupRequest_ = 0;
  uint32_t socketEventNumber_ = 0;
  uint32_t lookupNumber_ = 0;
  uint32_t inactivityTimer_ = 0;
  uint32_t lookupTimer_ = 0;
  uint32_t connectTimer_ = 0;
  bool activitySeen_ = false;
  bool writable_ = false;
  bool sendingShutDown_ = false;
  platform::Socket socket_ = platform::kInvalidSocket;
  int readPassPending_ = 0;
  int writePassPending_ = 0;
};

}  // namespace corvia
