// XTime: a point in time as an unsigned 32-bit count of seconds since 1901-01-01 00:00:00 GMT;
// 0 means no time (unset or invalid). Files store it as its 4-byte count, little-endian. The
// count reaches 2037-02-06 06:28:15 GMT; arithmetic is 64-bit and every conversion from a
// later moment saturates at 0xFFFFFFFF (and from a moment before 1901-01-01 00:00:01 gives 0)
// instead of wrapping. Calendar fields are taken in the local zone.
// XTimeSpan: a length of time in whole seconds, never negative.
// The current time comes from a replaceable wall clock so tests can fix "now".
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

#include "classlib/RWCString.h"
#include "classlib/RWTime.h"

namespace corvia {

// A wall clock in Unix seconds.
using XWallClock = std::function<int64_t()>;

class XTime {
 public:
  // Seconds from 1901-01-01 to 1970-01-01.
  static constexpr int64_t kUnixOffset = 2177452800;
  static constexpr uint32_t kMax = 0xFFFFFFFFu;

  XTime() = default;

  explicit XTime(uint32_t seconds) : seconds_(seconds) {}

  // The current time of the wall clock.
  static XTime now();

  // Replaces the wall clock that now() reads and returns the previous one; an empty function
  // restores the system clock. Tests use XScopedClock.
  static XWallClock setClock(XWallClock clock);

  // The moment `unixSeconds`, saturated to 0 .. kMax.
  static XTime fromUnix(int64_t unixSeconds);

  // The moment with these fields in the local zone (fields out of range carry over; a time
  // skipped by a change to summer time is moved by the zone rules); 0 when the zone rules
  // cannot place it. Saturates like fromUnix.
  static XTime fromLocal(
      int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);

  uint32_t seconds() const { return seconds_; }

  int64_t unixSeconds() const { return int64_t{seconds_} - kUnixOffset; }

  bool isValid() const { return seconds_ != 0; }

  // The fields in the local zone; nullopt when the zone rules cannot place the moment.
  std::optional<RWCalendar> localCalendar() const;

  // This moment moved by `delta` seconds, saturated like fromUnix.
  XTime plusSeconds(int64_t delta) const;

  // The defaulted comparison's implied literal 0 is not a null pointer.
  friend auto operator<=>(XTime a, XTime b) = default;  // NOLINT(modernize-use-nullptr)

  // The signed difference in seconds.
  friend int64_t operator-(XTime a, XTime b) { return int64_t{a.seconds_} - int64_t{b.seconds_}; }

 private:
  uint32_t seconds_ = 0;
};

// Sets the wall clock for its lifetime and restores the previous one after.
class XScopedClock {
 public:
  explicit XScopedClock(XWallClock clock) : previous_(XTime::setClock(std::move(clock))) {}

  ~XScopedClock() { XTime::setClock(std::move(previous_)); }

  XScopedClock(const XScopedClock&) = delete;
  XScopedClock& operator=(const XScopedClock&) = delete;

 private:
  XWallClock previous_;
};

class XTimeSpan {
 public:
  static constexpr int64_t kMaxSeconds = 0x7FFFFFFF;

  XTimeSpan() = default;

  // A span of `seconds`, clamped to 0 .. kMaxSeconds (a negative span is 0).
  explicit XTimeSpan(int64_t seconds) : seconds_(clamp(seconds)) {}

  // (hours * 60 + minutes) * 60 + seconds, clamped the same way.
  XTimeSpan(int64_t hours, int64_t minutes, int64_t seconds)
      : seconds_(clamp((hours * 60 + minutes) * 60 + seconds)) {}

  int32_t seconds() const { return static_cast<int32_t>(seconds_); }

  uint32_t dayCount() const { return seconds_ / 86400; }

  uint32_t hourOfDay() const { return seconds_ / 3600 % 24; }

  uint32_t minuteOfHour() const { return seconds_ / 60 % 60; }

  uint32_t secondOfMinute() const { return seconds_ % 60; }

  // One part in plain decimal: 'D' days, 'H' hour of day, 'M' minute of hour, 'S' second of
  // minute; "" for any other letter.
  RWCString asString(char letter) const;

  friend auto operator<=>(XTimeSpan a, XTimeSpan b) = default;

 private:
  static uint32_t clamp(int64_t s) {
    return static_cast<uint32_t>(s < 0 ? 0 : (s > kMaxSeconds ? kMaxSeconds : s));
  }

  uint32_t seconds_ = 0;
};

}  // namespace corvia
