/*
 * Turns numbers, clock times and spans into English text. relativeTimeText reads the clock once,
 * then combines timeOfDayText, durationText and a day count taken from local calendar dates. A
 * time that has no local calendar yields an empty text, which callers must expect.
 */
#include "foundation/XTimeText.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "classlib/RWTime.h"

namespace corvia {
namespace {

// Numbering days makes dates subtract across month ends: March 1 minus February 28, 1997 is 1.
int64_t dayNumber(const RWCalendar& c) {
  return daysFromCivil(c.year, c.month, c.day);
}

RWCString longForm(const RWCalendar& c, const RWCString& timeOfDay) {
  return formatCalendar(c, "%A, %B %d, %Y at ") + timeOfDay;
}

}  // namespace

RWCString longToText(int32_t value) {
  char buf[16];
  // The longest value, "-2147483648", takes 11 characters, so this cannot fail; no NUL is written,
  // hence the explicit length.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return RWCString(buf, static_cast<size_t>(r.ptr - buf));
}

RWCString formatLong(int32_t value) {
  return longToText(value);
}

RWCString doubleToText(double value) {
  if (std::isnan(value)) {
    // Comparisons with NaN are false, so its sign must come from signbit.
    return std::signbit(value) ? "-nan" : "nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-inf" : "inf";
  }
  // The largest double has 309 integer digits; six decimals, a sign and a point follow.
  char buf[330];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return RWCString(buf, static_cast<size_t>(r.ptr - buf));
}

RWCString timeOfDayText(XTime t) {
  const std::optional<RWCalendar> c = t.localCalendar();
  if (!c) {
    return RWCString();
  }
  RWCString text = formatCalendar(*c, "%I:%M %p");
  if (text[0] == '0') {
    text.remove(0, 1);
  }
  return text;
}

// Each text extends the smaller one, so lower units stay even when zero.
RWCString durationText(XTimeSpan span) {
  RWCString seconds = span.asString('S') + " seconds";
  RWCString minutes = span.asString('M') + " minutes, " + seconds;
  RWCString hours = span.asString('H') + " hours, " + minutes;
  if (span.dayCount() > 0) {
    return span.asString('D') + " days, " + hours;
  }
  if (span.hourOfDay() > 0) {
    return hours;
  }
  if (span.minuteOfHour() > 0) {
    return minutes;
  }
  return seconds;
}

RWCString relativeTimeText(XTime t) {
  const XTime now = XTime::now();
  const std::optional<RWCalendar> ct = t.localCalendar();
  const std::optional<RWCalendar> cn = now.localCalendar();
  if (!ct || !cn) {
    return RWCString();
  }
  const RWCString timeOfDay = timeOfDayText(t);
  const bool past = t < now;
  const int64_t dayDiff = past ? dayNumber(*cn) - dayNumber(*ct) : dayNumber(*ct) - dayNumber(*cn);
  // Subtracting the earlier time keeps the span from going negative.
  const XTimeSpan span(past ? now - t : t - now);
  if (dayDiff == 0) {
    if (span.seconds() < 3600) {
      return durationText(span) + (past ? " ago" : " from now");
    }
    return "at " + timeOfDay + " today";
  }
  // Dates decide, not hours: 11:59 pm seen at 12:01 am is already "yesterday".
  if (dayDiff == 1) {
    return "at " + timeOfDay + (past ? " yesterday" : " tomorrow");
  }
  // At seven days the weekday name would match today's, so the full date takes over.
  if (dayDiff >= 2 && dayDiff <= 6) {
    return formatCalendar(*ct, "%A at ") + timeOfDay;
  }
  return longForm(*ct, timeOfDay);
}

}  // namespace corvia
