/*
 * Lets one process own a named endpoint and answer framed requests on the event loop, while other
 * processes of the same user send to it with blocking calls. Both sides derive the socket path
 * from the same directory search and name cleaning, so they meet only if their environments lead
 * to the same directory. On the serving side, open must precede serve; after that a request passes
 * from accept through a per-connection reader to a posted message, and the handler's answer ends
 * the connection. The connection table is keyed by descriptor and is changed only by the loop
 * callbacks and the destructor.
 */
#include "platform/Channel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/EventLoop.h"
#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

namespace platform {

namespace {

constexpr size_t kMaxConnections = 16;
// A request of the largest size, 1048576 bytes plus a 5-byte header, needs at least 17 reads of
// 65536 bytes, so a frame may span many readiness callbacks.
constexpr size_t kReadChunk = size_t{64} * 1024;

// A null `error` means the caller wants no text; channelSend relies on this.
void setError(std::string* error, const std::string& text) {
  if (error != nullptr) {
    *error = text;
  }
}

// Reads errno, so it must run straight after the failed call, before another library call can
// overwrite the value.
std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Makes `dir` when missing and checks that only this user can enter it.
bool ensurePrivateDirectory(const std::string& dir, std::string* error) {
  // EEXIST is not a failure here: a directory that was already there is judged by the checks
  // below, like a new one.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    setError(error, errnoText("cannot create " + dir));
    return false;
  }

  struct stat st {};

  // lstat examines a symbolic link itself rather than its target, so a link in place of the
  // directory fails the S_ISDIR test.
  if (lstat(dir.c_str(), &st) != 0) {
    setError(error, errnoText("cannot examine " + dir));
    return false;
  }
  // Any permission bit for group or others refuses the directory: 0700 & 0077 is 0, but 0750 &
  // 0077 leaves 0050. The mode of an existing directory is not repaired.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0) {
    setError(error, dir + " is not a private directory of this user");
    return false;
  }
  return true;
}

// `dir` exists, is a directory (not a link) of this user, and no one else may enter it.
bool isPrivateDirectory(const std::string& dir) {
  struct stat st {};

  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 0077) == 0;
}

bool fillAddress(const std::string& path, sockaddr_un& addr, std::string* error) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, because the terminating zero left by the
  // memset needs one byte.
  if (path.size() >= sizeof addr.sun_path) {
    setError(error, "socket path too long: " + path);
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Whole milliseconds left, never negative, since poll takes a negative time-out as "wait forever".
// The cast truncates, so 0.4 ms left counts as 0 and as time run out.
int64_t remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  return left < 0 ? 0 : left;
}

// Waits for `events` on `fd` until the deadline; false on time-out or error.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // Recomputed on each pass, so a wait interrupted by a signal resumes with the time still left
    // instead of starting over. The cap below keeps the value within an int.
    int64_t left = remainingMs(deadline);
    int r = poll(&p, 1, static_cast<int>(left > 1 << 30 ? 1 << 30 : left));
    // poll also returns a positive count for an error or hang-up on the descriptor; the caller's
    // next send or recv then reports what happened.
    if (r > 0) {
      return true;
    }
    if (r == 0) {
      return false;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

// Resetting the descriptor to -1 makes a second call do nothing, so a reused number is never
// closed by mistake.
void closeFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

std::string encodeChannelFrame(const ChannelFrame& frame) {
  auto n = static_cast<uint32_t>(frame.body.size());
  std::string out;
  out.reserve(kChannelHeaderSize + frame.body.size());
  out.push_back(frame.kind);
  // Writes the low byte first whatever the host's byte order: a body of 300 bytes (0x012C) gives
  // the length bytes 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((n >> shift) & 0xFFu));
  }
  out += frame.body;
  return out;
}

ChannelFrameReader::Result ChannelFrameReader::feed(const char* data, size_t n) {
  if (state_ != Result::kNeedMore) {
    return state_;
  }
  buffer_.append(data, n);
  if (buffer_.size() < kChannelHeaderSize) {
    return state_;
  }
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    // The step through unsigned char matters where char is signed: a byte such as 0xC8 would
    // otherwise be sign-extended and set all the higher bits of the length.
    length |= static_cast<uint32_t>(static_cast<unsigned char>(buffer_[1 + static_cast<size_t>(i)]))
              << (8 * i);
  }
  // Tested before the body is awaited, so an oversized frame is refused from its five header bytes
  // alone and its body is never collected.
  if (length > kChannelMaxBody) {
    state_ = Result::kBad;
    buffer_.clear();
    return state_;
  }
  // The subtraction cannot wrap, as at least a whole header is present here. With a length of 300,
  // the frame is complete once the buffer holds 305 bytes.
  if (buffer_.size() - kChannelHeaderSize < length) {
    return state_;
  }
  frame_.kind = buffer_[0];
  frame_.body = buffer_.substr(kChannelHeaderSize, length);
  buffer_.erase(0, kChannelHeaderSize + length);
  state_ = Result::kFrame;
  return state_;
}

