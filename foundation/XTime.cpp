/*
 * Converts between Unix seconds, local calendar fields and the 1901-based count, holding results
 * within 32 bits. The current time comes from one process-wide clock, which setClock swaps and
 * now() reads.
 */
#include "foundation/XTime.h"

#include <chrono>
#include <string>
#include <utility>

namespace corvia {
namespace {

XWallClock& wallClock() {
  // Created on first use, so it is ready even for calls made while other static objects are being
  // initialized.
  static XWallClock clock;
  return clock;
}

int64_t systemUnixTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

XTime XTime::now() {
  const XWallClock& clock = wallClock();
  return fromUnix(clock ? clock() : systemUnixTime());
}

XWallClock XTime::setClock(XWallClock clock) {
  return std::exchange(wallClock(), std::move(clock));
}

XTime XTime::fromUnix(int64_t unixSeconds) {
  // Compared before adding, so even extreme inputs cannot overflow.
  if (unixSeconds <= -kUnixOffset) {
    return XTime(0);
  }
  if (unixSeconds >= int64_t{kMax} - kUnixOffset) {
    return XTime(kMax);
  }
  // Only -2177452799 to 2117514494 arrive here and give 1 to 4294967294, so the cast loses
  // nothing.
  return XTime(static_cast<uint32_t>(unixSeconds + kUnixOffset));
}

XTime XTime::fromLocal(
    int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  RWCalendar c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  const std::optional<int64_t> t = unixTimeOf(c, RWZone::kLocal);
  return t ? fromUnix(*t) : XTime(0);
}

std::optional<RWCalendar> XTime::localCalendar() const {
  return calendarOf(unixSeconds(), RWZone::kLocal);
}

XTime XTime::plusSeconds(int64_t delta) const {
  // An unset time gets no special treatment: 0 plus 60 gives a valid time of 60.
  const int64_t s = int64_t{seconds_} + delta;
  return XTime(static_cast<uint32_t>(s < 0 ? 0 : (s > int64_t{kMax} ? int64_t{kMax} : s)));
}

RWCString XTimeSpan::asString(char letter) const {
  // Numbers are not padded: a span of 93784 seconds gives "1", "2", "3" and "4" for D, H, M and S.
  switch (letter) {
    case 'D':
      return RWCString(std::to_string(dayCount()));
    case 'H':
      return RWCString(std::to_string(hourOfDay()));
    case 'M':
      return RWCString(std::to_string(minuteOfHour()));
    case 'S':
      return RWCString(std::to_string(secondOfMinute()));
    default:
      return RWCString();
  }
}

}  // namespace corvia
