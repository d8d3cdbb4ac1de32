/*
 * Funnels text and restored blocks into the one write that concrete streams supply.
 */
#include "foundation/XOutStream.h"

#include <algorithm>
#include <cstring>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"

namespace corvia {

int32_t XOutStream::write(const RWCString& s) {
  if (s.length() == 0) {
    return 0;
  }
  return write(s.data(), static_cast<int32_t>(s.length()));
}

int32_t XOutStream::writeString(const char* text) {
  if (text == nullptr || *text == '\0') {
    return 0;
  }
  return write(text, static_cast<int32_t>(std::strlen(text)));
}

void XOutStream::writeLine(const char* text) {
  writeString(text);
  writeString("\r\n");
}

void XOutStream::copyBlockFrom(RWFile& file) {
  uint32_t n = 0;
  // Checked while still unsigned, so a huge length cannot turn negative in the cast below and pass
  // as an empty block.
  if (!file.Read(n) || n > static_cast<uint32_t>(kMaxBlockSize)) {
    throw RWFileErr::readError();
  }
  char piece[1024];
  auto left = static_cast<int32_t>(n);
  while (left > 0) {
    const int32_t k = std::min<int32_t>(left, sizeof piece);
    if (!file.Read(piece, static_cast<size_t>(k))) {
      throw RWFileErr::readError();
    }
    // write reports all or nothing, so any other count means the piece was refused.
    if (write(piece, k) != k) {
      throw RWFileErr::writeError();
    }
    left -= k;
  }
}

}  // namespace corvia
