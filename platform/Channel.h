// The per-user channel between processes of one user. Each endpoint is a lock file, held
// with flock by the running instance for its whole life (so holding it is the instance
// decision), and a Unix stream socket beside it:
//   <directory>/<name>.lock   <directory>/<name>.sock
// The directory is $CORVIA_RUNTIME_DIR when set (tests point it at a temporary directory),
// else $XDG_RUNTIME_DIR/corvia, else /tmp/corvia-<uid>; it is created with mode 0700 and
// refused when another user owns it or others may enter it. As /tmp is shared, a
// /tmp/corvia-<uid> that is not this user's own is not fatal: it is told on standard error
// and the fallback directory below the user's home serves instead, and once that exists
// every later instance uses it. Only peers of the same user are served or trusted
// (SO_PEERCRED).
//
// One connection carries one request and at most one answer, each one frame:
//   offset  size  field
//   0       1     kind (a byte chosen by the endpoint's protocol)
//   1       4     body length L, unsigned 32-bit little-endian, at most kChannelMaxBody
//   5       L     body
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/EventLoop.h"
#include "platform/LiveMarker.h"

namespace platform {

constexpr size_t kChannelHeaderSize = 5;
constexpr uint32_t kChannelMaxBody = 1u << 20;  // 1 MiB; longer frames are refused

struct ChannelFrame {
  char kind = 0;
  std::string body;

  bool operator==(const ChannelFrame&) const = default;
};

// The frame's bytes. Requires: body.size() <= kChannelMaxBody.
std::string encodeChannelFrame(const ChannelFrame& frame);

// Collects one frame from bytes that arrive in pieces.
class ChannelFrameReader {
 public:
  enum class Result {
    kNeedMore,  // no whole frame yet
    kFrame,     // frame() holds the frame; further bytes are left in the reader
    kBad,       // the length is over kChannelMaxBody; the connection must be dropped
  };

  // Takes `n` bytes (borrowed for the call). Once kFrame or kBad was returned, further
  // calls return the same result without taking bytes.
  [[nodiscard]] Result feed(const char* data, size_t n);

  const ChannelFrame& frame() const { return frame_; }

 private:
  std::string buffer_;
  ChannelFrame frame_;
  Result state_ = Result::kNeedMore;
};

// The channel directory, created when missing; nothing (and a reason in `error`) when no
// safe directory can be had.
std::optional<std::string> channelDirectory(std::string* error);

// The fallback of the default directory: $XDG_CACHE_HOME/corvia/run, else
// $HOME/.cache/corvia/run (the account's home directory when HOME is unset); empty when
// there is no home. Not created here.
std::string fallbackChannelDirectory();

// Replaces every byte of `name` outside [A-Za-z0-9._-] by "_", so that an endpoint name
// never leaves the channel directory.
std::string channelFileStem(const std::string& name);

class ChannelEndpoint {
 public:
  // Computes the answer to one request on the event loop's thread; nothing closes the
  // connection without an answer. Requires: it does not throw. It may call EventLoop::quit
  // but must not destroy the endpoint.
  using Handler = std::function<std::optional<ChannelFrame>(const ChannelFrame& request)>;

  enum class OpenResult {
    kOwned,   // the lock is ours and the socket listens
    kTaken,   // another process holds the lock: it is the running instance
    kFailed,  // the directory, lock or socket could not be made (see the error text)
  };

  // Tries to become endpoint `name`: takes its lock without waiting and, when it is ours,
  // replaces a socket left by an instance that died and listens. On kOwned `out` holds the
  // endpoint.
  [[nodiscard]] static OpenResult open(const std::string& name,
                                       std::unique_ptr<ChannelEndpoint>& out,
                                       std::string* error);

  // Removes the socket, then releases the lock; open connections are closed unanswered.
  ~ChannelEndpoint();
  ChannelEndpoint(const ChannelEndpoint&) = delete;
  ChannelEndpoint& operator=(const ChannelEndpoint&) = delete;

  // Serves requests on EventLoop::instance() until destruction: each connection of a
  // same-user peer is read until one whole frame, which goes to `handler` in a message of
  // its own (between two messages of the loop); its answer is written and the connection
  // closed. Connections of other users and oversized frames are
  // closed at once. Requires: called once, on the loop's thread.
  void serve(Handler handler);

  const std::string& socketPath() const { return socketPath_; }

 private:
  struct Connection;

  ChannelEndpoint() = default;
  void onListenReady();
  void onConnectionReady(int fd);
  void answer(int fd);
  void closeConnection(int fd);

  std::string lockPath_;
  std::string socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  Handler handler_;
  Handle target_ = 0;  // receives the posted requests
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  LiveMarker live_;
};

enum class ChannelSendResult {
  kAnswered,    // `answer` holds the endpoint's answer
  kNoEndpoint,  // nothing listens (yet), or its queue is full
  kClosed,      // the endpoint closed the connection without an answer
  kTimedOut,    // no answer within the time allowed
  kFailed,      // refused: another user's endpoint, an oversized frame, or an I/O error
};

// Sends `request` to endpoint `name` and waits at most `timeout` for its answer. Blocks
// the calling thread; never touches the event loop.
[[nodiscard]] ChannelSendResult channelSend(const std::string& name,
                                            const ChannelFrame& request,
                                            ChannelFrame* answer,
                                            std::chrono::milliseconds timeout);

// True when the peer of connected Unix socket `fd` runs as this process's user.
bool channelPeerIsSameUser(int fd);

}  // namespace platform
