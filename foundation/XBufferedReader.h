// XBufferedReader: a read window over another input stream, so that byte-at-a-time parsing
// does not reach a file. The reader keeps its own position and the source's size as it was
// at construction; it moves the source's position whenever it refills the window. Its
// searches always stop at a NUL byte and give -1 when the source ends first, even after
// taking bytes (unlike XMemoryStream's own search).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/XInStream.h"

namespace corvia {

class XBufferedReader : public XInStream {
 public:
  // Starts at the source's position. `source` is not owned and must outlive the reader.
  // The window holds min (windowSize, source size) bytes (at least one); parsers use 2048.
  XBufferedReader(XInStream& source, int32_t windowSize);

  // XSeekable
  int32_t position() override { return position_; }

  // Any position from 0 on; a negative one is refused.
  int32_t seek(int32_t p) override;

  int32_t size() override { return sourceSize_; }

  // XInStream
  // A request of half the window or more goes to the source directly; smaller ones are
  // served from the window, which is refilled at the position when it lacks them.
  int32_t readRaw(char* buffer, int32_t n) override;

  int copyUntil(XOutStream& out, const RWCString& delimiters) override;

  int readUntil(RWCString& s, const RWCString& delimiters, bool append = false) override;

 private:
  // Brings the byte at the position into the window; false when the source gives nothing.
  bool holdPosition();

  void refill(int32_t p);

  // The search of copyUntil and readUntil; `take` receives each run of bytes before the
  // stop.
  template <typename Take>
  int scanUntil(const RWCString& delimiters, Take take);

  XInStream& source_;
  std::vector<char> window_;
  int32_t windowStart_ = 0;
  int32_t windowFill_ = 0;
  int32_t capacity_ = 0;
  int32_t position_ = 0;
  int32_t sourceSize_ = 0;
};

}  // namespace corvia
