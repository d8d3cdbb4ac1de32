// platform::File: a move-only owner of one open file descriptor (always close-on-exec),
// with positioned reads and writes. The class library's binary file and everything above
// it reach the file system only through this type and the functions below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace platform {

class File {
 public:
  enum class Mode {
    kRead,             // existing file, read only
    kReadWrite,        // existing file, read and write
    kCreateReadWrite,  // create or truncate, read and write
    kCreateNew,        // create a file that must not exist yet, read and write
    kAppend,           // create when missing, writes go to the end
    kAppendRead,       // as kAppend, and the file can be read too
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` in `mode` with permission bits `perm` for a new file. Returns an invalid
  // File when the open fails.
  static File open(const std::string& path, Mode mode, unsigned perm = 0644);

  bool isValid() const { return fd_ >= 0; }

  // The path the file was opened with.
  const std::string& path() const { return path_; }

  // True when every write lands at the end of the file, whatever offset is passed.
  bool isAppend() const { return append_; }

  int fd() const { return fd_; }

  // Reads up to `n` bytes at `offset`; returns the count (0 at the end) or -1 on error.
  // Interrupted calls are retried.
  int64_t readAt(int64_t offset, void* buffer, size_t n) const;

  // Writes all `n` bytes at `offset` (or at the end in append mode); false on any failure.
  [[nodiscard]] bool writeAt(int64_t offset, const void* buffer, size_t n) const;

  // The file's size in bytes, or -1.
  int64_t size() const;

  // The size the file had when it was opened (taken by the open's own check of the file, so
  // it costs no call); -1 for an invalid File.
  int64_t sizeWhenOpened() const { return isValid() ? sizeWhenOpened_ : -1; }

  [[nodiscard]] bool truncate(int64_t length) const;

  // Flushes the file's data to the device.
  [[nodiscard]] bool sync() const;

  void close();

 private:
  File(int fd, bool append, std::string path, int64_t size)
      : fd_(fd), append_(append), path_(std::move(path)), sizeWhenOpened_(size) {}

  int fd_ = -1;
  bool append_ = false;
  std::string path_;
  int64_t sizeWhenOpened_ = -1;
};

// Test seam for I/O faults: the hook is asked before every open, read, write, truncate and
// sync of a File (and syncFileSystem), with the file's path, the offset (-1 where there is none)
// and the byte count. It returns 0 to let the call go on, or an errno value (ENOSPC, EIO,
// EMFILE...) to make it fail as the system would, with errno set. A write that fails this way
// writes nothing. One hook per process; an empty function removes it. Not for use outside tests.
enum class FileOp { kOpen, kRead, kWrite, kTruncate, kSync };

using FileFaultHook =
    std::function<int(FileOp op, const std::string& path, int64_t offset, size_t n)>;

void setFileFaultHook(FileFaultHook hook);

// The system's reason, in its own words ("Permission denied"), for the last File::open or
// makeDirectory that failed on this thread; empty when none failed yet. Messages that name
// a file the program could not open or create add it after the path.
std::string lastFailureReason();

// "<path>: <reason>" for a file or directory that could not be opened or created, with a
// relative `path` made absolute below the current directory (a leading "./" dropped, a
// trailing "/" too) and the reason of lastFailureReason ("unknown reason" when none).
std::string failureText(const std::string& path);

// Keeps `errnoValue` as the reason of the last failure; for the platform's own functions.
void noteFailure(int errnoValue);

// Forces every file of the file system that holds `path` to the device at once (one call
// in place of one flush per file); false when that fails.
bool syncFileSystem(const std::string& path);

// True when `path` names an existing file or directory.
bool pathExists(const std::string& path);

// Removes a file; false when it could not be removed.
[[nodiscard]] bool removeFile(const std::string& path);

// Renames atomically within one file system; false on failure.
[[nodiscard]] bool renameFile(const std::string& from, const std::string& to);

}  // namespace platform
