/*
 * Maps a window of another stream onto positions of its own. The source's position is shared with
 * its other users, so each read first seeks the source to offset_ + position_.
 */
#include "foundation/XSubStream.h"

#include <algorithm>

namespace corvia {

XSubStream::XSubStream(XInStream& source, int32_t offset, int32_t length)
    : source_(source), offset_(std::max(0, offset)), length_(std::max(0, length)) {}

int32_t XSubStream::seek(int32_t p) {
  if (p >= 0) {
    position_ = p;
  }
  return position_;
}

int32_t XSubStream::readRaw(char* buffer, int32_t n) {
  // Zero or negative when position_ was sought to the end or beyond it, which reads nothing.
  const int32_t k = std::min(n, length_ - position_);
  if (k <= 0) {
    return 0;
  }
  source_.seek(offset_ + position_);
  const int32_t got = std::max(0, source_.readRaw(buffer, k));
  position_ += got;
  return got;
}

int XSubStream::readUntil(RWCString& s, const RWCString& delimiters, bool append) {
  if (!append) {
    s = RWCString();
  }
  if (position_ >= length_) {
    return -1;
  }
  const size_t before = s.length();
  source_.seek(offset_ + position_);
  const int result = source_.readUntil(s, delimiters, true);
  const int32_t reached = source_.position() - offset_;
  // The source's search knows no range, so the excess is cut off here. With length 5, position 2
  // and "ab" already in s, s keeps 2 + 3 bytes.
  if (reached >= length_) {
    s.remove(before + static_cast<size_t>(length_ - position_));
    position_ = length_;
    return 0;
  }
  position_ = std::max(position_, reached);
  return result;
}

}  // namespace corvia
