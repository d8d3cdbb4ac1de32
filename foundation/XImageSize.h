// Readers of an image's size from the head of its bytes, for images whose page gave no
// width and height. The bytes come from outside: every read stops at the end of the
// stream, so a cut or hostile file ends the reading and never loops or reads past its end.
//   GIF:  "GIF" "87a"|"89a", then the logical screen descriptor, whose first four bytes are
//         width and height as little-endian 16-bit numbers.
//   JPEG: two bytes (not checked), then segments, each a marker (0xFF, any further 0xFF
//         fill bytes, a non-zero byte) and a big-endian 16-bit length that counts itself.
//         A frame header (0xC0, 0xC1, 0xC9) holds precision, height and width; the first
//         byte of each 16-bit number is signed, so values above 32767 read as negative.
#pragma once

#include <cstdint>

namespace corvia {

class XInStream;

class XGifSize {
 public:
  // The logical screen's size; false (width and height unchanged) when `in` does not hold a
  // GIF87a or GIF89a head.
  bool getSize(XInStream& in, int32_t& width, int32_t& height);

  int32_t width = 0;
  int32_t height = 0;
};

class XJpegSize {
 public:
  // The size of the first frame header; -1 and -1 when the stream ends before one. Always
  // true: the reader does not judge whether the bytes are a JPEG.
  bool getSize(XInStream& in, int32_t& width, int32_t& height);

  int32_t width = -1;
  int32_t height = -1;
};

}  // namespace corvia
