// The event loop of a test. Each test runs on a fresh loop (on the virtual clock unless it
// asks for the real one) and leaves a fresh real-clock loop behind, so nothing queued or
// armed by one test reaches the next; pump and settle run the loop while loopback traffic
// or a helper process makes progress.
#pragma once

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "platform/EventLoop.h"

namespace corvia::test {

// Runs passes of the loop until `done` holds, at most `turns` passes that each wait up to
// `wait` for a descriptor; returns whether `done` holds. The default bound (about ten
// seconds when nothing happens) is generous for sanitizer runs on a loaded machine.
inline bool pump(const std::function<bool()>& done,
                 int turns = 1000,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(10)) {
  for (int i = 0; i < turns; ++i) {
    if (done()) {
      return true;
    }
    platform::EventLoop::instance().runOnce(wait);
  }
  return done();
}

// Runs passes of the loop until `done` holds or `limit` has passed; returns whether `done`
// holds. Bounded by time, not by passes, for work that waits on a real server (nginx may be
// slow to answer under parallel sanitizer runs).
inline bool pumpFor(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    platform::EventLoop::instance().runOnce(std::chrono::milliseconds(10));
  }
  return done();
}

// Runs `turns` short passes and whatever they made ready, so that loopback traffic settles
// and stray events show up before a test counts what arrived.
inline void settle(int turns = 5) {
  for (int i = 0; i < turns; ++i) {
    platform::EventLoop::instance().runOnce(std::chrono::milliseconds(5));
    platform::EventLoop::instance().runUntilIdle();
  }
}

// A fresh loop for the lifetime of this object; a fresh real-clock loop after it.
class ScopedEventLoop {
 public:
  explicit ScopedEventLoop(bool virtualClock = true) { platform::EventLoop::reset(virtualClock); }

  ~ScopedEventLoop() { platform::EventLoop::reset(false); }

  ScopedEventLoop(const ScopedEventLoop&) = delete;
  ScopedEventLoop& operator=(const ScopedEventLoop&) = delete;
};

// Base of the fixtures that use the loop. The loop is made before the fixture's members
// and replaced only after they are gone, so every object registers with and unregisters
// from the same loop.
class LoopTest : public ::testing::Test {
 protected:
  explicit LoopTest(bool virtualClock = true) : loop_(virtualClock) {}

  static platform::EventLoop& loop() { return platform::EventLoop::instance(); }

 private:
  ScopedEventLoop loop_;
};

}  // namespace corvia::test