std::optional<std::string> channelDirectory(std::string* error) {
  const char* own = std::getenv("CORVIA_RUNTIME_DIR");
  // An explicit setting is final: if its directory is refused, the search fails rather than moving
  // on to another place where no other process would look. The same holds for the runtime
  // directory below.
  if (own != nullptr && *own != '\0') {
    std::string dir = own;
    if (!ensurePrivateDirectory(dir, error)) {
      return std::nullopt;
    }
    return dir;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    std::string dir = std::string(runtime) + "/corvia";
    if (!ensurePrivateDirectory(dir, error)) {
      return std::nullopt;
    }
    return dir;
  }
  // Once the fallback exists, every instance of this user meets there, whatever /tmp
  // holds by then.
  const std::string fallback = fallbackChannelDirectory();
  if (!fallback.empty() && isPrivateDirectory(fallback)) {
    return fallback;
  }
  const std::string dir = "/tmp/corvia-" + std::to_string(getuid());
  std::string why;
  if (ensurePrivateDirectory(dir, &why)) {
    return dir;
  }
  // /tmp is shared by every user: someone else may have taken the name first.
  std::string fallbackError;
  // ensurePrivateDirectory creates only the last path component, so the parents are made first.
  // `why` keeps the reason /tmp was refused, for the error text or for the notice on standard
  // error.
  if (fallback.empty() || !makeDirectories(directoryOf(fallback), 0700) ||
      !ensurePrivateDirectory(fallback, &fallbackError)) {
    setError(error, why + (fallbackError.empty() ? "" : "; " + fallbackError));
    return std::nullopt;
  }
  std::fprintf(stderr, "%s; the per-user channel uses %s instead\n", why.c_str(), fallback.c_str());
  return fallback;
}

std::string fallbackChannelDirectory() {
  std::string dir = environmentPath("XDG_CACHE_HOME");
  if (!dir.empty() && dir.front() == '/') {
    return dir + "/corvia/run";
  }
  dir = environmentPath("HOME");
  if (dir.empty()) {
    const struct passwd* pw = ::getpwuid(::getuid());
    dir = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
  }
  // Only an absolute path is accepted, as a relative one would name a different directory in each
  // process's working directory. The account's home is consulted only when HOME yields nothing,
  // not when it is relative.
  return dir.empty() || dir.front() != '/' ? std::string() : dir + "/.cache/corvia/run";
}

std::string channelFileStem(const std::string& name) {
  std::string stem = name;
  for (char& c : stem) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == '_';
    if (!keep) {
      c = '_';
    }
  }
  // An empty name becomes "_" and ".x" becomes "_.x", so the stem is never empty and never starts
  // with a dot.
  if (stem.empty() || stem[0] == '.') {
    stem.insert(0, "_");
  }
  return stem;
}

bool channelPeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, not the peer's messages. A failed query or an
  // unexpected length counts as a different user.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return false;
  }
  return cred.uid == getuid();
}

// Keeps the partly received frame of one connection between readiness callbacks.
struct ChannelEndpoint::Connection {
  ChannelFrameReader reader;
};

