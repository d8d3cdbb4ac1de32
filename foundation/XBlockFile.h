// XBlockFile: one binary file seen as a heap of variable-sized blocks. Callers allocate a
// block, get its data offset, read and write their bytes there through file(), and free it
// later; freed space goes into a ring of free-list pages inside the same file and is reused
// first-fit (XFreeList.h). All numbers are 32-bit little-endian.
//
// | offset | size | field                                                               |
// |--------|------|---------------------------------------------------------------------|
// | 0      | 4    | first block: data offset of the first block ever allocated, -1      |
// | 4      | 4    | end of data: just past the last allocated byte (new file: 280)      |
// | 8      | 4    | free-list page size = layout tag: 268 (current) or 92 (older)       |
// | 12     | tag  | head free-list page; it never moves                                 |
// | 12+tag | ...  | blocks: a size word (whole block, multiple of 4, >= 8), then data   |
//
// Everything read from the file is checked before use; damage raises RWExternalErr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"

namespace corvia {

class XFreeListManager;

// The damage error of the store: something read from a store file is impossible.
RWExternalErr storeDamage(const std::string& what);

class XBlockFile {
 public:
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kHeaderBytes = 12;
  static constexpr int32_t kHeadPage = 12;
  // The largest request allocate accepts; nothing in the system stores records this big.
  static constexpr int32_t kMaxRequest = 16 * 1024 * 1024;

  // Opens `name` for update; creates it only when no file of that name exists (an existing
  // file that cannot be opened is left alone and the block file is unusable: isValid() is
  // false). A new file gets mode 0600. An empty file is formatted in the current layout; a
  // non-empty one is read. Throws RWFileErr and RWExternalErr (bad tag, bad magic, damage).
  explicit XBlockFile(const std::string& name);
  // Closes the file; writes nothing.
  ~XBlockFile();
  XBlockFile(const XBlockFile&) = delete;
  XBlockFile& operator=(const XBlockFile&) = delete;

  // True when the file is open.
  bool isValid() const { return file_->isValid(); }

  // Allocates a block for `n` bytes and returns its data offset. The first block ever
  // allocated becomes start(). Throws RWBoundsErr for n < 0 or n > kMaxRequest, file and
  // damage errors otherwise.
  int32_t allocate(int32_t n);

  // Frees the block at data offset `d`; -1 and start() are ignored. The size word is checked
  // against the file before the block enters the free list (storeDamage otherwise).
  void deallocate(int32_t d);

  // The first block (header field 0), -1 in a file that never allocated.
  int32_t start() const { return firstBlock_; }

  // The open file, for callers that read and write their records at data offsets.
  RWFile& file() { return *file_; }

  int32_t endOfData() const { return endOfData_; }

  // Free-list page size of the layout: 268, or 92 for the older layout.
  int32_t pageSize() const { return pageSize_; }

  // Offset of the first block: 12 + pageSize().
  int32_t blocksStart() const { return kHeaderBytes + pageSize_; }

  // True when [dataOffset, dataOffset + n) lies inside the blocks area, after a size word.
  bool holds(int64_t dataOffset, int64_t n) const {
    return dataOffset - 4 >= blocksStart() && n >= 0 && dataOffset + n <= endOfData_;
  }

  // Positioned I/O of the store's own classes. The throwing forms raise "[SEEKERR]",
  // "[READERR]" or "[WRITEERR]"; the try forms return false instead.
  void readAt(int64_t offset, unsigned char* p, size_t n);
  void writeAt(int64_t offset, const unsigned char* p, size_t n);
  void writeWord(int64_t offset, int32_t v);
  int32_t readWord(int64_t offset);
  [[nodiscard]] bool tryReadAt(int64_t offset, unsigned char* p, size_t n);
  [[nodiscard]] bool tryWriteAt(int64_t offset, const unsigned char* p, size_t n);
  // Pushes written data out of the process. Writes are never held back in the process, so
  // this only reports whether the file is usable; it does not force data to the device.
  [[nodiscard]] bool flushOutput();

  // Test seam: called before every seek, read, write and flush with its offset and length
  // (-1, 0 for a flush); returning false makes that call fail.
  enum class IoOp { kSeek, kRead, kWrite, kFlush };
  using IoHook = std::function<bool(IoOp op, int64_t offset, size_t n)>;

  void setIoHook(IoHook hook) { hook_ = std::move(hook); }

  // Used by the free-list manager: sets header field 4 in memory and in the file.
  void setEndOfData(int32_t end);

 private:
  bool pass(IoOp op, int64_t offset, size_t n) { return !hook_ || hook_(op, offset, n); }

  void format();
  void readHeader();

  std::unique_ptr<RWFile> file_;
  std::unique_ptr<XFreeListManager> freeList_;
  int32_t firstBlock_ = kNone;
  int32_t endOfData_ = 0;
  int32_t pageSize_ = 0;
  IoHook hook_;
};

}  // namespace corvia
