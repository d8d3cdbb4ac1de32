// XMemoryStream: a stream over a growing buffer, with one position for reading and
// writing. Bodies, generated pages and records are assembled in it. The capacity grows in
// steps of 1024 bytes. Bytes between the old end and a write sought past it read as zero.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/XInStream.h"
#include "foundation/XOutStream.h"

namespace corvia {

class XMemoryStream : public XInStream, public XOutStream {
 public:
  XMemoryStream() = default;

  // The bytes reserved so far (a multiple of the growth step).
  int32_t capacity() const { return capacity_; }

  // XSeekable
  int32_t position() override { return position_; }

  // Any position from 0 on, also past the size; a negative one is refused.
  int32_t seek(int32_t p) override;

  int32_t size() override { return size_; }

  // XInStream
  int32_t readRaw(char* buffer, int32_t n) override;

  // Takes the bytes up to the next delimiter, and the stream stands on it. With exactly one
  // delimiter a NUL does not stop the search; with several it does. Returns the stopping
  // byte (0..255), 0 when the end was reached after taking bytes, -1 when called at the end.
  int readUntil(RWCString& s, const RWCString& delimiters, bool append = false) override;

  // XOutStream
  using XOutStream::write;

  // Writes at the position, growing the buffer as needed; returns n (0 when the stream
  // would pass 2^31 - 1 bytes).
  int32_t write(const char* buffer, int32_t n) override;

 private:
  static constexpr int32_t kGrowthStep = 1024;

  int32_t position_ = 0;
  int32_t capacity_ = 0;
  int32_t size_ = 0;
  std::vector<char> buffer_;  // capacity_ bytes; those at and past size_ are zero
};

}  // namespace corvia
