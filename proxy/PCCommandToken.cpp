/*
 * Makes the hexadecimal text of a run's command token and compares candidates with it.
 */
#include "proxy/PCCommandToken.h"

#include <array>
#include <cstdint>
#include <string>

#include "platform/SecretStore.h"

namespace corvia {

PCCommandToken::PCCommandToken() {
  std::array<uint8_t, 16> bytes{};
  platform::randomBytes(bytes.data(), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // The high half goes first: byte 0x3a becomes "3a", so sixteen bytes give 32 digits.
  for (uint8_t b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0f];
  }
  text_ = RWCString(std::move(text));
}

bool PCCommandToken::matches(std::string_view candidate) const {
  return platform::equalInConstantTime(text_.view(), candidate);
}

}  // namespace corvia
