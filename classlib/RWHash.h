// The two hash functions every hash container of the program is given. Their values decide
// bucket order, and bucket order reaches files and pages, so they are fixed bit for bit:
//   hashString: h = length; for each complete 4-byte little-endian word w, h = rotl(h, 5) ^ w;
//               a tail of 1 to 3 bytes is folded into t = (t << 8) | b with each byte b
//               sign-extended from 8 bits, then h = rotl(h, 5) ^ t.
//   hashLong:   the value itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "classlib/RWCString.h"

namespace corvia {

uint32_t hashString(std::string_view text);

inline uint32_t hashString(const RWCString& text) {
  return hashString(text.view());
}

inline uint32_t hashString(const char* text) {
  return hashString(std::string_view(text));
}

constexpr uint32_t hashLong(uint32_t value) {
  return value;
}

}  // namespace corvia
