// RWFile: the class library's binary file: a name and an open file with a current offset.
// Numbers are read and written little-endian with an explicit width (a "long" of the
// system's files is 4 bytes). Every Read and Write reports success as bool; a short read is
// a failure. Files are binary only; there is no text mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "classlib/RWCString.h"
#include "platform/File.h"

namespace corvia {

class RWFile {
 public:
  // Opens `name` with an fopen-style mode: "rb", "rb+", "wb", "wb+", "ab", "ab+" (a "b" is
  // optional). In the append modes every write goes to the end and the offset follows it;
  // "ab+" can also read. "wb+x" (or "w+x") creates the file only when it does not exist yet.
  // Without a mode the file is opened for update, and created when missing. A file that is
  // created gets the permission bits `perm` (less the umask).
  explicit RWFile(const std::string& name, const char* mode = nullptr, unsigned perm = 0644);
  ~RWFile();
  RWFile(const RWFile&) = delete;
  RWFile& operator=(const RWFile&) = delete;

  // Keeps up to `bytes` of the file's contents in memory, in 4 KiB pages dropped least
  // recently used first, to serve reads without a system call, and keeps the file's size
  // once asked, following this object's writes. Writes still go to the file at once and
  // update the kept copy, so nothing is ever written back. Only for a file that no other
  // descriptor changes while this one is open; ignored in the append modes.
  void EnableReadCache(size_t bytes);

  // Drops the kept copy; every read goes to the file again.
  void DisableReadCache();

  // Called before every write with its offset and length; a guard that returns false fails
  // the write, which then writes nothing. An empty function removes it.
  using WriteGuard = std::function<bool(int64_t offset, size_t n)>;

  void SetWriteGuard(WriteGuard guard) { guard_ = std::move(guard); }

  // True when the file is open.
  bool isValid() const { return file_.isValid(); }

  // The open file beneath, for calls that read it at their own offsets (sendfile).
  const platform::File& platformFile() const { return file_; }

  const std::string& GetName() const { return name_; }

  static bool Exists(const std::string& name) { return platform::pathExists(name); }

  // Current offset, or -1 when the file is not open.
  int64_t CurOffset() const { return isValid() ? offset_ : -1; }

  [[nodiscard]] bool SeekTo(int64_t offset);

  [[nodiscard]] bool SeekToBegin() { return SeekTo(0); }

  [[nodiscard]] bool SeekToEnd();

  // Size in bytes, or -1.
  int64_t size() const;

  // The size the file had when it was opened, without asking the system again; -1 when the
  // file is not open. For a file that only this object changes, or that nobody changes.
  int64_t sizeWhenOpened() const { return file_.sizeWhenOpened(); }

  bool IsEmpty() const { return size() == 0; }

  // Truncates the file to zero bytes.
  [[nodiscard]] bool Erase();

  // Cuts the file to `length` bytes (never longer); the offset is kept.
  bool Truncate(int64_t length);

  // Pushes written data to the device.
  [[nodiscard]] bool Flush() { return file_.sync(); }

  // Reads exactly `n` bytes; false (offset unspecified) when fewer were available.
  [[nodiscard]] bool Read(char* buffer, size_t n);

  // Reads exactly `n` bytes at `offset` and leaves the current offset where it was.
  bool ReadAt(int64_t offset, char* buffer, size_t n);

  // Reads up to `n` bytes; returns the count, 0 at the end, or -1 on error.
  int64_t ReadSome(char* buffer, size_t n);

  [[nodiscard]] bool Read(uint8_t& v);
  [[nodiscard]] bool Read(int16_t& v);
  [[nodiscard]] bool Read(uint16_t& v);
  [[nodiscard]] bool Read(int32_t& v);
  [[nodiscard]] bool Read(uint32_t& v);

  [[nodiscard]] bool Write(const char* buffer, size_t n);
  [[nodiscard]] bool Write(uint8_t v);
  [[nodiscard]] bool Write(int16_t v);
  [[nodiscard]] bool Write(uint16_t v);
  [[nodiscard]] bool Write(int32_t v);
  [[nodiscard]] bool Write(uint32_t v);

 private:
  struct PageCache;

  std::string name_;
  platform::File file_;
  int64_t offset_ = 0;
  std::unique_ptr<PageCache> cache_;
  // With the read cache: the file's size once known, following the writes; else -1.
  mutable int64_t knownSize_ = -1;
  WriteGuard guard_;
};

// A text as the system's binary files keep it: a 4-byte little-endian length, then the bytes.
// Writing raises RWFileErr "[WRITEERR] Write error" when the file refuses it; reading raises
// "[READERR] Read error" when the length runs past the end of the file or the bytes are short.
void writeLengthPrefixed(RWFile& file, const RWCString& text);

RWCString readLengthPrefixed(RWFile& file);

// Appends the same layout to `out`, for a file assembled in memory and written whole.
void appendLengthPrefixed(std::string& out, const RWCString& text);

// Little-endian encode and decode helpers for byte images of records.
inline void putLe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void putLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

inline void appendLe32(std::string& out, uint32_t v) {
  unsigned char bytes[4];
  putLe32(bytes, v);
  out.append(bytes, bytes + 4);
}

inline uint16_t getLe16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t getLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace corvia
