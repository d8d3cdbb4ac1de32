// CConnection: the buffered, event-driven half of every TCP connection. It holds the send
// and receive buffers, the queue of sources waiting to be sent, the flags of the close
// handshake and the state, and reports to its receiver with the status events
// kStatusConnected..kStatusNoSocket (4000..4006) of TransportEvents.h. Status events are posted to
// its own message number and reach the receiver on a later turn of the loop, except
// kStatusSendFailed and kStatusRecvFailed with argument 0 (the data sink took fewer bytes), which
// are delivered at once from inside the operation. The connection is an output stream: owners write
// the bytes to send into it. TClient adds the socket; this class makes no system calls.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "classlib/RWCString.h"
#include "foundation/XInStream.h"
#include "foundation/XOutStream.h"
#include "platform/LiveMarker.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

class UListener;
class XMemoryStream;

class CConnection : public XWMHandler, public XOutStream {
 public:
  static constexpr int32_t kDefaultSendBufferSize = 1460;
  static constexpr int32_t kDefaultReceiveBufferSize = 4096;
  // A queued file (XInStream::sendableFile) with more bytes left than this goes from the file
  // to the socket without passing through the send buffer.
  static constexpr int32_t kSendFromFileAbove = 64 * 1024;

  // Bits of shutdown's `how`.
  static constexpr int kStopReading = 1;
  static constexpr int kStopWriting = 2;
  static constexpr int kFlush = 4;

  enum class State : int {
    kConstructed = 0,
    kAttached = 1,          // buffers allocated
    kAttachedSocket = 2,    // socket message numbers allocated (TClient)
    kLookingUp = 3,         // host-name look-up (TClient)
    kConnecting = 4,        // connect in progress (TClient)
    kOpen = 5,              // writes are taken only here
    kClosingHandshake = 6,  // the close handshake has ended
    kClosing = 8,           // close in progress (TClient)
    kClosed = 9,
  };

  // One queued source of output: the stream to read and, when the connection owns it, its
  // owner (the stream is deleted once it has been read to its end or the queue is dropped).
  struct Source {
    XInStream* stream = nullptr;
    std::unique_ptr<XInStream> owned;
  };

  static Source owned(std::unique_ptr<XInStream> stream);

  // The caller keeps `stream` alive until it has been sent or the queue dropped.
  static Source borrowed(XInStream& stream);

  // Allocates the own message number; state kConstructed, all flags off, no buffers.
  CConnection();

  // Closes unless closed and releases the own number; queued status events are dropped.
  ~CConnection() override;

  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  // XWMHandler: the own number goes to onEvent; any other message gives 1.
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

  // Allocates both buffers, keeps `receiver` (borrowed), state kAttached.
  virtual void attach(UListener* receiver);

  // Frees both buffers; state kClosed.
  virtual void close();

  // Marks the connection open at once (state kOpen, reading and writing on) and posts
  // kStatusConnected with 0. TClient overrides it to connect a socket and calls this when the
  // socket connected.
  virtual void connect(const RWCString& host, uint16_t port);

  // kStopReading turns reading off, kStopWriting writing off, kFlush flush on.
  virtual void shutdown(int how);

  // Appends `source` to the output queue.
  virtual void queueSource(Source source);

  // Asks for the close handshake to end with kStatusAborted instead of kStatusClosed.
  virtual void abort();

  // The send buffer's size becomes `n`, but never less than the bytes held; held bytes stay.
  virtual void setSendBufferSize(int32_t n);

  // An existing receive buffer is replaced by one of `n` bytes. Requires: n >= 1.
  virtual void setReceiveBufferSize(int32_t n);

  // Received bytes go to `sink` from now on, and `listener` is told (event, 0) after each
  // block the sink took. Both borrowed; either may delete this connection when called.
  void setDataSink(XOutStream* sink, UListener* listener, int event);

  // XOutStream: takes `n` bytes to send (result n) when writing is on in state kOpen and the
  // buffers exist; else refuses them (result 0). A small write goes into the send buffer
  // when the queue is empty and has more free room than n; otherwise the bytes go into the
  // connection's own memory stream at the end of the queue (made when needed).
  using XOutStream::write;
  int32_t write(const char* bytes, int32_t n) override;

  State state() const { return state_; }

  int lastError() const { return lastError_; }

