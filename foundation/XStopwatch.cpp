/*
 * Measures time as the difference of two clock readings and carries it over from one run to the
 * next.
 */
#include "foundation/XStopwatch.h"

#include <chrono>
#include <utility>

namespace corvia {

XStopwatch::XStopwatch(Clock clock) : clock_(std::move(clock)) {}

void XStopwatch::start() {
  // Setting the start back keeps earlier time: 5 s measured, resumed at 100, gives 95, so 102
  // shows 7.
  start_ = now() - elapsed();
  stopped_ = false;
}

void XStopwatch::stop() {
  stop_ = now();
  stopped_ = true;
}

double XStopwatch::elapsed() const {
  return (stopped_ ? stop_ : now()) - start_;
}

double XStopwatch::now() const {
  if (clock_) {
    return clock_();
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<double>(ms) * 0.001;
}

}  // namespace corvia
