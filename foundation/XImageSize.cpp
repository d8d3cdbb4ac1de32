#include "foundation/XImageSize.h"

#include <array>
#include <string_view>

#include "foundation/XInStream.h"

namespace corvia {

namespace {

// The next byte (0..255), or -1 at the end of the stream.
int nextByte(XInStream& in) {
  char c = 0;
  return in.read(&c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
}

// Reads exactly `n` bytes; false when the stream ends first.
bool readExactly(XInStream& in, unsigned char* buffer, int32_t n) {
  int32_t got = 0;
  while (got < n) {
    const int32_t r = in.read(reinterpret_cast<char*>(buffer) + got, n - got);
    if (r <= 0) {
      return false;
    }
    got += r;
  }
  return true;
}

// Passes over `n` bytes; false when the stream ends first.
bool skip(XInStream& in, int32_t n) {
  std::array<unsigned char, 1024> buffer{};
  while (n > 0) {
    const int32_t piece =
        n < static_cast<int32_t>(buffer.size()) ? n : static_cast<int32_t>(buffer.size());
    if (!readExactly(in, buffer.data(), piece)) {
      return false;
    }
    n -= piece;
  }
  return true;
}

// A big-endian 16-bit number whose first byte is signed.
int32_t signedBigEndian(const unsigned char* b) {
  return static_cast<int32_t>(static_cast<signed char>(b[0])) * 256 + b[1];
}

bool isFrameHeader(int marker) {
  return marker == 0xC0 || marker == 0xC1 || marker == 0xC9;
}

}  // namespace

bool XGifSize::getSize(XInStream& in, int32_t& w, int32_t& h) {
  std::array<unsigned char, 6> head{};
  if (!readExactly(in, head.data(), 6)) {
    return false;
  }
  const std::string_view signature(reinterpret_cast<const char*>(head.data()), head.size());
  if (signature != "GIF87a" && signature != "GIF89a") {
    return false;
  }
  std::array<unsigned char, 7> screen{};
  if (!readExactly(in, screen.data(), 7)) {
    return false;
  }
  width = screen[0] | (screen[1] << 8);
  height = screen[2] | (screen[3] << 8);
  w = width;
  h = height;
  return true;
}

bool XJpegSize::getSize(XInStream& in, int32_t& w, int32_t& h) {
  width = -1;
  height = -1;
  w = width;
  h = height;
  std::array<unsigned char, 2> start{};
  if (!readExactly(in, start.data(), 2)) {
    return true;
  }
  for (;;) {
    // The next marker: up to a 0xFF, past any fill bytes; a 0 after 0xFF is no marker.
    int byte = nextByte(in);
    while (byte != -1 && byte != 0xFF) {
      byte = nextByte(in);
    }
    while (byte == 0xFF) {
      byte = nextByte(in);
    }
    if (byte == -1) {
      return true;
    }
    if (byte == 0) {
      continue;
    }
    std::array<unsigned char, 2> length{};
    if (!readExactly(in, length.data(), 2)) {
      return true;
    }
    if (isFrameHeader(byte)) {
      std::array<unsigned char, 5> frame{};  // precision, height, width
      if (!readExactly(in, frame.data(), 5)) {
        return true;
      }
      height = signedBigEndian(&frame[1]);
      width = signedBigEndian(&frame[3]);
      w = width;
      h = height;
      return true;
    }
    const int32_t rest = ((length[0] << 8) | length[1]) - 2;
    if (rest >= 1 && !skip(in, rest)) {
      return true;
    }
  }
}

}  // namespace corvia
