// The bytes of a stored image map, for tests that put one into a cache by hand: pairs of
// texts (probe URL, target URL; an empty target for "no content"), each text a uint32
// little-endian byte count and the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvia::test {

inline std::string imageMapText(const std::string& text) {
  const auto n = static_cast<uint32_t>(text.size());
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  return out + text;
}

inline std::string imageMapFile(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [probe, target] : pairs) {
    out += imageMapText(probe) + imageMapText(target);
  }
  return out;
}

}  // namespace corvia::test
