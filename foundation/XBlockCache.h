// XBlockCache: a small write-through cache of equal-sized blocks of one block file, with
// least-recently-used replacement by age counters. Every write goes to the file at once, so
// the file always holds every block and nothing is ever written back on eviction or close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvia {

class XBlockFile;

class XBlockCache {
 public:
  // Borrows `file`, which outlives the cache. `blockSize` bytes per block, `capacity` slots
  // (both at least 1). No slot is in use.
  XBlockCache(XBlockFile& file, int32_t blockSize, int32_t capacity);
  // Flushes the file's output; a failure is dropped (never raised from a destructor).
  ~XBlockCache();
  XBlockCache(const XBlockCache&) = delete;
  XBlockCache& operator=(const XBlockCache&) = delete;

  // Copies the block at data offset `offset` into `dest` (blockSize bytes), from the cache or
  // the file. False when the file could not be read (or flushed before a slot was reused);
  // the slot then keeps no block. Requires: the block lies inside the file's blocks.
  [[nodiscard]] bool read(int32_t offset, unsigned char* dest);

  // Writes `src` (blockSize bytes) to the file at `offset` and keeps it. False when the write
  // (or the flush before a slot was reused) failed; the cache then keeps no copy of it.
  [[nodiscard]] bool write(const unsigned char* src, int32_t offset);

  // Flushes the file's buffered output; false when that fails.
  [[nodiscard]] bool flush();

 private:
  static constexpr int32_t kEmpty = -1;

  // Ages every slot in use and returns the slot holding `offset`, or -1.
  int32_t lookUp(int32_t offset);
  // A slot for a block not in the cache: an unused one, else the oldest (lowest index among
  // equals) after a flush; -1 when that flush fails.
  int32_t choose();

  unsigned char* slot(int32_t i) {
    return buffer_.data() + static_cast<size_t>(i) * static_cast<size_t>(blockSize_);
  }

  XBlockFile& file_;
  int32_t blockSize_;
  int32_t capacity_;
  int32_t used_ = 0;
  std::vector<int32_t> offsets_;
  std::vector<uint32_t> ages_;
  std::vector<unsigned char> buffer_;
};

}  // namespace corvia
