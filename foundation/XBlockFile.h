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
//
// Changes made inside an Update happen whole or not at all, also when the process is killed
// or a write fails: before a byte that the file held when the update began is overwritten
// for the first time, its old contents go to the journal "<name>.jnl", and a journal left
// by an unfinished update is played back (and the file cut to its old length) when the file
// is opened next. An update whose one write lies inside one page (overwriteAlone) needs no
// record: that write is whole by itself. Journal, little-endian:
// | 0 "XBJ1" | 4 uint32 update number | 8 uint64 file length before the update |
// | 16 uint32 check of bytes 0..16 | 20 records: uint64 offset, uint32 n, n old bytes,
// uint32 check of the record and the update number | ... |
// A record whose check fails ends the journal (its write never finished, so neither did the
// overwrite it guards). A finished update clears the magic. The journal is emptied at the
// first update of each opening, so the records behind an update's own are of earlier updates
// of the same opening only, which carry other numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // false). A new file gets mode 0600. An unfinished update is undone from the journal
  // first (reported on standard error). An empty file is formatted in the current layout; a
  // non-empty one is read. Throws RWFileErr (also when the journal cannot be played back;
  // it is then kept for the next attempt) and RWExternalErr (bad tag, bad magic, damage).
  explicit XBlockFile(const std::string& name);
  // Closes the file; writes nothing (an update still open stays in the journal).
  ~XBlockFile();

  // One change of the file that happens whole or not at all. Updates nest: only the
  // outermost one is made final or undone. An update that is destroyed without commit() is
  // undone: the old bytes go back, the file is cut to its old length and the header and
  // free list are read again. When even that fails the file is broken (broken()) until it
  // is opened again, when the journal undoes the update.
  class Update {
   public:
    // Throws RWFileErr "[WRITEERR]" when the file is broken.
    explicit Update(XBlockFile& file);
    ~Update();  // NOLINT(bugprone-exception-escape): undoing never throws
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

    // Ends this update. For the outermost one the change becomes final; throws RWFileErr
    // "[WRITEERR]" (the change is then undone when the Update is destroyed) when that
    // cannot be recorded or an inner update failed.
    void commit();

   private:
    XBlockFile& file_;
    bool done_ = false;
  };

  // True inside an Update.
  bool inUpdate() const { return depth_ > 0; }

  // True after a write failed that could not be undone: every later write fails, until
  // the file is opened again.
  bool broken() const { return broken_; }

  // Forces the file's data to the device (a checkpoint); false when that fails.
  [[nodiscard]] bool sync();

  // The journal's name for a store file `name`.
  static std::string journalName(const std::string& name) { return name + ".jnl"; }

  // Keeps the damaged store file `name` aside, moved with its journal, under the first free
  // name that platform::keepDamagedFile finds, and reports it there (`what` names the kind of
  // file), so that a new file can take the name. Returns the name it was kept under, or
  // nullopt when it could not be kept: the file then stays where it is, never deleted.
  // Requires: the file is not open.
  static std::optional<std::string> keepDamaged(const std::string& name, std::string_view what);

  XBlockFile(const XBlockFile&) = delete;
  XBlockFile& operator=(const XBlockFile&) = delete;

  // True when the file is open.
  bool isValid() const { return file_->isValid(); }

  // Allocates a block for `n` bytes and returns its data offset. The first block ever
  // allocated becomes start(). Throws RWBoundsErr for n < 0 or n > kMaxRequest, file and
  // damage errors otherwise.
  int32_t allocate(int32_t n);

  // As allocate for `bytes.size()` bytes, and writes them into the block: one write with
  // the block's size word.
  int32_t allocateWith(std::string_view bytes);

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
  // "[READERR]" or "[WRITEERR]"; the try forms return false instead. Writes to a broken
  // file fail.
  void readAt(int64_t offset, unsigned char* p, size_t n);
  void writeAt(int64_t offset, const unsigned char* p, size_t n);
  void writeWord(int64_t offset, int32_t v);
  int32_t readWord(int64_t offset);
  [[nodiscard]] bool tryReadAt(int64_t offset, unsigned char* p, size_t n);
  [[nodiscard]] bool tryWriteAt(int64_t offset, const unsigned char* p, size_t n);
  // Overwrites [offset, offset + n) with `bytes` as the only write of the current update:
  // only the span from the first to the last byte that differs from what the file holds is
  // written. A span inside one page of the file (kAtomicPage) is written without a journal
  // record: the page cache takes a write inside one page whole, so a killed process cannot
  // leave it half done, and a write that fails leaves the old bytes. A longer span is
  // journalled as any other write, and so is every write of an update that encloses
  // another or has journalled something already. Throws as writeAt.
  // Requires: inside an Update in which nothing else is written; the range lies inside
  // the file.
  void overwriteAlone(int64_t offset, const char* bytes, size_t n);

  // The page size that a write inside one page is taken whole at (the smallest page size
  // of the systems we run on).
  static constexpr int64_t kAtomicPage = 4096;

  // Pushes written data out of the process. Writes are never held back in the process, so
  // this only reports whether the file is usable (open and not broken); it does not force
  // data to the device.
  [[nodiscard]] bool flushOutput();

  // Used by the free-list manager: sets header field 4 in memory and in the file.
  void setEndOfData(int32_t end);

 private:
  int32_t allocate(int32_t n, const unsigned char* contents);
  void format();
  bool formattingWasCut();
  void readHeader();

  void begin();
  void end(bool commit);
  void undo();
  // The write guard: journals the old bytes of [offset, offset + n) not yet kept.
  bool guard(int64_t offset, size_t n);
  bool journalRange(int64_t from, int64_t to);
  void playBackJournal();
  bool clearJournal();

  std::string name_;
  std::unique_ptr<RWFile> file_;
  std::unique_ptr<XFreeListManager> freeList_;
  int32_t firstBlock_ = kNone;
  int32_t endOfData_ = 0;
  int32_t pageSize_ = 0;
  bool broken_ = false;

  // The update under way.
  int depth_ = 0;
  bool innerFailed_ = false;
  int64_t lengthBefore_ = 0;
  uint32_t updateNumber_ = 0;
  std::unique_ptr<RWFile> journal_;
  bool unjournalled_ = false;        // overwriteAlone's one write within a page is under way
  int64_t journalEnd_ = 0;           // 0: nothing journaled yet in this update
  std::map<int64_t, int64_t> kept_;  // journaled ranges [first, second)
  std::vector<std::pair<int64_t, std::string>> old_;  // their bytes, in journal order
};

}  // namespace corvia
