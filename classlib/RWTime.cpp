/*
 * Converts between Unix seconds and calendar fields and renders those fields as text. GMT
 * conversions use integer day arithmetic only, while local ones go through localtime_r and mktime,
 * so only the local path depends on the machine's zone rules and can yield nullopt. formatCalendar
 * writes numbers itself and takes names from the constant tables through the range-checked
 * lookups, so a weekday or month out of range adds no text.
 */
#include "classlib/RWTime.h"

#include <array>
#include <charconv>
#include <ctime>

namespace corvia {
namespace {

constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

constexpr std::array<const char*, 7> kWeekdayAbbreviations = {"Sun", "Mon", "Tue", "Wed",
                                                              "Thu", "Fri", "Sat"};

constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};

constexpr std::array<const char*, 12> kMonthAbbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds toward minus infinity where plain division truncates toward zero, which keeps moments
// before 1970 on the right day: floorDiv(-1, 86400) is -1, not 0. Requires b to be nonzero.
int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Appends `value` with at least `width` digits, zero-padded.
void appendNumber(RWCString& out, int64_t value, int width) {
  char buf[24];
  // The digits come from the magnitude and the sign is written apart, so width counts digits only:
  // -5 at width 2 becomes -05. Callers pass 32-bit fields, so the negation cannot overflow.
  const auto r = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
  const auto digits = static_cast<int>(r.ptr - buf);
  if (value < 0) {
    out += '-';
  }
  for (int i = digits; i < width; ++i) {
    out += '0';
  }
  out.append(buf, static_cast<size_t>(digits));
}

RWCalendar gmtCalendar(int64_t unixSeconds) {
  const int64_t days = floorDiv(unixSeconds, 86400);
  // Always 0 to 86399 because days is floored; second -1 gives day -1 and 86399, which is
  // 23:59:59.
  const int64_t secs = unixSeconds - days * 86400;
  // Civil date from a day count (Howard Hinnant's algorithm, era of 400 years).
  const int64_t z = days + 719468;
  // z counts days from 1 March of year 0, and 146097 days make one 400-year era. Years that start
  // in March put the leap day last, so it never shifts a month's start.
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Taking out the leap days first makes the division by 365 exact, giving 0 to 399. For
  // 1970-01-01, doe is 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year 369 +
  // 1600 + 1.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  RWCalendar c;
  c.year = static_cast<int32_t>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  c.month = static_cast<int32_t>(m);
  c.day = static_cast<int32_t>(d);
  c.hour = static_cast<int32_t>(secs / 3600);
  c.minute = static_cast<int32_t>(secs / 60 % 60);
  c.second = static_cast<int32_t>(secs % 60);
  // The floored remainder of days + 4 by 7, since day 0 was a Thursday; day -5 gives 6, a
  // Saturday.
  c.weekday = static_cast<int32_t>(floorDiv(days + 4, 7) * -7 + days + 4);
  return c;
}

}  // namespace

bool isLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t daysInMonth(int64_t year, int32_t month) {
  constexpr std::array<int32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) {
    return 0;
  }
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Months out of range carry into the year first.
  year += floorDiv(month - 1, 12);
  // Month 0 becomes December, with the year already lowered by one; the carry must be taken before
  // month is overwritten here.
  month = month - 1 - floorDiv(month - 1, 12) * 12 + 1;
  year -= month <= 2 ? 1 : 0;
  const int64_t era = floorDiv(year, 400);
  const int64_t yoe = year - era * 400;
  // The day is simply added, so day 0 is the last day of the month before.
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<RWCalendar> calendarOf(int64_t unixSeconds, RWZone zone) {
  if (zone == RWZone::kGmt) {
    return gmtCalendar(unixSeconds);
  }
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    return std::nullopt;
  }
  RWCalendar c;
  // std::tm counts years from 1900 and months from 0.
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.weekday = tm.tm_wday;
  return c;
}

std::optional<int64_t> unixTimeOf(const RWCalendar& c, RWZone zone) {
  if (zone == RWZone::kGmt) {
    // Fields are summed unchecked, so hour 25 lands on the next day; widening to 64 bits keeps the
    // products from overflowing.
    return daysFromCivil(c.year, c.month, c.day) * 86400 + int64_t{c.hour} * 3600 +
           int64_t{c.minute} * 60 + c.second;
  }
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // A negative flag lets mktime decide whether summer time applies; 0 would declare standard time
  // and shift summer moments.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime gives -1 both for failure and for 1969-12-31 23:59:59 local; the fields tell.
  if (t == static_cast<std::time_t>(-1) &&
      !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31 && tm.tm_hour == 23 &&
        tm.tm_min == 59 && tm.tm_sec == 59)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(t);
}

const char* weekdayName(int32_t weekday) {
  return weekday >= 0 && weekday < 7 ? kWeekdays[static_cast<size_t>(weekday)] : "";
}

const char* weekdayAbbreviation(int32_t weekday) {
  return weekday >= 0 && weekday < 7 ? kWeekdayAbbreviations[static_cast<size_t>(weekday)] : "";
}

const char* monthName(int32_t month) {
  return month >= 1 && month <= 12 ? kMonths[static_cast<size_t>(month - 1)] : "";
}

const char* monthAbbreviation(int32_t month) {
  return month >= 1 && month <= 12 ? kMonthAbbreviations[static_cast<size_t>(month - 1)] : "";
}

int32_t monthFromAbbreviation(std::string_view text) {
  for (size_t i = 0; i < kMonthAbbreviations.size(); ++i) {
    if (text == kMonthAbbreviations[i]) {
      return static_cast<int32_t>(i + 1);
    }
  }
  return 0;
}

RWCString formatCalendar(const RWCalendar& c, std::string_view format) {
  RWCString out;
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end is copied as it is, which also keeps the read of the
    // following letter inside the text.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char letter = format[++i];
    switch (letter) {
      case 'Y':
        appendNumber(out, c.year, 4);
        break;
      case 'm':
        appendNumber(out, c.month, 2);
        break;
      case 'd':
        appendNumber(out, c.day, 2);
        break;
      case 'H':
        appendNumber(out, c.hour, 2);
        break;
      case 'I':
        // Hours 0 and 12 both show as 12, and 13 shows as 01.
        appendNumber(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 2);
        break;
      case 'M':
        appendNumber(out, c.minute, 2);
        break;
      case 'S':
        appendNumber(out, c.second, 2);
        break;
      case 'p':
        out += c.hour < 12 ? "am" : "pm";
        break;
      case 'A':
        out += weekdayName(c.weekday);
        break;
      case 'a':
        out += weekdayAbbreviation(c.weekday);
        break;
      case 'B':
        out += monthName(c.month);
        break;
      case 'b':
        out += monthAbbreviation(c.month);
        break;
      case '%':
        out += '%';
        break;
      default:
        // An unknown letter keeps its percent sign, so %Q comes out unchanged.
        out += '%';
        out += letter;
        break;
    }
  }
  return out;
}

}  // namespace corvia