ChannelEndpoint::OpenResult ChannelEndpoint::open(const std::string& name,
                                                  std::unique_ptr<ChannelEndpoint>& out,
                                                  std::string* error) {
  std::optional<std::string> dir = channelDirectory(error);
  if (!dir) {
    return OpenResult::kFailed;
  }
  // From here each early return lets the destructor undo what was done. When the lock is taken,
  // listenFd_ is still -1, so the destructor leaves the running instance's socket file alone.
  std::unique_ptr<ChannelEndpoint> ep(new ChannelEndpoint());
  std::string stem = channelFileStem(name);
  ep->lockPath_ = *dir + "/" + stem + ".lock";
  ep->socketPath_ = *dir + "/" + stem + ".sock";
  sockaddr_un addr{};
  if (!fillAddress(ep->socketPath_, addr, error)) {
    return OpenResult::kFailed;
  }

  // O_CLOEXEC keeps the lock from outliving this process: a flock belongs to the open file, so a
  // program started from here would go on holding it through an inherited descriptor. The lock
  // file itself is never removed, so every instance locks the same file.
  ep->lockFd_ = ::open(ep->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (ep->lockFd_ < 0) {
    setError(error, errnoText("cannot open " + ep->lockPath_));
    return OpenResult::kFailed;
  }
  if (flock(ep->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return OpenResult::kTaken;
    }
    setError(error, errnoText("cannot lock " + ep->lockPath_));
    return OpenResult::kFailed;
  }

  // The lock is ours, so a socket file left here belongs to an instance that died.
  if (unlink(ep->socketPath_.c_str()) != 0 && errno != ENOENT) {
    setError(error, errnoText("cannot remove " + ep->socketPath_));
    return OpenResult::kFailed;
  }
  // The listening socket must not block, because onListenReady accepts until accept4 fails.
  ep->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (ep->listenFd_ < 0) {
    setError(error, errnoText("cannot create a socket"));
    return OpenResult::kFailed;
  }
  if (bind(ep->listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(ep->listenFd_, 16) != 0) {
    setError(error, errnoText("cannot listen on " + ep->socketPath_));
    return OpenResult::kFailed;
  }
  out = std::move(ep);
  return OpenResult::kOwned;
}

ChannelEndpoint::~ChannelEndpoint() {
  // An empty handler_ means serve was never called, as after a failed open, so there is nothing to
  // undo in the loop.
  EventLoop* loop = handler_ ? &EventLoop::instance() : nullptr;
  if (loop != nullptr && target_ != 0) {
    loop->unregisterTarget(target_);  // requests read but not yet answered are dropped
  }
  for (auto& [fd, conn] : connections_) {
    if (loop != nullptr) {
      loop->unwatchFd(fd);
    }
    close(fd);
  }
  connections_.clear();
  if (listenFd_ >= 0) {
    if (loop != nullptr) {
      loop->unwatchFd(listenFd_);
    }
    // Removed while the lock is still held, so the socket of a successor is never touched.
    unlink(socketPath_.c_str());
    closeFd(listenFd_);
  }
  // Released last: a successor that gets the lock finds the old socket already gone.
  closeFd(lockFd_);
}

void ChannelEndpoint::serve(Handler handler) {
  // Stored before anything is registered, since the destructor takes a set handler_ as the sign
  // that the loop must be cleaned up. Clients that connected after open have been waiting in the
  // listen queue until now.
  handler_ = std::move(handler);
  EventLoop& loop = EventLoop::instance();
  target_ = loop.registerTarget([this](uint32_t, uint32_t wParam, int32_t) -> intptr_t {
    answer(static_cast<int>(wParam));
    return 0;
  });
  loop.watchFd(listenFd_, EPOLLIN, [this](uint32_t) { onListenReady(); });
}

void ChannelEndpoint::onListenReady() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      return;  // EAGAIN: all taken; other errors concern one connection only
    }
    // With 16 connections open, a 17th is accepted and closed at once, so its sender learns of it
    // instead of waiting in the queue.
    if (!channelPeerIsSameUser(fd) || connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    if (!EventLoop::instance().watchFd(fd, EPOLLIN | EPOLLRDHUP,
                                       [this, fd](uint32_t) { onConnectionReady(fd); })) {
      close(fd);
      continue;
    }
    connections_[fd] = std::make_unique<Connection>();
  }
}

void ChannelEndpoint::onConnectionReady(int fd) {
  auto it = connections_.find(fd);
  // A callback for a descriptor that is no longer in the table is ignored.
  if (it == connections_.end()) {
    return;
  }
  char buf[kReadChunk];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    return;
  }
  if (n <= 0) {
    closeConnection(fd);  // the peer left before its request was whole
    return;
  }
  ChannelFrameReader::Result r = it->second->reader.feed(buf, static_cast<size_t>(n));
  if (r == ChannelFrameReader::Result::kNeedMore) {
    return;
  }
  if (r == ChannelFrameReader::Result::kBad) {
    closeConnection(fd);
    return;
  }
  // The request is handled between two messages of the loop, not inside this readiness
  // callback; the descriptor stays open (so its number is not reused) until the answer.
  EventLoop::instance().unwatchFd(fd);
  // The descriptor travels as the message's wParam and serve's target hands it to answer; the
  // frame itself stays in the connection's reader.
  EventLoop::instance().post(target_, kWmUser, static_cast<uint32_t>(fd), 0);
}

