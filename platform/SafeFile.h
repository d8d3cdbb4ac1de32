// Whole-file reads, atomic replacement, damaged files kept aside, and advisory locks for the
// files that hold user data (registry and INI files, the caches' tables and index). A
// replacement is written beside the file, flushed to the device and renamed over it, so a
// crash leaves either the old or the new contents. A damaged file is kept aside and reported,
// never deleted. Locks are flock locks, so they are shared correctly between the processes of
// one user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class ReadResult { kOk, kMissing, kError, kTooLarge };

// Reads the whole file at `path` into `out` (cleared first). A file larger than `limit`
// bytes is not read (kTooLarge).
[[nodiscard]] ReadResult readWholeFile(const std::string& path,
                                       std::string& out,
                                       int64_t limit = int64_t{256} << 20);

// Replaces the file at `path` by `bytes`: writes "<path>.tmp-<pid>" with permission bits
// `mode`, flushes it, renames it over `path` and flushes the directory. False on any failure;
// the old file is then untouched and the temporary file removed. The temporary file's open,
// write and flush go through File, so the fault hook sees them.
[[nodiscard]] bool replaceFileAtomically(const std::string& path,
                                         std::string_view bytes,
                                         unsigned mode);

// How keepDamagedFile keeps a file.
enum class KeepMode {
  kMove,  // renamed aside: the name is then free for a new file
  kCopy,  // copied aside: the file stays, for a reader that goes on with what it could read
};

// Keeps the damaged file at `path` so that what it holds can still be recovered, under the
// first free name of "<path>.bad", "<path>.bad1" ... "<path>.bad99", and reports it once
// through the damage reporter; `what` names the kind of file in the report ("cache file").
// Returns the name it was kept under, or nullopt when it could not be kept (every name taken,
// the file unreadable, the rename or the copy failed); the file then stays where it is,
// unchanged. Nothing here ever deletes the damaged file.
[[nodiscard]] std::optional<std::string> keepDamagedFile(const std::string& path,
                                                         std::string_view what,
                                                         KeepMode mode);

// Receives each report of keepDamagedFile: (kind of file, damaged file, name it was kept
// under or "" when it could not be kept). The default writes one line to standard error. An
// empty function restores the default. The reporter must not keep files aside itself, nor use
// the registry.
using DamageReporter =
    std::function<void(std::string_view what, const std::string& file, const std::string& keptAs)>;

void setDamageReporter(DamageReporter reporter);

// Reads exactly `size` bytes from the descriptor, retrying interrupted and short reads; false
// at an early end or on an error.
[[nodiscard]] bool readFully(int fd, void* out, size_t size);

// Writes all `size` bytes to the descriptor, retrying interrupted and short writes.
[[nodiscard]] bool writeFully(int fd, const void* in, size_t size);

// Creates `path` and its missing parents with permission bits `mode`. True when the
// directory exists afterwards.
[[nodiscard]] bool makeDirectories(const std::string& path, unsigned mode);

// The directory part of `path` ("." when it has none) and the part after the last '/'.
std::string directoryOf(const std::string& path);

std::string baseNameOf(const std::string& path);

// An exclusive flock lock, held until the object is destroyed or released. Move-only.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // How long lock waits for a lock that others hold before it gives up.
  static constexpr int kLockWaitMs = 10000;

  // Locks the file `path`, creating it empty (permission bits `mode`) when `create` is set.
  // A file that is replaced by rename while we wait is opened again, so the lock that is
  // returned is always on the file that `path` names now; the whole wait, however often the
  // file is replaced, is bounded by kLockWaitMs. Invalid when the file is missing (and not
  // created) or cannot be locked in that time.
  static FileLock lock(const std::string& path, bool create, unsigned mode = 0600);

  bool isLocked() const { return fd_ >= 0; }

  void release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}

  int fd_ = -1;
};

// Identity and change stamp of a file: equal stamps mean the file was not replaced or
// written in between. A missing file has the stamp with exists == false.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const std::string& path);

}  // namespace platform
