#include "classlib/RWHash.h"

#include <bit>

namespace corvia {

uint32_t hashString(std::string_view text) {
  const size_t n = text.size();
  uint32_t h = static_cast<uint32_t>(n);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) {
      w |= static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])) << (8 * k);
    }
    h = std::rotl(h, 5) ^ w;
  }
  if (i < n) {
    uint32_t t = 0;
    for (; i < n; ++i) {
      // Sign extension is part of the fixed value: a byte of 128 or more sets all high bits.
      const auto b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
      t = (t << 8) | b;
    }
    h = std::rotl(h, 5) ^ t;
  }
  return h;
}

}  // namespace corvia
