/*
 * Holds a value in a slot for its type and converts it to other types on request. The setters fill
 * a slot and set the tag; the conversions switch on the tag and read the slot it names. asString,
 * asTime and asTimeSpan store their result in the slot of the asked type and return a reference to
 * it, so a later write to that slot shows through the reference. Numbers in text are read by
 * scanNumber, alone or as the six fields of a time.
 */
#include "foundation/CCELL.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "classlib/RWTime.h"
#include "foundation/XTimeText.h"

namespace corvia {
namespace {

constexpr int64_t kLongMin = INT32_MIN;
constexpr int64_t kLongMax = INT32_MAX;

// Reads white space, an optional sign and decimal digits from `pos`, as the C library's
// number scanners do. The value saturates at +-2^40 so callers can tell overflow from a valid
// 32-bit number. nullopt when no digit follows.
std::optional<int64_t> scanNumber(std::string_view text, size_t& pos) {
  while (pos < text.size() && asciiIsSpace(text[pos])) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= text.size() || !asciiIsDigit(text[pos])) {
    return std::nullopt;
  }
  constexpr int64_t kCap = int64_t{1} << 40;
  int64_t value = 0;
  // Once `value` reaches 2^40 no more digits are added, so it stays far below the int64 limit. The
  // digits are still skipped, or parseTime would take the rest of an overlong number as its next
  // field.
  while (pos < text.size() && asciiIsDigit(text[pos])) {
    if (value < kCap) {
      value = value * 10 + (text[pos] - '0');
    }
    ++pos;
  }
  if (value > kCap) {
    value = kCap;
  }
  return negative ? -value : value;
}

// A text "3000000000" scans as that number and comes out of here as 2147483647.
int32_t saturateLong(int64_t v) {
  return static_cast<int32_t>(v < kLongMin ? kLongMin : (v > kLongMax ? kLongMax : v));
}

bool inRange(int64_t v, int64_t lo, int64_t hi) {
  return v >= lo && v <= hi;
}

// "%u %u %u %u %u %u" as year, month, day, hour, minute, second in the local zone. A field out
// of range (or a date outside what XTime holds) is not parsed.
std::optional<XTime> parseTime(std::string_view text) {
  int64_t f[6];
  size_t pos = 0;
  for (int64_t& field : f) {
    // Only white space or a sign can part two fields. "2024-01-05" reads 2024 and then "-01" as
    // -1, which fails as a month. Text behind the sixth number is ignored.
    const std::optional<int64_t> v = scanNumber(text, pos);
    if (!v) {
      return std::nullopt;
    }
    field = *v;
  }
  // The test stops at the first bad field, so daysInMonth is asked only about a year and month
  // already in range.
  if (!inRange(f[0], 1901, 2037) || !inRange(f[1], 1, 12) ||
      !inRange(f[2], 1, daysInMonth(f[0], static_cast<int32_t>(f[1]))) || !inRange(f[3], 0, 23) ||
      !inRange(f[4], 0, 59) || !inRange(f[5], 0, 59)) {
    return std::nullopt;
  }
  const XTime t = XTime::fromLocal(static_cast<int32_t>(f[0]), static_cast<int32_t>(f[1]),
                                   static_cast<int32_t>(f[2]), static_cast<int32_t>(f[3]),
                                   static_cast<int32_t>(f[4]), static_cast<int32_t>(f[5]));
  if (!t.isValid()) {
    return std::nullopt;
  }
  return t;
}

}  // namespace

void CCELL::setString(const RWCString& value) {
  string_ = value;
  tag_ = Type::kString;
}

void CCELL::setLong(int32_t value) {
  long_ = value;
  tag_ = Type::kLong;
}

void CCELL::setDouble(double value) {
  double_ = value;
  tag_ = Type::kDouble;
}

void CCELL::setTime(XTime value) {
  time_ = value;
  tag_ = Type::kTime;
}

void CCELL::setTimeSpan(XTimeSpan value) {
  span_ = value;
  tag_ = Type::kTimeSpan;
}

