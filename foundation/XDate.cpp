/*
 * Does date arithmetic by turning the fields into a count of days from 1970-01-01 and back, while
 * the local zone matters just in of and at.
 */
#include "foundation/XDate.h"

#include <optional>

#include "classlib/RWTime.h"

namespace corvia {

XDate::XDate(int32_t year, int32_t month, int32_t day) {
  *this = fromDayNumber(daysFromCivil(year, month, day));
}

XDate XDate::of(XTime time) {
  const std::optional<RWCalendar> c = time.localCalendar();
  if (!c) {
    return XDate();
  }
  XDate d;
  d.year_ = c->year;
  d.month_ = c->month;
  d.day_ = c->day;
  return d;
}

XDate XDate::today() {
  return of(XTime::now());
}

int32_t XDate::weekday() const {
  // 1970-01-01 was a Thursday (4).
  const int64_t r = (dayNumber() + 3) % 7;
  // Days before 1970 can leave a negative remainder: day -4 gives -1, which becomes 6 and then 7,
  // a Sunday.
  return static_cast<int32_t>(r < 0 ? r + 7 : r) + 1;
}

XDate XDate::plusDays(int64_t days) const {
  return fromDayNumber(dayNumber() + days);
}

XTime XDate::at(int32_t hour, int32_t minute, int32_t second) const {
  return XTime::fromLocal(year_, month_, day_, hour, minute, second);
}

int64_t XDate::dayNumber() const {
  return daysFromCivil(year_, month_, day_);
}

XDate XDate::fromDayNumber(int64_t days) {
  // Midnight GMT of the day is used so that no zone offset can shift the date.
  const std::optional<RWCalendar> c = calendarOf(days * 86400, RWZone::kGmt);
  XDate d;
  d.year_ = c->year;
  d.month_ = c->month;
  d.day_ = c->day;
  return d;
}

}  // namespace corvia
