/*
 * Keeps copies of a block file's blocks in slots, where one index ties together a block's offset,
 * age and bytes. Reads and writes both call lookUp first, then choose on a miss, and a successful
 * call leaves its slot at age 0. A slot marked kEmpty holds bytes that must not be served.
 */
#include "foundation/XBlockCache.h"

#include <algorithm>

#include "foundation/XBlockFile.h"

namespace corvia {

XBlockCache::XBlockCache(XBlockFile& file, int32_t blockSize, int32_t capacity)
    : file_(file),
      blockSize_(std::max(1, blockSize)),
      capacity_(std::max(1, capacity)),
      offsets_(static_cast<size_t>(capacity_), kEmpty),
      ages_(static_cast<size_t>(capacity_), 0),
      buffer_(static_cast<size_t>(capacity_) * static_cast<size_t>(blockSize_)) {}

XBlockCache::~XBlockCache() {
  (void)flush();
}

int32_t XBlockCache::lookUp(int32_t offset) {
  int32_t found = -1;
  // The scan continues after a match because every used slot must age.
  for (int32_t i = 0; i < used_; ++i) {
    ++ages_[static_cast<size_t>(i)];
    if (offsets_[static_cast<size_t>(i)] == offset) {
      found = i;
    }
  }
  return found;
}

int32_t XBlockCache::choose() {
  if (used_ < capacity_) {
    return used_++;
  }
  int32_t victim = 0;
  // With ages 3, 5, 5 this picks slot 1.
  for (int32_t i = 1; i < used_; ++i) {
    if (ages_[static_cast<size_t>(i)] > ages_[static_cast<size_t>(victim)]) {
      victim = i;
    }
  }
  if (!file_.flushOutput()) {
    return -1;
  }
  return victim;
}

bool XBlockCache::read(int32_t offset, unsigned char* dest) {
  int32_t i = lookUp(offset);
  if (i < 0) {
    i = choose();
    if (i < 0) {
      return false;
    }
    // Unmarked before reading, since a failed read may leave the slot partly overwritten under its
    // old offset.
    offsets_[static_cast<size_t>(i)] = kEmpty;
    if (!file_.tryReadAt(offset, slot(i), static_cast<size_t>(blockSize_))) {
      return false;
    }
    offsets_[static_cast<size_t>(i)] = offset;
  }
  ages_[static_cast<size_t>(i)] = 0;
  std::copy_n(slot(i), blockSize_, dest);
  return true;
}

bool XBlockCache::write(const unsigned char* src, int32_t offset) {
  int32_t i = lookUp(offset);
  if (i < 0) {
    i = choose();
    if (i < 0) {
      return false;
    }
  }
  ages_[static_cast<size_t>(i)] = 0;
  std::copy_n(src, blockSize_, slot(i));
  offsets_[static_cast<size_t>(i)] = offset;
  if (!file_.tryWriteAt(offset, src, static_cast<size_t>(blockSize_))) {
    // After a hit too, the slot now holds bytes the file may lack.
    offsets_[static_cast<size_t>(i)] = kEmpty;
    return false;
  }
  return true;
}

bool XBlockCache::flush() {
  return file_.flushOutput();
}

}  // namespace corvia
