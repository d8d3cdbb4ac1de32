// Reads a block file's bytes independently of the store's own code and checks that the
// header, the free list and a caller's used blocks tile the file exactly. Header-only so that
// the fuzz targets can use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvia::test {

struct Extent {
  int64_t offset = 0;
  int64_t size = 0;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline int32_t wordAt(const std::string& b, int64_t off) {
  if (off < 0 || off + 4 > static_cast<int64_t>(b.size())) {
    return INT32_MIN;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + off);  // NOLINT
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

inline void setWord(std::string& b, int64_t off, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) {
    b[static_cast<size_t>(off + i)] = static_cast<char>(u >> (8 * i));
  }
}

struct StoreLayout {
  int32_t first = -1;
  int32_t end = 0;
  int32_t tag = 0;
  std::vector<Extent> freeBlocks;  // entries of every page
  std::vector<Extent> pages;       // blocks of the pages other than the head
  std::string error;               // empty when the free list reads cleanly
};

inline StoreLayout readStoreLayout(const std::string& b) {
  StoreLayout s;
  s.first = wordAt(b, 0);
  s.end = wordAt(b, 4);
  s.tag = wordAt(b, 8);
  if (s.tag != 268 && s.tag != 92) {
    s.error = "tag";
    return s;
  }
  const int32_t n = s.tag == 268 ? 32 : 10;
  int64_t page = 12;
  for (int hops = 0; hops < 100000; ++hops) {
    const int32_t count = wordAt(b, page + 4 + 8 * n);
    if (count < 0 || count > n) {
      s.error = "count";
      return s;
    }
    for (int32_t i = 0; i < count; ++i) {
      s.freeBlocks.push_back({wordAt(b, page + 4 + 4 * i), wordAt(b, page + 4 + 4 * n + 4 * i)});
    }
    page = wordAt(b, page + 8 + 8 * n);
    if (page == 12) {
      return s;
    }
    s.pages.push_back({page, s.tag});
  }
  s.error = "ring";
  return s;
}

// Empty when [12 + tag, end) is covered exactly once by `used`, the free entries and the
// pages; otherwise a description of the first gap or overlap.
inline std::string checkTiling(const StoreLayout& s, std::vector<Extent> used) {
  if (!s.error.empty()) {
    return s.error;
  }
  used.insert(used.end(), s.freeBlocks.begin(), s.freeBlocks.end());
  used.insert(used.end(), s.pages.begin(), s.pages.end());
  std::sort(used.begin(), used.end(),
            [](const Extent& a, const Extent& c) { return a.offset < c.offset; });
  int64_t at = 12 + s.tag;
  for (const Extent& e : used) {
    if (e.offset != at) {
      return "at " + std::to_string(at) + " found a block at " + std::to_string(e.offset);
    }
    at += e.size;
  }
  if (at != s.end) {
    return "blocks end at " + std::to_string(at) + ", end of data " + std::to_string(s.end);
  }
  return {};
}

}  // namespace corvia::test
