// The free-list managers of XBlockFile: a ring of pages listing free blocks by block offset
// and whole size, searched first-fit from a cursor page that persists between calls. The
// head page lives at offset 12 and never moves; other pages occupy whole blocks of their own
// and are stored from the block's first byte (over its size word). Page, little-endian:
//
// | offset   | size  | field                                                        |
// |----------|-------|--------------------------------------------------------------|
// | 0        | 4     | magic: low 16 bits 0x1235 (older layout 0x1234); high ignored |
// | 4        | 4 x N | block offsets of free blocks, ascending (N = 32, older 10)    |
// | 4+4N     | 4 x N | whole sizes of those blocks                                   |
// | 4+8N     | 4     | entries in use, 0 to N                                        |
// | 8+8N     | 4     | offset of the next page; the ring returns to 12               |
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvia {

class XBlockFile;

// One free-list page as it is stored: N entries, 12 + 8N bytes.
template <int32_t kN, uint16_t kMagicValue>
struct XFreeListPageRecord {
  static constexpr int32_t kEntries = kN;
  static constexpr uint16_t kMagic = kMagicValue;
  static constexpr int32_t kBytes = 12 + 8 * kN;

  uint32_t magic = kMagicValue;
  std::array<int32_t, static_cast<size_t>(kN)> offsets{};
  std::array<int32_t, static_cast<size_t>(kN)> sizes{};
  int32_t count = 0;
  int32_t next = 12;

  // Byte image of kBytes bytes; decode takes the fields as found (the caller checks them),
  // encode writes the magic's high half and unused entries as 0.
  void decode(const unsigned char* p);
  void encode(unsigned char* p) const;
};

using XFreeListPage = XFreeListPageRecord<32, 0x1235>;
using XOldFreeListPage = XFreeListPageRecord<10, 0x1234>;

static_assert(sizeof(XFreeListPage) == XFreeListPage::kBytes);
static_assert(sizeof(XOldFreeListPage) == XOldFreeListPage::kBytes);
static_assert(XFreeListPage::kBytes == 268 && XOldFreeListPage::kBytes == 92);

class XFreeListManager {
 public:
  virtual ~XFreeListManager() = default;

  // Takes a block for `n` bytes (0 <= n <= XBlockFile::kMaxRequest, checked by the caller)
  // from the free list or the end of data, writes its size word and returns its data offset.
  // With `contents` (n bytes, borrowed; null for none), they go out in the same write as
  // the size word.
  virtual int32_t allocate(int32_t n, const unsigned char* contents) = 0;

  // Returns the block at data offset `d` (not -1, not the first block) to the free list, or
  // moves the end of data back when it is the last block.
  virtual void deallocate(int32_t d) = 0;
};

// The manager for one page layout; XFreeList and XOldFreeList below fix the layout.
template <class Page>
class XFreeListOf : public XFreeListManager {
 public:
  // Borrows `file`, which outlives the manager. With `format`, writes an empty head page;
  // otherwise reads and checks the head page.
  XFreeListOf(XBlockFile& file, bool format);

  int32_t allocate(int32_t n, const unsigned char* contents) override;
  void deallocate(int32_t d) override;

 private:
  static constexpr int32_t kHead = 12;

  int32_t take(int32_t n, bool forPage, const unsigned char* contents = nullptr);
  void freeBlock(int32_t block, int32_t size);
  bool enter(int32_t block, int32_t size);
  void unlinkCurrent();
  void load(int32_t offset);
  void store();
  int32_t maxPages() const;

  XBlockFile& file_;
  int32_t current_ = kHead;
  Page page_;
};

class XFreeList final : public XFreeListOf<XFreeListPage> {
 public:
  using XFreeListOf::XFreeListOf;
};

class XOldFreeList final : public XFreeListOf<XOldFreeListPage> {
 public:
  using XFreeListOf::XFreeListOf;
};

}  // namespace corvia