void CCELL::setBool(int32_t value) {
  bool_ = value;
  tag_ = Type::kBool;
}

void CCELL::assign(const CCELL& other) {
  tag_ = other.tag_;
  switch (other.tag_) {
    case Type::kString:
      string_ = other.string_;
      break;
    case Type::kLong:
      long_ = other.long_;
      break;
    case Type::kDouble:
      double_ = other.double_;
      break;
    case Type::kTime:
      time_ = other.time_;
      break;
    case Type::kTimeSpan:
      span_ = other.span_;
      break;
    case Type::kBool:
      bool_ = other.bool_;
      break;
    case Type::kNone:
    default:
      break;
  }
}

RWCString& CCELL::asString() {
  switch (tag_) {
    case Type::kString:
      break;
    case Type::kLong:
      string_ = longToText(long_);
      break;
    case Type::kDouble:
      string_ = doubleToText(double_);
      break;
    case Type::kTime: {
      const std::optional<RWCalendar> c = time_.localCalendar();
      // This is the field order parseTime reads, as in "2024 01 05 09 30 00". A time without a
      // local calendar gives an empty text.
      string_ = c ? formatCalendar(*c, "%Y %m %d %H %M %S") : RWCString();
      break;
    }
    case Type::kTimeSpan:
      string_ = longToText(span_.seconds());
      break;
    case Type::kBool:
      string_ = bool_ != 0 ? "yes" : "no";
      break;
    case Type::kNone:
    default:
      string_ = RWCString();
      break;
  }
  return string_;
}

int32_t CCELL::asLong() const {
  switch (tag_) {
    case Type::kString: {
      size_t pos = 0;
      const std::optional<int64_t> v = scanNumber(string_.view(), pos);
      return v ? saturateLong(*v) : 0;
    }
    case Type::kLong:
      return long_;
    case Type::kDouble:
      // NaN must be caught first: it fails both comparisons below, and casting it or an
      // out-of-range double to an integer is undefined. In range the cast drops the fraction, so
      // -2.9 gives -2.
      if (std::isnan(double_)) {
        return 0;
      }
      if (double_ <= static_cast<double>(kLongMin)) {
        return INT32_MIN;
      }
      if (double_ >= static_cast<double>(kLongMax)) {
        return INT32_MAX;
      }
      return static_cast<int32_t>(double_);
    case Type::kTime:
      // A defined two's-complement wrap of the unsigned count.
      return static_cast<int32_t>(time_.seconds());
    case Type::kBool:
      return bool_ != 0 ? 1 : 0;
    case Type::kTimeSpan:
    case Type::kNone:
    default:
      return 0;
  }
}

XTime& CCELL::asTime() {
  switch (tag_) {
    case Type::kString:
      if (std::optional<XTime> t = parseTime(string_.view())) {
        time_ = *t;
      }
      break;
    case Type::kLong:
    case Type::kDouble:
      time_ = XTime(0);
      break;
    case Type::kTime:
      break;
    case Type::kTimeSpan:
    case Type::kBool:
    case Type::kNone:
    default:
      // Each call reads the clock again, so two calls can return different times.
      time_ = XTime::now();
      break;
  }
  return time_;
}

XTimeSpan& CCELL::asTimeSpan() {
  switch (tag_) {
    case Type::kString: {
      size_t pos = 0;
      if (std::optional<int64_t> v = scanNumber(string_.view(), pos)) {
        span_ = XTimeSpan(saturateLong(*v));
      }
      break;
    }
    case Type::kTimeSpan:
      break;
    default:
      span_ = XTimeSpan();
      break;
  }
  return span_;
}

bool CCELL::asBool() {
  switch (tag_) {
    case Type::kString:
      // The stored text itself changes: after this call a cell set to "YES" holds "yes", and
      // asString returns that.
      string_.toLower();
      return string_ == "yes";
    case Type::kBool:
      return bool_ != 0;
    // A nonzero long gives false here, just as the strings "1" and "true" do above.
    default:
      return false;
  }
}

}  // namespace corvia
