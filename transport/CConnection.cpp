/*
 * Moves outgoing bytes from callers' writes and queued streams into one send buffer, and hands
 * received bytes to a sink. Bytes leave in a fixed order: first those held in the send buffer,
 * then the queue from its front, so a write may enter the buffer directly only while the queue is
 * empty. Buffers exist between attach and close, and connect must have opened the connection
 * before a write is taken. A derived class does the socket work, calling the fill, consume and
 * deliver steps around its system calls.
 */
#include "transport/CConnection.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "foundation/XMemoryStream.h"
#include "transport/TransportEvents.h"
#include "transport/UListener.h"

namespace corvia {

CConnection::Source CConnection::owned(std::unique_ptr<XInStream> stream) {
  Source s;
  s.stream = stream.get();
  s.owned = std::move(stream);
  return s;
}

CConnection::Source CConnection::borrowed(XInStream& stream) {
  Source s;
  s.stream = &stream;
  return s;
}

CConnection::CConnection() : ownNumber_(XWMSwitchboard::allocateId(this)) {}

CConnection::~CConnection() {
  if (state_ != State::kClosed) {
    // The qualified call runs this class's close only; by now a derived class's part is already
    // destroyed, so it must have released its own resources earlier.
    CConnection::close();
  }
  XWMSwitchboard::releaseId(ownNumber_);
}

int CConnection::handle(uint32_t message, uint32_t wParam, int32_t lParam) {
  // Number 0 counts as no number, so message 0 must not match it; postToSelf makes the same test.
  if (ownNumber_ != 0 && message == ownNumber_) {
    return onEvent(wParam, lParam);
  }
  return 1;
}

void CConnection::Bytes::resize(size_t n, size_t keep) {
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(n);
  // On first use there is no old block, so a keep of 0 must skip the copy from a null pointer.
  if (keep > 0) {
    std::memcpy(bytes.get(), bytes_.get(), keep);
  }
  bytes_ = std::move(bytes);
  size_ = n;
}

void CConnection::attach(UListener* receiver) {
  sendBuffer_.resize(static_cast<size_t>(sendSize_));
  receiveBuffer_.resize(static_cast<size_t>(receiveSize_));
  sendHeld_ = 0;
  buffersAllocated_ = true;
  receiver_ = receiver;
  state_ = State::kAttached;
}

void CConnection::close() {
  sendBuffer_.clear();
  receiveBuffer_.clear();
  sendHeld_ = 0;
  buffersAllocated_ = false;
  state_ = State::kClosed;
}

void CConnection::connect(const RWCString& /*host*/, uint16_t /*port*/) {
  state_ = State::kOpen;
  reading_ = true;
  writing_ = true;
  postStatus(kStatusConnected, 0);
}

void CConnection::shutdown(int how) {
  if ((how & kStopReading) != 0 && reading_) {
    reading_ = false;
  }
  if ((how & kStopWriting) != 0 && writing_) {
    writing_ = false;
  }
  if ((how & kFlush) != 0 && !flush_) {
    flush_ = true;
  }
}

void CConnection::queueSource(Source source) {
  if (source.stream == nullptr) {
    return;
  }
  queue_.push_back(std::move(source));
}

void CConnection::abort() {
  closeRequested_ = true;
}

void CConnection::setSendBufferSize(int32_t n) {
  // Held bytes set the floor: with 1000 held, a request for 500 gives 1000. Existing storage never
  // shrinks here, as fillSendBuffer may have grown it beyond the nominal size.
  const int32_t size = std::max(n, sendHeld_);
  if (buffersAllocated_) {
    sendBuffer_.resize(std::max(static_cast<size_t>(size), sendBuffer_.size()),
                       static_cast<size_t>(sendHeld_));
  }
  sendSize_ = size;
}

void CConnection::setReceiveBufferSize(int32_t n) {
  assert(n >= 1);
  if (buffersAllocated_) {
    receiveBuffer_.resize(static_cast<size_t>(n));
  }
  receiveSize_ = n;
}

void CConnection::setDataSink(XOutStream* sink, UListener* listener, int event) {
  dataSink_ = sink;
  dataListener_ = listener;
  dataEvent_ = event;
}

int32_t CConnection::write(const char* bytes, int32_t n) {
  if (!writing_ || state_ != State::kOpen || !buffersAllocated_ || n < 1) {
    return 0;
  }
  // Appending is allowed only while the own stream is last in the queue; behind a later source,
  // the new bytes would overtake it.
  if (!queue_.empty() && writeStream_ != nullptr && queue_.back().stream == writeStream_) {
    // Append behind what is still unsent of the own stream without moving its read position.
    const int32_t readPosition = writeStream_->position();
    writeStream_->seekToEnd();
    const int32_t written = writeStream_->write(bytes, n);
    writeStream_->seek(readPosition);
    return written == n ? n : 0;
  }
  // The comparison is strict: with 1460 bytes of room, 1459 are copied but 1460 go to a stream.
  // After a fill to a larger capacity sendHeld_ can exceed sendSize_, and the negative room then
  // rules out copying.
  if (queue_.empty() && sendSize_ - sendHeld_ > n) {
    memcpy(sendBuffer_.data() + sendHeld_, bytes, static_cast<size_t>(n));
    sendHeld_ += n;
    return n;
  }
  auto stream = std::make_unique<XMemoryStream>();
  if (stream->write(bytes, n) != n) {
    return 0;
  }
  // Writing left the position at the end, so the stream must be rewound before the queue reads it.
  stream->rewind();
  writeStream_ = stream.get();
  queueSource(owned(std::move(stream)));
  return n;
}

int CConnection::onEvent(uint32_t wParam, int32_t lParam) {
  if (wParam != kPostStatus) {
    return 1;
  }
  const auto packed = static_cast<uint32_t>(lParam);
  if (receiver_ != nullptr) {
    receiver_->notify(static_cast<int>(packed & 0xFFFFu), static_cast<int>(packed >> 16));
  }
  // No member is touched after notify, because the receiver may have deleted this object.
  return 0;
}

bool CConnection::fillSendBuffer() {
  return fillSendBuffer(sendSize_);
}

bool CConnection::fillSendBuffer(int32_t capacity) {
  capacity = std::max(capacity, sendSize_);
  if (sendBuffer_.size() < static_cast<size_t>(capacity)) {
    sendBuffer_.resize(static_cast<size_t>(capacity), static_cast<size_t>(sendHeld_));
  }
  // Several short sources can share one fill: with 1000 held and a capacity of 1460, a source that
  // ends after 200 bytes is popped and the next one gets 260. A source that gave bytes but has not
  // ended stops the loop and stays at the front.
  while (sendHeld_ < capacity && !queue_.empty() && fileToSend() == nullptr) {
    XInStream* source = queue_.front().stream;
    const int32_t room = capacity - sendHeld_;
    const int32_t got = source->read(sendBuffer_.data() + sendHeld_, room);
    if (got > 0) {
      sendHeld_ += std::min(got, room);
    }
    if (source->atEnd() || got <= 0) {
      // A source that gives nothing before its end cannot be read any further; waiting for
      // it would only repeat the failed read on every pass.
      popSource();
      continue;
    }
    break;
  }
  return sendHeld_ > 0;
}

void CConnection::consumeSent(int32_t n) {
  n = std::clamp(n, 0, sendHeld_);
  // The unsent tail moves to the front: with 1000 held and 300 sent, 700 bytes shift down. The
  // ranges may overlap, hence memmove.
  memmove(sendBuffer_.data(), sendBuffer_.data() + n, static_cast<size_t>(sendHeld_ - n));
  sendHeld_ -= n;
}

XInStream* CConnection::fileToSend() {
  if (queue_.empty()) {
    return nullptr;
  }
  XInStream* source = queue_.front().stream;
  // Checked anew on each call, so a file sent directly returns to the send buffer path once 65536
  // bytes or fewer remain.
  if (source->sendableFile() == nullptr ||
      source->size() - source->position() <= kSendFromFileAbove) {
    return nullptr;
  }
  return source;
}

void CConnection::sentFromFile(int32_t n) {
  if (queue_.empty()) {
    return;
  }
  XInStream* source = queue_.front().stream;
  (void)source->skip(n);
  // Nothing from a file with bytes left by its size: it was cut short since it was opened
  // and gives no more, like a source that reads nothing before its end.
  if (n <= 0 || source->atEnd()) {
    popSource();
  }
}

void CConnection::popSource() {
  if (queue_.empty()) {
    return;
  }
  // Popping destroys an owned stream, so the pointer is cleared first; otherwise write could
  // append to a dead stream.
  if (queue_.front().stream == writeStream_) {
    writeStream_ = nullptr;
  }
  queue_.pop_front();
}

void CConnection::dropQueue() {
  while (!queue_.empty()) {
    popSource();
  }
  writeStream_ = nullptr;
  sendHeld_ = 0;
}

bool CConnection::deliverReceived(int32_t n) {
  if (dataSink_ == nullptr) {
    return true;
  }
  // The sink may delete this connection or change the sink settings during its write. The guard
  // detects the first, and the copies of listener and event keep the notice paired with the sink
  // that took this block.
  const platform::LiveMarker::Guard alive = liveGuard();
  UListener* listener = dataListener_;
  const int event = dataEvent_;
  const int32_t taken = dataSink_->write(receiveBuffer_.data(), n);
  if (!alive) {
    return false;
  }
  if (taken < n) {
    notifyReceiver(kStatusRecvFailed, 0);
  } else if (listener != nullptr) {
    listener->notify(event, 0);
  }
  return static_cast<bool>(alive);
}

void CConnection::postToSelf(uint32_t wParam, int32_t lParam) {
  if (ownNumber_ == 0) {
    return;
  }
  XWMSwitchboard::postMessage(ownNumber_, wParam & 0xFFFFu, lParam);
}

void CConnection::postStatus(int code, int argument) {
  // The code fills the low half and the argument the high half: 4000 with -1 packs to 0xFFFF0FA0,
  // which onEvent splits into 4000 and 65535. Masking the argument keeps its higher bits out, and
  // masking the code stops a negative one from overwriting the argument.
  const uint32_t packed =
      (static_cast<uint32_t>(code) & 0xFFFFu) | ((static_cast<uint32_t>(argument) & 0xFFFFu) << 16);
  postToSelf(kPostStatus, static_cast<int32_t>(packed));
}

void CConnection::notifyReceiver(int code, int argument) {
  if (receiver_ != nullptr) {
    receiver_->notify(code, argument);
  }
}

}  // namespace corvia
