/*
 * Keeps a growing byte buffer behind one position shared by reads and writes, so what was just
 * written is read back only after a seek. The position may lie past size_: reads there yield
 * nothing, and a write extends the content over the gap.
 */
#include "foundation/XMemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvia {

int32_t XMemoryStream::seek(int32_t p) {
  if (p >= 0) {
    position_ = p;
  }
  return position_;
}

int32_t XMemoryStream::readRaw(char* buffer, int32_t n) {
  if (n <= 0 || position_ >= size_) {
    return 0;
  }
  const int32_t k = std::min(n, size_ - position_);
  std::memcpy(buffer, buffer_.data() + position_, static_cast<size_t>(k));
  position_ += k;
  return k;
}

int XMemoryStream::readUntil(RWCString& s, const RWCString& delimiters, bool append) {
  if (!append) {
    s = RWCString();
  }
  if (position_ >= size_) {
    return -1;
  }
  const char* begin = buffer_.data() + position_;
  const char* end = buffer_.data() + size_;
  const char* p = begin;
  if (delimiters.length() == 1) {
    const void* hit = std::memchr(begin, delimiters[0], static_cast<size_t>(end - begin));
    p = hit == nullptr ? end : static_cast<const char*>(hit);
  } else {
    while (p < end && *p != '\0' && delimiters.first(*p) == RWCString::kNpos) {
      ++p;
    }
  }
  s.append(begin, static_cast<size_t>(p - begin));
  position_ += static_cast<int32_t>(p - begin);
  // Running out after taking bytes gives the same 0 as stopping on a NUL; only position() against
  // size() tells them apart.
  return p < end ? static_cast<unsigned char>(*p) : 0;
}

int32_t XMemoryStream::write(const char* buffer, int32_t n) {
  if (n <= 0) {
    return 0;
  }
  // Summed in 64 bits, since a position near 2^31 plus n would overflow int32_t.
  const int64_t needed = static_cast<int64_t>(position_) + n;
  if (needed > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  if (needed > capacity_) {
    int64_t grown = capacity_;
    // Writing 3000 bytes to an empty stream steps through 1024 and 2048 to 3072.
    while (grown < needed) {
      grown += kGrowthStep;
    }
    capacity_ = static_cast<int32_t>(std::min<int64_t>(grown, std::numeric_limits<int32_t>::max()));
    buffer_.resize(static_cast<size_t>(capacity_));  // new bytes are zero
  }
  std::memcpy(buffer_.data() + position_, buffer, static_cast<size_t>(n));
  position_ += n;
  // Overwriting earlier content leaves the size as it was.
  size_ = std::max(size_, position_);
  return n;
}

}  // namespace corvia
