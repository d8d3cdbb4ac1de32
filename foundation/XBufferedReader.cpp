/*
 * Serves reads and delimiter searches from a window of bytes copied out of a source stream. The
 * valid bytes are the windowFill_ bytes from source position windowStart_ on; position_ is the
 * reader's own place and may lie outside them. Reads and searches test whether the window covers
 * the position and refill it when it does not. The source is seeked before each read from it, so
 * its position between calls does not matter.
 */
#include "foundation/XBufferedReader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/XOutStream.h"

namespace corvia {

XBufferedReader::XBufferedReader(XInStream& source, int32_t windowSize)
    : source_(source), position_(source.position()), sourceSize_(source.size()) {
  capacity_ = std::max<int32_t>(1, std::min(windowSize, sourceSize_));
  window_.resize(static_cast<size_t>(capacity_) + 1);
}

// A position past the end is accepted; reads there give 0 bytes and searches give -1.
int32_t XBufferedReader::seek(int32_t p) {
  if (p >= 0) {
    position_ = p;
  }
  return position_;
}

void XBufferedReader::refill(int32_t p) {
  windowStart_ = p;
  windowFill_ = 0;
  const int32_t want = std::min(sourceSize_ - p, capacity_);
  if (want <= 0) {
    return;
  }
  source_.seek(p);
  windowFill_ = std::max<int32_t>(0, source_.readRaw(window_.data(), want));
}

bool XBufferedReader::holdPosition() {
  if (position_ < windowStart_ || position_ >= windowStart_ + windowFill_) {
    refill(position_);
  }
  return position_ >= windowStart_ && position_ < windowStart_ + windowFill_;
}

int32_t XBufferedReader::readRaw(char* buffer, int32_t n) {
  const int32_t k = std::min(n, sourceSize_ - position_);
  if (k <= 0) {
    return 0;
  }
  const auto inWindow = [&] {
    return position_ >= windowStart_ && position_ + k <= windowStart_ + windowFill_;
  };
  // With a window of 2048 a request for 1024 bytes goes straight to the source, while one for 1023
  // refills the window. The product is taken in 64 bits because doubling a large k would overflow.
  if (!inWindow() && 2 * static_cast<int64_t>(k) >= capacity_) {
    // At most k: a source that grew since construction must not move us past the size.
    source_.seek(position_);
    const int32_t got = std::max<int32_t>(0, source_.readRaw(buffer, k));
    position_ += got;
    return got;
  }
  if (!inWindow()) {
    refill(position_);
  }
  // A source that shrank serves less than asked.
  const int32_t avail = std::clamp<int32_t>(windowStart_ + windowFill_ - position_, 0, k);
  std::memcpy(buffer, window_.data() + (position_ - windowStart_), static_cast<size_t>(avail));
  position_ += avail;
  return avail;
}

template <typename Take>
int XBufferedReader::scanUntil(const RWCString& delimiters, Take take) {
  if (position_ >= sourceSize_) {
    return -1;
  }
  std::array<bool, 256> stop{};
  stop[0] = true;
  for (size_t i = 0; i < delimiters.length(); ++i) {
    stop[static_cast<unsigned char>(delimiters[i])] = true;
  }
  // holdPosition fails when the source yields nothing before its recorded size, which ends the
  // loop instead of spinning.
  while (position_ < sourceSize_ && holdPosition()) {
    const char* begin = window_.data() + (position_ - windowStart_);
    const char* end = window_.data() + windowFill_;
    const char* p = begin;
    while (p < end && !stop[static_cast<unsigned char>(*p)]) {
      ++p;
    }
    if (p > begin) {
      take(begin, static_cast<int32_t>(p - begin));
    }
    position_ += static_cast<int32_t>(p - begin);
    if (p < end) {
      // The stop byte is not consumed: position_ stays on it.
      return static_cast<unsigned char>(*p);
    }
  }
  return -1;
}

int XBufferedReader::copyUntil(XOutStream& out, const RWCString& delimiters) {
  return scanUntil(delimiters, [&](const char* bytes, int32_t n) { out.write(bytes, n); });
}

int XBufferedReader::readUntil(RWCString& s, const RWCString& delimiters, bool append) {
  if (!append) {
    s = RWCString();
  }
  return scanUntil(delimiters,
                   [&](const char* bytes, int32_t n) { s.append(bytes, static_cast<size_t>(n)); });
}

}  // namespace corvia
