// USchedule: when a subscription is delivered. A kind (never, every minute, every quarter
// hour, every hour, daily, every weekday, one weekday, once) and an anchor time whose local
// time of day (or minute, or second) fixes the moment; the next due time is computed from
// the current time (XTime::now, replaceable in tests) in the local zone. The text form is
// the kind's keyword, ":" and the anchor as an HTTP date, for example
// "everyday:Mon, 01 Jan 2001 17:00:00 GMT"; subscription records, "schedule.cfg" and the
// pages use it.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/XDate.h"
#include "foundation/XTime.h"

namespace corvia {

class USchedule {
 public:
  // Kinds; the numbers reach files and pages and are never renumbered. A kind outside
  // 0 to 13 (setKind stores any value) behaves as never.
  static constexpr int32_t kNever = 0;
  static constexpr int32_t kEveryMinute = 1;
  static constexpr int32_t kEveryQuarterHour = 2;
  static constexpr int32_t kEveryHour = 3;
  static constexpr int32_t kEveryDay = 4;
  static constexpr int32_t kEveryWeekday = 5;
  static constexpr int32_t kEveryMonday = 6;  // to kEverySunday, one per weekday
  static constexpr int32_t kEverySunday = 12;
  static constexpr int32_t kOnce = 13;
  static constexpr int32_t kKindCount = 14;

  // Next due 0, kind never, anchor now.
  USchedule();

  // Kind never and anchor now, then set (anchor, kind).
  USchedule(XTime anchor, int32_t kind);

  // Kind never, anchor now; the next due time stays.
  void reset();

  // setKind, then setAnchor.
  void set(XTime anchor, int32_t kind);

  // Stores the anchor and computes the next due time.
  void setAnchor(XTime anchor);

  // Stores the kind; nothing is recomputed.
  void setKind(int32_t kind) { kind_ = kind; }

  int32_t kind() const { return kind_; }

  XTime anchor() const { return anchor_; }

  XTime nextDue() const { return next_; }

  // The kind whose keyword is `keyword` (ignoring ASCII case); never for any other text.
  static int32_t kindOf(const RWCString& keyword);

  // The keyword of `kind`; "never" for a kind outside 0 to 13.
  static const char* keyword(int32_t kind);

  // The keyword, ":" and the anchor as an HTTP date.
  RWCString text() const;

  // Reads the text form: without a ":" the schedule is reset; otherwise the part before the
  // first ":" is the keyword and the rest the date (setFromText).
  void parse(const RWCString& text);

  // When `date` is not an HTTP date the kind becomes never (anchor and next due time stay);
  // otherwise set (that date, kindOf (keyword)).
  void setFromText(const RWCString& date, const RWCString& keyword);

  // isDueAt (next due time).
  bool isDue() const { return isDueAt(next_); }

  // True when the kind is not never, `time` lies before now (whole seconds) and today
  // passes matchesDay.
  bool isDueAt(XTime time) const;

  // Every weekday: Monday to Friday; one weekday: that day; every other kind: any day.
  bool matchesDay(const XDate& date) const;

  // Computes the next due time from now:
  //  every minute: this minute at the anchor's second, a minute later when that has passed;
  //  every quarter hour: the next quarter-hour mark after now, offset by the anchor's minute
  //    (modulo 15) and second;
  //  every hour: this hour at the anchor's minute and second, an hour later when passed;
  //  daily, every weekday, one weekday: today at the anchor's time of day, or the next day
  //    that matches when that has passed;
  //  once: the anchor itself;
  //  never (and a kind out of range): unchanged.
  void computeNext();

  // What follows queuing a due delivery: a schedule of kind once becomes never (it has been
  // delivered); every other kind computes its next due time.
  void delivered();

  // The English description for the pages: "none", "every minute on the minute", "every
  // hour at 5 minutes", "daily at 9:05 AM", "once on 03/14/26 at 5:00 PM" and so on.
  RWCString description() const;

  // The anchor's local time of day on the 12-hour clock without a leading zero: "9:05 AM".
  RWCString timeOfDay() const;

  // Same anchor (whole seconds) and same kind; the next due time does not count.
  friend bool operator==(const USchedule& a, const USchedule& b) {
    return a.anchor_ == b.anchor_ && a.kind_ == b.kind_;
  }

 private:
  XTime next_;
  XTime anchor_;
  int32_t kind_ = kNever;
};

}  // namespace corvia
