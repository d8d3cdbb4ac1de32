// XDate: a calendar date (year, month 1 to 12, day 1 to 31) of the local zone, with its
// weekday counted 1 for Monday to 7 for Sunday. Dates out of range carry over when they are
// built (day 32 of January is the 1st of February).
#pragma once

#include <cstdint>

#include "foundation/XTime.h"

namespace corvia {

class XDate {
 public:
  // 1 January 1970.
  XDate() = default;

  // The date with these fields, normalised by the Gregorian calendar.
  XDate(int32_t year, int32_t month, int32_t day);

  // The local date of `time` (1 January 1970 when the zone rules cannot place it).
  static XDate of(XTime time);

  // The local date of XTime::now().
  static XDate today();

  int32_t year() const { return year_; }

  int32_t month() const { return month_; }

  int32_t day() const { return day_; }

  // 1 Monday to 7 Sunday.
  int32_t weekday() const;

  // This date moved by `days` (negative: back).
  XDate plusDays(int64_t days) const;

  // The moment `hour`:`minute`:`second` of this date in the local zone (a time that a change
  // to summer time skips is moved forward by the zone rules); 0 when the zone cannot place it.
  XTime at(int32_t hour, int32_t minute, int32_t second) const;

  friend bool operator==(const XDate&, const XDate&) = default;

 private:
  // Days from 1970-01-01.
  int64_t dayNumber() const;

  static XDate fromDayNumber(int64_t days);

  int32_t year_ = 1970;
  int32_t month_ = 1;
  int32_t day_ = 1;
};

}  // namespace corvia
