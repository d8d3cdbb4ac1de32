// Byte helpers for tests that build or inspect files by hand: whole-file reads and writes, and
// the little-endian numbers and length-prefixed texts of the system's binary files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "classlib/RWFile.h"

namespace corvia::test {

// The whole content of `path`; empty when it cannot be read.
inline std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces `path` with `bytes`, creating its parent directories.
inline void writeFileBytes(const std::string& path, const std::string& bytes) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A 4-byte little-endian number.
inline std::string le32Bytes(uint32_t v) {
  unsigned char b[4];
  putLe32(b, v);
  return std::string(b, b + 4);
}

// A text as the binary files store it: a 4-byte little-endian length, then the bytes.
inline std::string lengthPrefixed(const std::string& s) {
  return le32Bytes(static_cast<uint32_t>(s.size())) + s;
}

}  // namespace corvia::test
