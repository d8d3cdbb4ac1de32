// XSubStream: the bytes [offset, offset + length) of another stream seen as a stream of its
// own, with positions from 0 to length. Nothing outside the range is ever reported: a search
// that runs past the range is cut at its end.
#pragma once

#include <cstdint>

#include "foundation/XInStream.h"

namespace corvia {

class XSubStream : public XInStream {
 public:
  // `source` is not owned and must outlive this stream.
  XSubStream(XInStream& source, int32_t offset, int32_t length);

  // XSeekable
  int32_t position() override { return position_; }

  // Any position from 0 on; a negative one is refused.
  int32_t seek(int32_t p) override;

  int32_t size() override { return length_; }

  // XInStream
  int32_t readRaw(char* buffer, int32_t n) override;

  // The source's search from here: its result, or 0 when the search reached the end of the
  // range (the bytes past it are not taken); -1 when called at the end of the range.
  int readUntil(RWCString& s, const RWCString& delimiters, bool append = false) override;

 private:
  XInStream& source_;
  int32_t offset_;
  int32_t length_;
  int32_t position_ = 0;
};

}  // namespace corvia
