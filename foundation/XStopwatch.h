// XStopwatch: elapsed time in seconds for diagnostic traces. It reads a steady clock, so
// changes to the wall clock and time spent off the processor are both counted correctly.
#pragma once

#include <functional>

namespace corvia {

class XStopwatch {
 public:
  // A clock in seconds; tests pass their own.
  using Clock = std::function<double()>;

  // A stopped watch with nothing measured. Without `clock` it reads the steady clock.
  explicit XStopwatch(Clock clock = Clock());

  // Starts, or resumes after stop: time already measured goes on counting.
  void start();

  // Stops; elapsed() then stays at the time measured so far.
  void stop();

  // Seconds measured: up to stop() when stopped, else up to now().
  double elapsed() const;

  // The watch's clock in seconds (millisecond resolution on the steady clock).
  double now() const;

 private:
  Clock clock_;
  double start_ = 0;
  double stop_ = 0;
  bool stopped_ = true;
};

}  // namespace corvia