void ChannelEndpoint::answer(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) {
    return;
  }
  // A copy, so the handler's argument does not depend on the connection staying in the table.
  ChannelFrame request = it->second->reader.frame();
  const LiveMarker::Guard alive = live_.guard();
  std::optional<ChannelFrame> answer = handler_(request);
  // Tested before any member is used again; if the endpoint is gone, its destructor has already
  // closed the descriptor.
  if (!alive) {
    return;
  }
  // With no answer, or one over the limit, nothing is written and the sender sees the connection
  // close, which channelSend reports as kClosed.
  if (answer && answer->body.size() <= kChannelMaxBody) {
    // Answers are small; a peer that does not read them loses them rather than stalling us.
    std::string bytes = encodeChannelFrame(*answer);
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns writing to a departed peer into an EPIPE error; otherwise SIGPIPE would
      // end the process by default.
      ssize_t w = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (w <= 0) {
        break;
      }
      done += static_cast<size_t>(w);
    }
  }
  closeConnection(fd);
}

// Destroys the connection's reader and invalidates iterators to its entry, so callers must not use
// either afterwards.
void ChannelEndpoint::closeConnection(int fd) {
  EventLoop::instance().unwatchFd(fd);
  close(fd);
  connections_.erase(fd);
}

ChannelSendResult channelSend(const std::string& name,
                              const ChannelFrame& request,
                              ChannelFrame* answer,
                              std::chrono::milliseconds timeout) {
  // Upholds the size precondition of encodeChannelFrame before any socket is made.
  if (request.body.size() > kChannelMaxBody) {
    return ChannelSendResult::kFailed;
  }
  std::optional<std::string> dir = channelDirectory(nullptr);
  if (!dir) {
    return ChannelSendResult::kFailed;
  }
  sockaddr_un addr{};
  if (!fillAddress(*dir + "/" + channelFileStem(name) + ".sock", addr, nullptr)) {
    return ChannelSendResult::kFailed;
  }
  // One deadline covers sending and receiving together; it is not renewed when part of the data
  // gets through.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return ChannelSendResult::kFailed;
  }

  // Holds a reference to `fd` and closes it on every return path below.
  struct Closer {
    explicit Closer(int& f) : fd(f) {}

    ~Closer() { closeFd(fd); }

    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

    int& fd;
  } closer{fd};

  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // ENOENT means no socket file, ECONNREFUSED a file nobody listens on, such as one left by a
    // dead instance, and EAGAIN a full queue. A caller may reasonably try again after any of them.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) {
      return ChannelSendResult::kNoEndpoint;
    }
    return ChannelSendResult::kFailed;
  }
  // Checked before the first byte is sent, so another user's endpoint never sees the request.
  if (!channelPeerIsSameUser(fd)) {
    return ChannelSendResult::kFailed;
  }

  std::string bytes = encodeChannelFrame(request);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    // A full socket buffer or a signal is no failure: wait until there is room, then continue from
    // `done`, as a send may take only part of the bytes.
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, deadline)) {
        return remainingMs(deadline) == 0 ? ChannelSendResult::kTimedOut
                                          : ChannelSendResult::kFailed;
      }
      continue;
    }
    return errno == EPIPE || errno == ECONNRESET ? ChannelSendResult::kClosed
                                                 : ChannelSendResult::kFailed;
  }

  ChannelFrameReader reader;
  char buf[4096];
  for (;;) {
    // Reads first and waits only when nothing is there, so an answer that has already arrived is
    // taken without a poll.
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      ChannelFrameReader::Result r = reader.feed(buf, static_cast<size_t>(n));
      if (r == ChannelFrameReader::Result::kFrame) {
        if (answer != nullptr) {
          *answer = reader.frame();
        }
        return ChannelSendResult::kAnswered;
      }
      if (r == ChannelFrameReader::Result::kBad) {
        return ChannelSendResult::kFailed;
      }
      continue;
    }
    // The stream ended or broke before a whole frame came; the part received so far is discarded.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return ChannelSendResult::kClosed;
    }
    if (!waitFor(fd, POLLIN, deadline)) {
      return ChannelSendResult::kTimedOut;
    }
  }
}

}  // namespace platform
