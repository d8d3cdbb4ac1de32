// XOutStream: the output side of a stream. Text is written byte for byte; lines end with
// "\r\n". copyBlockFrom restores a length-prefixed block written by XInStream::saveOn:
//
//   offset  size  field
//   0       4     n: the number of bytes that follow, unsigned little-endian, n <= 32736
//   4       n     the stream's content
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"

namespace corvia {

class RWFile;

// The largest content of a length-prefixed block, in both directions.
inline constexpr int32_t kMaxBlockSize = 32736;

class XOutStream {
 public:
  XOutStream() = default;
  XOutStream(const XOutStream&) = delete;
  XOutStream& operator=(const XOutStream&) = delete;
  virtual ~XOutStream() = default;

  // Writes every byte of `s`, embedded NULs included; returns the count written.
  virtual int32_t write(const RWCString& s);

  // Writes the bytes of `text` up to its NUL; returns the count written.
  virtual int32_t writeString(const char* text);

  // Writes `n` bytes; returns `n` when all were written, else 0.
  virtual int32_t write(const char* buffer, int32_t n) = 0;

  // Writes `text` followed by "\r\n".
  virtual void writeLine(const char* text);

  // Pushes buffered output on; does nothing unless a stream buffers.
  virtual void flush() {}

  // Reads a block at the file's current offset and writes its content here, in pieces of at
  // most 1024 bytes. Throws RWFileErr "[READERR] Read error" when the length cannot be
  // read, exceeds kMaxBlockSize, or a piece cannot be read (pieces already written stay),
  // and "[WRITEERR] Write error" when a piece cannot be written here.
  virtual void copyBlockFrom(RWFile& file);
};

// Takes every byte and keeps none: the body of an answer that is not wanted.
class XDiscardStream : public XOutStream {
 public:
  using XOutStream::write;

  int32_t write(const char*, int32_t n) override { return n; }
};

}  // namespace corvia