  int32_t sendBufferSize() const { return sendSize_; }

  int32_t receiveBufferSize() const { return receiveSize_; }

  // Bytes in the send buffer.
  int32_t sendHeld() const { return sendHeld_; }

  size_t queuedSources() const { return queue_.size(); }

  bool isReading() const { return reading_; }

  bool isWriting() const { return writing_; }

 protected:
  // wParam kPostStatus tells the receiver (lParam's low word, high word), result 0; any
  // other wParam gives 1. The receiver may delete this connection.
  virtual int onEvent(uint32_t wParam, int32_t lParam);

  void setState(State s) { state_ = s; }

  // The send buffer is empty and nothing is queued.
  bool isSendIdle() const { return sendHeld_ == 0 && queue_.empty(); }

  // Tops the send buffer up from the queue, popping every source read to its end, and stops
  // at a file that goes to the socket from the file (fileToSend). True when the buffer holds
  // at least one byte.
  bool fillSendBuffer();

  // The same up to `capacity` bytes (never fewer than the send buffer's size), growing the
  // buffer's storage to it: a sender that has decided to send gathers what is queued into
  // as few system calls as it can. The send buffer's size, which decides when held bytes go
  // out and which writes are copied, stays as it was.
  bool fillSendBuffer(int32_t capacity);

  // The first `n` held bytes have been sent.
  void consumeSent(int32_t n);

  // The first queued source when it is a file with more than kSendFromFileAbove bytes left:
  // its bytes go after the held ones, straight from the file. Null otherwise.
  XInStream* fileToSend();

  // `n` bytes of fileToSend() have gone from the file: the source moves past them, and
  // leaves the queue at its end, or when nothing went (the file was cut short).
  void sentFromFile(int32_t n);

  void popSource();

  // Pops every source, then empties the send buffer.
  void dropQueue();

  // Hands the first `n` bytes of the receive buffer to the data sink and tells the data
  // listener, or the receiver kStatusRecvFailed at once when the sink took fewer. False when this
  // connection was deleted meanwhile; the caller then returns at once.
  [[nodiscard]] bool deliverReceived(int32_t n);

  // Posts (wParam cut to 16 bits, lParam) to the own number.
  void postToSelf(uint32_t wParam, int32_t lParam);

  // Posts a status event; both values travel as unsigned 16-bit numbers (-1 gives 65535).
  void postStatus(int code, int argument);

  // Tells the receiver at once; it may delete this connection.
  void notifyReceiver(int code, int argument);

  // Says whether this connection still exists: take one before a call-out and return at once
  // when it says the connection died.
  platform::LiveMarker::Guard liveGuard() const { return live_.guard(); }

  uint32_t ownNumber() const { return ownNumber_; }

  char* receiveBuffer() { return receiveBuffer_.data(); }

  char* sendBuffer() { return sendBuffer_.data(); }

  UListener* receiver_ = nullptr;
  XOutStream* dataSink_ = nullptr;
  UListener* dataListener_ = nullptr;
  int dataEvent_ = 0;
  bool closeRequested_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool flush_ = false;
  bool peerOpen_ = false;
  bool inputOpen_ = false;
  int lastError_ = 0;

 private:
  // A buffer's bytes, left uninitialised: every byte is written before it is read, and a
  // connection's buffers are made anew for every connection.
  class Bytes {
   public:
    char* data() { return bytes_.get(); }

    size_t size() const { return size_; }

    // Makes the buffer `n` bytes long, keeping its first `keep` bytes (keep <= both sizes).
    void resize(size_t n, size_t keep = 0);

    void clear() {
      bytes_.reset();
      size_ = 0;
    }

   private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
  };

  State state_ = State::kConstructed;
  Bytes receiveBuffer_;
  int32_t receiveSize_ = kDefaultReceiveBufferSize;
  bool buffersAllocated_ = false;
  std::deque<Source> queue_;
  // The connection's own memory stream for bytes written while the queue was busy; it lives
  // in the queue as an owned source and is forgotten whenever that source leaves the queue.
  XMemoryStream* writeStream_ = nullptr;
  uint32_t ownNumber_ = 0;
  Bytes sendBuffer_;
  int32_t sendSize_ = kDefaultSendBufferSize;
  int32_t sendHeld_ = 0;
  platform::LiveMarker live_;
};

}  // namespace corvia
