/*
 * Reads and replaces whole files so that other processes find either the old content or the new,
 * sets damaged files aside, and serializes processes through lock files. A caller such as the
 * registry takes the lock, compares a stamp to see whether the file changed, reads it, and after
 * saving takes a new stamp. Copies of damaged files go through the same read and replace functions
 * as ordinary data. The damage reporter is shared by the whole process and has no lock here, so
 * set it before other threads can report.
 */
#include "platform/SafeFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/File.h"

namespace platform {

namespace {

// Close-on-exec matters for locks: a program started by exec would otherwise inherit the
// descriptor and keep the flock lock alive after release().
int openRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes a finished rename durable, since the new name lives in the directory's data. Best effort:
// the file is already replaced, so a failure here is not passed on.
void syncDirectory(const std::string& dir) {
  int fd = openRetry(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

int64_t nanos(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

ReadResult readWholeFile(const std::string& path, std::string& out, int64_t limit) {
  out.clear();
  int fd = openRetry(path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    // A missing file counts as empty for the registry, while an error forbids saving over it, so
    // the two must stay distinct.
    return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kError;
  }

  struct stat st {};

  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadResult::kError;
  }
  if (st.st_size > limit) {
    ::close(fd);
    return ReadResult::kTooLarge;
  }
  // Read straight into the result, sized from the file's size: a large file (a cache's table
  // of contents) takes a few reads and no copy, not one read and append per 16 KB. The size
  // is only a hint; a file that grows meanwhile is read on to its end.
  constexpr size_t kPiece = 16384;
  // The extra byte leaves room for the read that returns 0: a 10000-byte file is read in full,
  // then its end is seen without growing the buffer.
  out.reserve(static_cast<size_t>(st.st_size) + 1);
  for (;;) {
    const size_t have = out.size();
    const size_t room = out.capacity() > have ? out.capacity() - have : kPiece;
    out.resize(have + room);
    const ssize_t got = ::read(fd, out.data() + have, room);
    // Cuts the string back to the bytes really read. After EINTR this restores the old length, so
    // the retry continues at the same offset.
    out.resize(have + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(fd);
      return ReadResult::kError;
    }
    if (got == 0) {
      break;
    }
    // Checked again because the file may have grown since fstat; a size equal to the limit is
    // still accepted.
    if (static_cast<int64_t>(out.size()) > limit) {
      ::close(fd);
      return ReadResult::kTooLarge;
    }
  }
  ::close(fd);
  return ReadResult::kOk;
}

bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
  // The temporary file sits beside the target, so the rename stays within one file system. The
  // name differs per process, not per thread: threads must not replace the same path at once.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  // Through File, so that the fault hook reaches every write of the whole files too.
  File file = File::open(temp, File::Mode::kCreateReadWrite, mode);
  if (!file.isValid()) {
    return false;
  }
  // fchmod sets the exact mode, which the umask may have reduced at creation. The sync must come
  // before the rename, or a crash could leave the final name on incomplete data.
  bool ok = ::fchmod(file.fd(), static_cast<mode_t>(mode)) == 0 &&
            (bytes.empty() || file.writeAt(0, bytes.data(), bytes.size())) && file.sync();
  file.close();  // the data is on the device already
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  syncDirectory(directoryOf(path));
  return true;
}

namespace {

constexpr int kKeptAsideNames = 100;

DamageReporter& damageReporter() {
  static DamageReporter reporter;
  return reporter;
}

void reportDamage(std::string_view what,
                  const std::string& file,
                  const std::string& keptAs,
                  KeepMode mode) {
  if (damageReporter()) {
    damageReporter()(what, file, keptAs);
  } else if (keptAs.empty()) {
    std::fprintf(stderr, "%.*s %s is damaged and could not be kept aside\n",
                 static_cast<int>(what.size()), what.data(), file.c_str());
  } else {
    std::fprintf(stderr, "%.*s %s is damaged; %s kept as %s\n", static_cast<int>(what.size()),
                 what.data(), file.c_str(), mode == KeepMode::kCopy ? "a copy was" : "it was",
                 keptAs.c_str());
  }
}

}  // namespace

// Tries ".bad", ".bad1" and so on up to ".bad99"; with the first two taken, the result is ".bad2".
// When no name is free or the move or copy fails, the result is nullopt, the original stays in
// place, and the caller must not overwrite it.
std::optional<std::string> keepDamagedFile(const std::string& path,
                                           std::string_view what,
                                           KeepMode mode) {
  std::optional<std::string> aside;
  for (int i = 0; i < kKeptAsideNames && !aside; ++i) {
    std::string name = path + ".bad" + (i == 0 ? std::string() : std::to_string(i));
    if (!pathExists(name)) {
      aside = std::move(name);
    }
  }
  if (aside) {
    bool kept = false;
    if (mode == KeepMode::kMove) {
      kept = std::rename(path.c_str(), aside->c_str()) == 0;
    } else {
      std::string bytes;
      kept = readWholeFile(path, bytes) == ReadResult::kOk &&
             replaceFileAtomically(*aside, bytes, 0600);
    }
    if (!kept) {
      aside.reset();
    }
  }
  reportDamage(what, path, aside.value_or(std::string()), mode);
  return aside;
}

void setDamageReporter(DamageReporter reporter) {
  damageReporter() = std::move(reporter);
}

// False also when the input ends early; part of the buffer may then be filled and those bytes are
// consumed.
bool readFully(int fd, void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = ::read(fd, p, size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// A write may accept fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the other
// 6.
bool writeFully(int fd, const void* in, size_t size) {
  const auto* p = static_cast<const unsigned char*>(in);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    p += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool makeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) {
    return false;
  }

  struct stat st {};

  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode);
  }
  const size_t slash = path.find_last_of('/');
  // Creates parents first; the test for a slash above 0 ends the recursion before the root.
  if (slash != std::string::npos && slash > 0) {
    (void)makeDirectories(path.substr(0, slash), mode);  // the mkdir below reports it
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) {
    return true;
  }
  // Another process may have created the directory since the stat above, which counts as success.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileLock::~FileLock() {
  release();
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// One deadline covers all rounds, including reopening. Separate opens conflict even within one
// process, so a thread that locks a path it already holds waits until the deadline and gets an
// unlocked object.
FileLock FileLock::lock(const std::string& path, bool create, unsigned mode) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLockWaitMs);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int fd = openRetry(path.c_str(), create ? O_RDWR | O_CREAT : O_RDWR, static_cast<mode_t>(mode));
    if (fd < 0) {
      return FileLock();
    }
    // Waits in short steps, so that the wait is bounded and a file replaced meanwhile is
    // seen soon; the steps grow while the lock stays taken.
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(pause);
      // Sleeps run 200, 400, 800, 1600, then 2000 microseconds.
      pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    if (rc != 0) {
      ::close(fd);
      return FileLock();
    }

    struct stat held {};

    struct stat named {};

    // A lock belongs to the opened file, not its name; holding one on a replaced file would not
    // exclude a process that opens the new one.
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return FileLock(fd);
    }
    // The file was replaced (or removed) while we waited: lock the one that is there now.
    ::close(fd);
    if (Clock::now() >= deadline) {
      return FileLock();
    }
    pause = std::chrono::microseconds(200);
  }
}

void FileLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the last descriptor drops the flock lock
    fd_ = -1;
  }
}

// A replacement by rename shows as another inode even if size and times match. When stat fails the
// default stamp is returned.
FileStamp stampOf(const std::string& path) {
  struct stat st {};

  FileStamp stamp;
  if (::stat(path.c_str(), &st) != 0) {
    return stamp;
  }
  stamp.exists = true;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = st.st_size;
  stamp.mtimeNs = nanos(st.st_mtim);
  stamp.ctimeNs = nanos(st.st_ctim);
  return stamp;
}

}  // namespace platform
