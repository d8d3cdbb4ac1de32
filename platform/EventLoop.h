// The event core: one message queue per process with the semantics that the system's
// message-driven code expects of a window-message queue.
//  - Posted messages (target, message, wParam, lParam) form one FIFO; removeMessages takes
//    out every queued message of one number for one target.
//  - Timers are periodic per (target, id). Each has at most one pending tick, and a tick is
//    delivered (as kWmTimer with wParam = id) only when no posted message waits.
//  - Descriptors (sockets, the channel) are watched on one epoll descriptor; their readiness
//    callbacks run on the loop's thread. The socket layer turns readiness into posted messages.
//  - postFromThread is the only thread-safe call (the host-name resolver uses it).
// Tests use a virtual clock (advanceClock) and runUntilIdle; nothing sleeps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// Identifies a message target (the role of a window handle). 0 is never a valid target.
using Handle = uint32_t;

constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmTimer = 0x0113;
constexpr uint32_t kWmUser = 0x0400;

// A target's message procedure: (message, wParam, lParam) -> result.
using MessageProc = std::function<intptr_t(uint32_t message, uint32_t wParam, int32_t lParam)>;

// Readiness callback of a watched descriptor; `events` are epoll event bits.
using FdCallback = std::function<void(uint32_t events)>;

class EventLoop {
 public:
  // The process's one loop, created on first use with the real monotonic clock.
  static EventLoop& instance();

  // Replaces the process's loop by a fresh one. With `virtualClock`, time stands still
  // until advanceClock moves it, and run() never waits for a timer. Tests call this in their
  // fixture so that each starts with an empty queue.
  static void reset(bool virtualClock);

  virtual ~EventLoop() = default;

  // Registers a message procedure and returns its new handle.
  virtual Handle registerTarget(MessageProc proc) = 0;

  // Drops the target, its queued messages and its timers. Safe inside its own procedure.
  virtual void unregisterTarget(Handle target) = 0;

  // Queues a message; false when the target is unknown.
  virtual bool post(Handle target, uint32_t message, uint32_t wParam, int32_t lParam) = 0;

  // As post, from any thread; wakes the loop.
  virtual bool postFromThread(Handle target, uint32_t message, uint32_t wParam, int32_t lParam) = 0;

  // Removes every queued message `message` of `target`; returns how many were removed.
  virtual size_t removeMessages(Handle target, uint32_t message) = 0;

  // Starts or restarts the periodic timer `id` of `target` with `intervalMs` (>= 1).
  virtual void setTimer(Handle target, uint32_t id, uint32_t intervalMs) = 0;

  // Stops the timer and drops its pending tick; false when there was none.
  virtual bool killTimer(Handle target, uint32_t id) = 0;

  // Watches `fd` for the epoll `events`; the callback runs on the loop thread.
  virtual bool watchFd(int fd, uint32_t events, FdCallback callback) = 0;

  virtual bool modifyFd(int fd, uint32_t events) = 0;

  virtual void unwatchFd(int fd) = 0;

  // Stops watching `fd` without a call to epoll: for a descriptor that the caller closes
  // next, which takes it out of the epoll set by itself.
  virtual void forgetFd(int fd) = 0;

  // True while the loop runs a pass (readiness callbacks, messages, timer ticks).
  virtual bool inPass() const = 0;

  // A function of the process that every loop runs before it waits for descriptors and at
  // the end of each pass: the socket layer gathers a pass's changes of interest and applies
  // them there, so that a trigger disarmed and armed again in one pass costs no call. Null
  // removes it.
  static void setInterestFlush(void (*flush)());

  // Asks run() and every nested loop to end with `exitCode`.
  virtual void quit(int exitCode) = 0;

  virtual bool quitRequested() const = 0;

  // Runs until quit; returns the exit code. Blocks in epoll_wait when there is nothing to do.
  virtual int run() = 0;

  // Handles everything that is ready now (posted messages, due timers, ready descriptors)
  // without waiting, until nothing is left or quit was asked. Returns the count handled.
  virtual size_t runUntilIdle() = 0;

  // One pass: waits at most `timeout` for work and handles what is ready.
  virtual void runOnce(std::chrono::milliseconds timeout) = 0;

  // Milliseconds on the loop's monotonic clock.
  virtual uint64_t nowMs() const = 0;

  // Virtual clock only: moves time forward by `ms`; timers fall due but run only in the
  // next runUntilIdle.
  virtual void advanceClock(uint64_t ms) = 0;

  // The epoll descriptor that becomes readable when the loop has work; a GUI toolkit's loop
  // watches it and calls runUntilIdle.
  virtual int descriptor() const = 0;
};

}  // namespace platform
