/*
 * Wraps a POSIX descriptor in an owning File that reads and writes at explicit offsets, and adds a
 * few helpers that work on paths. File::open turns a mode into open flags, and the other methods
 * work on the descriptor it obtained. Opening, reading, writing, truncating and syncing first ask
 * one process-wide hook, which can fail the call with an errno of its choice before the system is
 * reached. A failed open also stores its errno per thread, and failureText builds its message from
 * that.
 */
#include "platform/File.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// The errno of the last failed open or directory creation on this thread.
thread_local int lastFailure = 0;

// One hook serves all threads and is read without a lock, so set it while no other thread makes
// file calls.
FileFaultHook& faultHook() {
  static FileFaultHook hook;
  return hook;
}

// True when the hook lets the call go on; otherwise errno holds its error.
bool allowed(FileOp op, const std::string& path, int64_t offset, size_t n) {
  const FileFaultHook& hook = faultHook();
  if (!hook) {
    return true;
  }
  const int error = hook(op, path, offset, n);
  if (error == 0) {
    return true;
  }
  errno = error;
  return false;
}

}  // namespace

void setFileFaultHook(FileFaultHook hook) {
  faultHook() = std::move(hook);
}

void noteFailure(int errnoValue) {
  lastFailure = errnoValue;
}

std::string lastFailureReason() {
  // Zero means that no failure was noted; strerror would turn it into a text that reads like
  // success.
  return lastFailure == 0 ? std::string() : std::string(std::strerror(lastFailure));
}

// Makes the path absolute for display: in /home/jo, "./data/" loses its slash, then its "./", and
// becomes "/home/jo/data". When getcwd fails the path stays relative. A successful open does not
// clear the reason, so call this right after the failure and on the same thread.
std::string failureText(const std::string& path) {
  std::string shown = path;
  // The size check keeps the root path "/" from being stripped to nothing.
  while (shown.size() > 1 && shown.back() == '/') {
    shown.pop_back();
  }
  if (shown.empty() || shown[0] != '/') {
    std::string relative = shown.rfind("./", 0) == 0 ? shown.substr(2) : shown;
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) != nullptr) {
      const std::string cwd(buffer);
      shown = relative.empty() || relative == "." ? cwd : cwd + (cwd == "/" ? "" : "/") + relative;
    }
  }
  const std::string reason = lastFailureReason();
  return shown + ": " + (reason.empty() ? std::string("unknown reason") : reason);
}

File::~File() {
  close();
}

File::File(File&& other) noexcept
    : fd_(other.fd_),
      append_(other.append_),
      path_(std::move(other.path_)),
      sizeWhenOpened_(other.sizeWhenOpened_) {
  // Gives up ownership; otherwise both destructors would close the same number, which may by then
  // belong to another file.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the file it is meant to keep.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    append_ = other.append_;
    path_ = std::move(other.path_);
    sizeWhenOpened_ = other.sizeWhenOpened_;
    other.fd_ = -1;
  }
  return *this;
}

File File::open(const std::string& path, Mode mode, unsigned perm) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR;
      break;
    case Mode::kCreateReadWrite:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Mode::kCreateNew:
      // O_EXCL makes the open fail when the path already exists, so existing content is never
      // touched.
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case Mode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case Mode::kAppendRead:
      flags |= O_RDWR | O_CREAT | O_APPEND;
      break;
  }
  if (!allowed(FileOp::kOpen, path, -1, 0)) {
    noteFailure(errno);
    return File();
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(perm));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    noteFailure(errno);
    return File();
  }

  // A file made or emptied by this open is empty, and no directory opens for writing.
  if (mode == Mode::kCreateReadWrite || mode == Mode::kCreateNew) {
    return File(fd, false, path, 0);
  }

  struct stat st {};

  // A directory can be opened for reading, so it is turned away here as EISDIR. Since st starts
  // zeroed, a failed fstat does not look like a directory and its own errno is noted, before close
  // can change it.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    noteFailure(S_ISDIR(st.st_mode) ? EISDIR : errno);
    ::close(fd);
    return File();
  }
  return File(fd, mode == Mode::kAppend || mode == Mode::kAppendRead, path,
              static_cast<int64_t>(st.st_size));
}

// May return fewer bytes than asked, and 0 at the end of the file; a caller that needs all n must
// check the count.
int64_t File::readAt(int64_t offset, void* buffer, size_t n) const {
  if (fd_ < 0 || offset < 0) {
    return -1;
  }
  if (!allowed(FileOp::kRead, path_, offset, n)) {
    return -1;
  }
  ssize_t got;
  do {
    got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

// Repeats until all bytes are written: if 10 bytes at offset 100 first put 4, the next round
// writes 6 at 104. In append mode the offset must still not be negative but is otherwise ignored.
// On false, part of the data may already be in the file.
bool File::writeAt(int64_t offset, const void* buffer, size_t n) const {
  if (fd_ < 0 || offset < 0) {
    return false;
  }
  if (!allowed(FileOp::kWrite, path_, append_ ? -1 : offset, n)) {
    return false;
  }
  const char* p = static_cast<const char*>(buffer);
  while (n > 0) {
    ssize_t put = append_ ? ::write(fd_, p, n) : ::pwrite(fd_, p, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // No progress and no error: going on could loop forever.
    if (put == 0) {
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
    offset += put;
  }
  return true;
}

int64_t File::size() const {
  struct stat st {};

  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    return -1;
  }
  return st.st_size;
}

bool File::truncate(int64_t length) const {
  // The hook receives the new length in its offset argument.
  return fd_ >= 0 && length >= 0 && allowed(FileOp::kTruncate, path_, length, 0) &&
         ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

bool File::sync() const {
  // fdatasync writes the data and the metadata needed to read it back, such as a new size, but may
  // leave out timestamps.
  return fd_ >= 0 && allowed(FileOp::kSync, path_, -1, 0) && ::fdatasync(fd_) == 0;
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close, or the destructor after it, do nothing.
    fd_ = -1;
  }
}

bool syncFileSystem(const std::string& path) {
  if (!allowed(FileOp::kSync, path, -1, 0)) {
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  // Flushes the whole file system that holds the path, not just this one file; a read-only
  // descriptor is enough, so a directory works too.
  const bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

bool pathExists(const std::string& path) {
  struct stat st {};

  // stat follows symbolic links, so a dangling link counts as missing, as does a path that cannot
  // be reached.
  return ::stat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool renameFile(const std::string& from, const std::string& to) {
  // An existing file at `to` is replaced in one step; a rename across file systems fails.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
