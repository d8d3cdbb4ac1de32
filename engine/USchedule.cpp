/*
 * Turns a kind and an anchor time into the next due time and converts the pair to and from text.
 * Parsing goes through setFromText to set, which ends in computeNext. The due test compares the
 * stored time with the clock and never moves it on; that is the work of delivered, called after a
 * delivery. Changing the kind alone leaves the old due time in place.
 */
#include "engine/USchedule.h"

#include <array>
#include <optional>
#include <string>

#include "classlib/RWTime.h"
#include "transport/HttpDate.h"

namespace corvia {

namespace {

// Indexed by kind number, and kindOf returns the index it finds as the kind, so the order must
// follow the constants in the class.
constexpr std::array<const char*, USchedule::kKindCount> kKeywords = {
    "never",        "everyminute",   "everyquarterhour", "everyhour",      "everyday",
    "everyweekday", "everymonday",   "everytuesday",     "everywednesday", "everythursday",
    "everyfriday",  "everysaturday", "everysunday",      "once",
};

// The description prefixes of the kinds that run at a time of day (4 to 12).
constexpr std::array<const char*, 9> kDailyPrefixes = {
    "daily at ",         "every weekday at ",   "every Monday at ",
    "every Tuesday at ", "every Wednesday at ", "every Thursday at ",
    "every Friday at ",  "every Saturday at ",  "every Sunday at ",
};

bool inRange(int32_t kind) {
  return kind >= 0 && kind < USchedule::kKindCount;
}

// The local fields of `time`; all zero fields (midnight, 1 January 1970) when the zone
// cannot place it.
RWCalendar localFields(XTime time) {
  return time.localCalendar().value_or(RWCalendar{});
}

// For values from 0 up: 5 gives "05" and 12 gives "12". A minus sign would land behind the zero,
// which is why description passes the year without its sign.
std::string twoDigits(int32_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

USchedule::USchedule() : anchor_(XTime::now()) {}

USchedule::USchedule(XTime anchor, int32_t kind) : anchor_(XTime::now()) {
  set(anchor, kind);
}

void USchedule::reset() {
  kind_ = kNever;
  anchor_ = XTime::now();
}

void USchedule::set(XTime anchor, int32_t kind) {
  // The kind goes in first because setAnchor computes the due time from the stored kind.
  setKind(kind);
  setAnchor(anchor);
}

void USchedule::setAnchor(XTime anchor) {
  anchor_ = anchor;
  computeNext();
}

int32_t USchedule::kindOf(const RWCString& keyword) {
  for (size_t i = 0; i < kKeywords.size(); ++i) {
    if (keyword.isEqualNoCase(kKeywords[i])) {
      return static_cast<int32_t>(i);
    }
  }
  return kNever;
}

const char* USchedule::keyword(int32_t kind) {
  return kKeywords[static_cast<size_t>(inRange(kind) ? kind : kNever)];
}

RWCString USchedule::text() const {
  return RWCString(keyword(kind_)) + ":" + formatHttpDate(anchor_);
}

void USchedule::parse(const RWCString& text) {
  // The date holds colons of its own, so only the first one separates. In "everyday:Mon, 01 Jan
  // 2001 17:00:00 GMT" it is at index 8 and the date starts at 9.
  const size_t colon = text.first(':');
  if (colon == RWCString::kNpos) {
    reset();
    return;
  }
  setFromText(text(colon + 1, text.length() - colon - 1), text(0, colon));
}

void USchedule::setFromText(const RWCString& date, const RWCString& keyword) {
  XTime t;
  if (!parseHttpDate(date, t)) {
    kind_ = kNever;
    return;
  }
  set(t, kindOf(keyword));
}

bool USchedule::isDueAt(XTime time) const {
  // A time equal to now is not yet due. The day test looks at today, not at the day of the time
  // passed in, so a Monday delivery still pending on Tuesday is held back.
  return inRange(kind_) && kind_ != kNever && time < XTime::now() && matchesDay(XDate::today());
}

bool USchedule::matchesDay(const XDate& date) const {
  if (kind_ == kEveryWeekday) {
    return date.weekday() <= 5;
  }
  if (kind_ >= kEveryMonday && kind_ <= kEverySunday) {
    // Weekdays count from Monday as 1: kEveryMonday gives 6 - 5 = 1, kEverySunday 12 - 5 = 7.
    return date.weekday() == kind_ - kEveryWeekday;
  }
  return true;
}

void USchedule::computeNext() {
  const XTime now = XTime::now();
  const RWCalendar a = localFields(anchor_);
  const RWCalendar n = localFields(now);
  // The kinds that repeat within the hour are counted from now in plain seconds, so that the
  // hour repeated when summer time ends neither skips nor repeats a delivery.
  switch (kind_) {
    case kEveryMinute: {
      // With anchor second 15 and now 10:20:40, adding -25 gives 10:20:15; that has passed, so the
      // result is 10:21:15.
      next_ = now.plusSeconds(a.second - n.second);
      if (next_ < now) {
        next_ = next_.plusSeconds(60);
      }
      return;
    }
    case kEveryQuarterHour: {
      // Both values are seconds into a quarter hour, 0 to 899. An anchor at minute 50, second 10
      // gives 5 * 60 + 10 = 310; now 10:20:40 gives 340, so the first candidate is 10:20:10 and
      // the result 10:35:10.
      const int32_t offset = a.minute % 15 * 60 + a.second;
      const int32_t intoQuarter = n.minute % 15 * 60 + n.second;
      next_ = now.plusSeconds(offset - intoQuarter);
      // Unlike the minute and hour kinds, a mark that equals now is passed over for the next one.
      // The difference is above -900, so one step is enough.
      while (next_ <= now) {
        next_ = next_.plusSeconds(900);
      }
      return;
    }
    case kEveryHour: {
      next_ = now.plusSeconds(a.minute * 60 + a.second - (n.minute * 60 + n.second));
      if (next_ < now) {
        next_ = next_.plusSeconds(3600);
      }
      return;
    }
    case kOnce:
      next_ = anchor_;
      return;
    default:
      break;
  }
  // Kinds without a rule leave next_ as it was.
  if (kind_ < kEveryDay || kind_ > kEverySunday) {
    return;
  }
  XDate day = XDate::of(now);
  next_ = day.at(a.hour, a.minute, a.second);
  if (next_ < now) {
    day = day.plusDays(1);
    next_ = day.at(a.hour, a.minute, a.second);
  }
  // At most six days pass before a weekday or a given weekday matches.
  for (int i = 0; i < 7 && !matchesDay(day); ++i) {
    // Stepping by date and setting the time anew keeps the time of day when the clocks change,
    // which adding 86400 seconds would not. For a Friday schedule whose time has passed on a
    // Friday, the day is already Saturday here and six steps lead to the next Friday.
    day = day.plusDays(1);
    next_ = day.at(a.hour, a.minute, a.second);
  }
}

void USchedule::delivered() {
  if (kind_ == kOnce) {
    // next_ keeps its old value, but isDueAt is false for kind never.
    kind_ = kNever;
    return;
  }
  computeNext();
}

RWCString USchedule::description() const {
  const RWCalendar a = localFields(anchor_);
  // A kind out of range is treated as never, so the default case sees only 4 to 12, which index
  // the nine prefixes as 0 to 8.
  switch (inRange(kind_) ? kind_ : kNever) {
    case kEveryMinute:
      if (a.second == 0) {
        return "every minute on the minute";
      }
      return RWCString("every minute at " + std::to_string(a.second) +
                       (a.second == 1 ? " second" : " seconds"));
    case kEveryQuarterHour:
      return "every quarter hour";
    case kEveryHour:
      if (a.minute == 0) {
        return "every hour on the hour";
      }
      return RWCString("every hour at " + std::to_string(a.minute) +
                       (a.minute == 1 ? " minute" : " minutes"));
    case kOnce: {
      // The date as the "C" locale's %x gives it: month/day/two-digit year.
      const int32_t year = a.year % 100;
      return RWCString("once on " + twoDigits(a.month) + "/" + twoDigits(a.day) + "/" +
                       twoDigits(year < 0 ? -year : year) + " at ") +
             timeOfDay();
    }
    case kNever:
      return "none";
    default:
      return kDailyPrefixes[static_cast<size_t>(kind_ - kEveryDay)] + timeOfDay();
  }
}

RWCString USchedule::timeOfDay() const {
  const RWCalendar a = localFields(anchor_);
  // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 1 PM.
  const int32_t hour12 = a.hour % 12 == 0 ? 12 : a.hour % 12;
  return RWCString(std::to_string(hour12) + ":" + twoDigits(a.minute) +
                   (a.hour < 12 ? " AM" : " PM"));
}

}  // namespace corvia
