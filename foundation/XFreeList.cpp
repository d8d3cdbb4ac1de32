/*
 * Hands out and takes back blocks of a block file, keeping the free ones in a ring of pages stored
 * in that same file. One page at a time is in memory: page_ is the copy of the page at current_,
 * and load() moves this cursor while store() writes the copy back. Allocation searches the ring
 * from the cursor and falls back to extending the end of data; freeing merges a block into a page,
 * or adds a page when all are full. Pages are themselves blocks, so take() and freeBlock() call
 * each other when a page is added or dropped. Changes to page_ must be stored before the next
 * load(), or they are lost.
 */
#include "foundation/XFreeList.h"

#include <algorithm>
#include <string>
#include <vector>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "foundation/XBlockFile.h"

namespace corvia {

namespace {

RWExternalErr magicError(uint32_t found, uint16_t expected) {
  return RWExternalErr("[MAGIC] Bad magic number: " + std::to_string(found & 0xFFFFu) +
                       " (should be " + std::to_string(expected) + ")");
}

int32_t getInt(const unsigned char* p) {
  return static_cast<int32_t>(getLe32(p));
}

void putInt(unsigned char* p, int32_t v) {
  putLe32(p, static_cast<uint32_t>(v));
}

}  // namespace

template <int32_t kN, uint16_t kMagicValue>
void XFreeListPageRecord<kN, kMagicValue>::decode(const unsigned char* p) {
  constexpr auto kSlots = static_cast<size_t>(kN);
  magic = getLe32(p);
  for (size_t i = 0; i < kSlots; ++i) {
    offsets[i] = getInt(p + 4 + 4 * i);
    sizes[i] = getInt(p + 4 + 4 * kSlots + 4 * i);
  }
  count = getInt(p + 4 + 8 * kSlots);
  next = getInt(p + 8 + 8 * kSlots);
}

template <int32_t kN, uint16_t kMagicValue>
void XFreeListPageRecord<kN, kMagicValue>::encode(unsigned char* p) const {
  constexpr auto kSlots = static_cast<size_t>(kN);
  putLe32(p, kMagicValue);
  for (size_t i = 0; i < kSlots; ++i) {
    // Removing an entry shifts the later ones down and leaves a stale copy past count, so unused
    // slots are judged by index and not by content.
    const bool used = static_cast<int32_t>(i) < count;
    putInt(p + 4 + 4 * i, used ? offsets[i] : 0);
    putInt(p + 4 + 4 * kSlots + 4 * i, used ? sizes[i] : 0);
  }
  putInt(p + 4 + 8 * kSlots, count);
  putInt(p + 8 + 8 * kSlots, next);
}

// The template members are defined in this .cpp, so other files can link only against the layouts
// instantiated here.
template struct XFreeListPageRecord<32, 0x1235>;
template struct XFreeListPageRecord<10, 0x1234>;

template <class Page>
XFreeListOf<Page>::XFreeListOf(XBlockFile& file, bool format) : file_(file) {
  if (format) {
    page_ = Page{};
    store();
  } else {
    load(kHead);
  }
}

// Upper bound on the pages of an intact ring: those that fit in the data area, plus the head. With
// 2680 bytes of blocks and 268-byte pages it is 11. The ring walks use it to stop on links that
// never come back to their start.
template <class Page>
int32_t XFreeListOf<Page>::maxPages() const {
  return (file_.endOfData() - file_.blocksStart()) / Page::kBytes + 1;
}

// Reads into a local page and assigns page_ and current_ only after every check has passed, so a
// throw leaves the cursor where it was.
template <class Page>
void XFreeListOf<Page>::load(int32_t offset) {
  if (offset != kHead &&
      (offset < file_.blocksStart() || offset > file_.endOfData() - Page::kBytes)) {
    throw storeDamage("free-list page outside the file");
  }
  unsigned char raw[Page::kBytes];
  file_.readAt(offset, raw, sizeof raw);
  Page page;
  page.decode(raw);
  if ((page.magic & 0xFFFFu) != Page::kMagic) {
    throw magicError(page.magic, Page::kMagic);
  }
  if (page.count < 0 || page.count > Page::kEntries) {
    throw storeDamage("free-list page count " + std::to_string(page.count));
  }
  if (page.next != kHead &&
      (page.next < file_.blocksStart() || page.next > file_.endOfData() - Page::kBytes)) {
    throw storeDamage("free-list link outside the file");
  }
  // Each entry must start at or after the end of the one before, which proves both ascending order
  // and no overlap. The sums are 64-bit so that damaged values cannot wrap past the checks.
  int64_t floor = file_.blocksStart();
  for (size_t i = 0; i < static_cast<size_t>(page.count); ++i) {
    const int64_t off = page.offsets[i];
    const int64_t size = page.sizes[i];
    if (off < floor || size < 8 || size % 4 != 0 || off + size > file_.endOfData()) {
      throw storeDamage("free-list entry out of place");
    }
    floor = off + size;
  }
  page_ = page;
  current_ = offset;
}

template <class Page>
void XFreeListOf<Page>::store() {
  unsigned char raw[Page::kBytes];
  page_.encode(raw);
  file_.writeAt(current_, raw, sizeof raw);
}

template <class Page>
int32_t XFreeListOf<Page>::allocate(int32_t n, const unsigned char* contents) {
  return take(n, false, contents);
}

// The size includes the 4-byte size word: n = 5 gives (5 + 7) & ~3 = 12, and n = 0 gives 4, raised
// to 8. The cursor stays on the page where the search ended, and the next call starts there.
template <class Page>
int32_t XFreeListOf<Page>::take(int32_t n, bool forPage, const unsigned char* contents) {
  // n + 4 rounded up to whole words; an empty request still takes the smallest block that
  // can later be freed (8 bytes).
  int32_t size = std::max(8, static_cast<int32_t>((static_cast<uint32_t>(n) + 7u) & ~3u));
  int32_t block = XBlockFile::kNone;
  const int32_t startPage = current_;
  for (int32_t visited = 0;; ++visited) {
    for (size_t i = 0; i < static_cast<size_t>(page_.count); ++i) {
      // A page's block is freed later with the page size, so a page never takes a free
      // block 4 bytes bigger than it (those 4 bytes would be lost for good).
      if (page_.sizes[i] < size || (forPage && page_.sizes[i] - size == 4)) {
        continue;
      }
      block = page_.offsets[i];
      // A remainder of 4 bytes is too small to be an entry, so the block is handed out whole: a
      // request for 16 served from 20 records 20 in its size word, and freeing returns all 20.
      if (page_.sizes[i] - size < 8) {
        size = page_.sizes[i];
        for (size_t j = i + 1; j < static_cast<size_t>(page_.count); ++j) {
          page_.offsets[j - 1] = page_.offsets[j];
          page_.sizes[j - 1] = page_.sizes[j];
        }
        --page_.count;
      } else {
        // The front is cut off and the rest stays in the same slot, which keeps the offsets
        // ascending.
        page_.offsets[i] += size;
        page_.sizes[i] -= size;
      }
      break;
    }
    // Ends after one full round, when the next page is the one the search began on.
    if (block != XBlockFile::kNone || page_.next == startPage) {
      break;
    }
    if (visited >= maxPages()) {
      throw storeDamage("free-list ring does not close");
    }
    load(page_.next);
  }
  if (block != XBlockFile::kNone) {
    // An emptied page is dropped from the ring, except a head page that is alone and has to stay.
    if (page_.count == 0 && !(current_ == kHead && page_.next == kHead)) {
      unlinkCurrent();
    } else {
      store();
    }
  } else {
    block = file_.endOfData();
    if (static_cast<int64_t>(block) + size > INT32_MAX) {
      throw storeDamage("block file full");
    }
    file_.setEndOfData(block + size);
  }
  if (contents == nullptr) {
    file_.writeWord(block, size);
  } else {
    // The image stops after the n bytes, so rounding bytes are not written: n = 5 writes 9 bytes
    // of a 12-byte block.
    std::vector<unsigned char> image(4 + static_cast<size_t>(n));
    putLe32(image.data(), static_cast<uint32_t>(size));
    std::copy_n(contents, static_cast<size_t>(n), image.data() + 4);
    file_.writeAt(block, image.data(), image.size());
  }
  return block + 4;
}

template <class Page>
void XFreeListOf<Page>::unlinkCurrent() {
  if (current_ == kHead) {
    // The next page's content becomes the head page and its block is freed.
    const int32_t next = page_.next;
    load(next);
    current_ = kHead;
    store();
    // A page overwrites its block's size word, so its size is passed here; deallocate() would read
    // the magic as the size.
    freeBlock(next, Page::kBytes);
    return;
  }
  // The cursor moves to the predecessor, whose link is rewritten; the emptied block must
  // never be read as a page again.
  const int32_t empty = current_;
  const int32_t after = page_.next;
  // Links run one way, so the predecessor is found by walking from the head. Loading also discards
  // the emptied page_, whose next was saved in after.
  load(kHead);
  for (int32_t visited = 0; page_.next != empty; ++visited) {
    if (visited >= maxPages()) {
      throw storeDamage("free-list ring does not close");
    }
    load(page_.next);
  }
  page_.next = after;
  store();
  freeBlock(empty, Page::kBytes);
}

template <class Page>
void XFreeListOf<Page>::deallocate(int32_t d) {
  // Computed in 64 bits so that an offset near the lowest 32-bit value cannot wrap. The range
  // check comes before the size word is read.
  const int64_t block = static_cast<int64_t>(d) - 4;
  if (block < file_.blocksStart() || block + 8 > file_.endOfData()) {
    throw storeDamage("freed block outside the file");
  }
  const int32_t size = file_.readWord(block);
  if (size < 8 || size % 4 != 0 || block + size > file_.endOfData()) {
    throw storeDamage("bad size word " + std::to_string(size) + " of a freed block");
  }
  freeBlock(static_cast<int32_t>(block), size);
}

// Works on the loaded page in memory only; the caller stores it. False means that the page is full
// and no entry touches the block, as merging needs no free slot.
template <class Page>
bool XFreeListOf<Page>::enter(int32_t block, int32_t size) {
  const int64_t end = static_cast<int64_t>(block) + size;
  const size_t count = static_cast<size_t>(page_.count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t off = page_.offsets[i];
    if (off < end && block < off + page_.sizes[i]) {
      throw storeDamage("a block is freed twice");
    }
  }
  for (size_t i = 0; i < count; ++i) {
    // With entries (100, 20) and (140, 12), freeing 20 bytes at 120 grows the first to 40; it now
    // ends at 140, so the second is absorbed, leaving (100, 52).
    if (static_cast<int64_t>(page_.offsets[i]) + page_.sizes[i] == block) {
      page_.sizes[i] += size;
      if (i + 1 < count && page_.offsets[i + 1] == end) {
        page_.sizes[i] += page_.sizes[i + 1];
        for (size_t j = i + 2; j < count; ++j) {
          page_.offsets[j - 1] = page_.offsets[j];
          page_.sizes[j - 1] = page_.sizes[j];
        }
        --page_.count;
      }
      return true;
    }
    // An entry ending at block would have matched on an earlier turn, so only the upper neighbour
    // is joined here.
    if (page_.offsets[i] == end) {
      page_.offsets[i] = block;
      page_.sizes[i] += size;
      return true;
    }
  }
  if (page_.count >= Page::kEntries) {
    return false;
  }
  size_t at = 0;
  while (at < count && page_.offsets[at] < block) {
    ++at;
  }
  for (size_t j = count; j > at; --j) {
    page_.offsets[j] = page_.offsets[j - 1];
    page_.sizes[j] = page_.sizes[j - 1];
  }
  page_.offsets[at] = block;
  page_.sizes[at] = size;
  ++page_.count;
  return true;
}

template <class Page>
void XFreeListOf<Page>::freeBlock(int32_t block, int32_t size) {
  if (static_cast<int64_t>(block) + size >= file_.endOfData()) {
    file_.setEndOfData(block);
    return;
  }
  const int32_t startPage = current_;
  for (int32_t visited = 0;; ++visited) {
    // The first page that accepts the block gets it, so adjoining free blocks listed on different
    // pages stay separate entries.
    if (enter(block, size)) {
      store();
      return;
    }
    if (page_.next == startPage) {
      break;
    }
    if (visited >= maxPages()) {
      throw storeDamage("free-list ring does not close");
    }
    load(page_.next);
  }
  // Every page is full: a new page goes into the ring after the current one.
  const int32_t page = take(Page::kBytes - 4, true) - 4;
  // take() may have moved the cursor, so the new page is linked after whichever page is loaded
  // now. Its block is exactly one page: 264 + 7 = 271, rounded down to 268.
  const int32_t oldNext = page_.next;
  page_.next = page;
  store();
  current_ = page;
  page_ = Page{};
  page_.next = oldNext;
  store();
  // The result needs no check, because the page just made is empty and has room.
  enter(block, size);
  store();
}

template class XFreeListOf<XFreeListPage>;
template class XFreeListOf<XOldFreeListPage>;

}  // namespace corvia
