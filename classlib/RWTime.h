// Calendar, zone and formatting support of the class library. Moments are Unix seconds
// (64-bit); a calendar holds the fields of one moment in the local zone (the TZ rules of the
// machine) or in GMT. Names are English and every text is made by our own code, so the
// process locale never changes a digit, a name or a separator.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "classlib/RWCString.h"

namespace corvia {

enum class RWZone { kLocal, kGmt };

// The fields of one moment.
struct RWCalendar {
  int32_t year = 1970;
  int32_t month = 1;  // 1 to 12
  int32_t day = 1;    // 1 to 31
  int32_t hour = 0;   // 0 to 23
  int32_t minute = 0;
  int32_t second = 0;
  int32_t weekday = 4;  // 0 Sunday to 6 Saturday
};

// The fields of `unixSeconds` in `zone`; nullopt when the zone rules cannot place it.
std::optional<RWCalendar> calendarOf(int64_t unixSeconds, RWZone zone);

// The moment whose fields in `zone` are `c` (weekday ignored). Fields out of range carry over
// (month 13 is January of the next year). In the local zone a time that a change to summer
// time skips is moved by the zone rules. nullopt when no moment can be had.
std::optional<int64_t> unixTimeOf(const RWCalendar& c, RWZone zone);

// Days from 1970-01-01 to the given date of the Gregorian calendar (negative before it).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

bool isLeapYear(int64_t year);

// 28 to 31; 0 when the month is not 1 to 12.
int32_t daysInMonth(int64_t year, int32_t month);

// English names: weekday 0 Sunday to 6 Saturday, month 1 January to 12 December; "" for a
// number out of range. The abbreviations have three letters.
const char* weekdayName(int32_t weekday);

const char* weekdayAbbreviation(int32_t weekday);

const char* monthName(int32_t month);

const char* monthAbbreviation(int32_t month);

// 1 to 12 for an English three-letter month abbreviation (exact bytes, "Jan"); 0 otherwise.
int32_t monthFromAbbreviation(std::string_view text);

// `format` with these letters replaced by fields of `c`; other bytes are copied:
//   %Y year (4 digits)   %m month 01-12   %d day 01-31   %H hour 00-23   %I hour 01-12
//   %M minute 00-59      %S second 00-59  %p "am" below hour 12, else "pm"
//   %A weekday name      %a its abbreviation   %B month name   %b its abbreviation   %% "%"
RWCString formatCalendar(const RWCalendar& c, std::string_view format);

}  // namespace corvia
