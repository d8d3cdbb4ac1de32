// XSeekable: the position side of every stream. Positions and sizes are byte counts from
// the start of the stream, signed 32-bit as in the system's files. Only position, seek and
// size are stream-specific; the other operations are defined once in terms of them.
#pragma once

#include <cstdint>

namespace corvia {

class XSeekable {
 public:
  XSeekable() = default;
  XSeekable(const XSeekable&) = delete;
  XSeekable& operator=(const XSeekable&) = delete;
  virtual ~XSeekable() = default;

  virtual int32_t position() = 0;

  // Moves to `p` and returns the new position; a stream that cannot move there keeps its
  // position and returns it.
  virtual int32_t seek(int32_t p) = 0;

  virtual int32_t size() = 0;

  // seek (position + n).
  virtual int32_t skip(int32_t n) { return seek(position() + n); }

  virtual int32_t seekToEnd() { return seek(size()); }

  virtual int32_t rewind() { return seek(0); }

  virtual bool atStart() { return position() == 0; }

  // True at the end, and past it (a stream may be sought beyond its size).
  virtual bool atEnd() { return position() >= size(); }
};

}  // namespace corvia
