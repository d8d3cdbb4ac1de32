// CCELL: the program-wide typed value cell. Preferences, registry and INI values, record
// fields and page variables travel in it. The tag names the slot that holds the value:
//   0 none, 1 string, 2 long (32-bit), 3 double, 4 time, 5 time span, 6 bool (nonzero true).
// The conversions as*() write their result into the slot of the asked type and never change
// the tag; the other slots keep whatever was last put in them. A tag outside 0 to 6 behaves as
// tag 0. Conversions report nothing.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/XTime.h"

namespace corvia {

class CCELL {
 public:
  enum class Type : int32_t {
    kNone = 0,
    kString = 1,
    kLong = 2,
    kDouble = 3,
    kTime = 4,
    kTimeSpan = 5,
    kBool = 6,
  };

  CCELL() = default;
  CCELL(const CCELL&) = default;
  CCELL& operator=(const CCELL&) = default;
  CCELL(CCELL&&) noexcept = default;
  CCELL& operator=(CCELL&&) noexcept = default;
  virtual ~CCELL() = default;

  Type tag() const { return tag_; }

  // Each setter stores the value in its slot and sets the tag.
  void setString(const RWCString& value);
  void setLong(int32_t value);
  void setDouble(double value);
  void setTime(XTime value);
  void setTimeSpan(XTimeSpan value);
  void setBool(int32_t value);

  // Sets the tag alone, as a reader of a stored cell does; the slots are untouched.
  void setTag(Type tag) { tag_ = tag; }

  // Copies `other`'s tag and only the slot that tag names (tag 0 or one out of range: the tag
  // alone). The other slots of this cell keep their values.
  void assign(const CCELL& other);

  // The value as text, in the string slot: none ""; long decimal; double with six decimals;
  // time "YYYY MM DD HH MM SS" in the local zone; span its seconds; bool "yes" or "no".
  RWCString& asString();

  // The value as a long: string its leading decimal number after white space (optional sign;
  // 0 when none), saturated to the 32-bit range; double truncated toward zero and saturated
  // (NaN gives 0); time its second count taken as signed 32-bit (times after 1969-01-19
  // 03:14:08 GMT come out negative); bool 1 or 0; none and span 0.
  int32_t asLong() const;

  // The value as a time, in the time slot: string parsed from six numbers (year month day hour
  // minute second, local zone), the slot unchanged when fewer than six are read or one is out
  // of range; long and double 0; none, span and bool the current time.
  XTime& asTime();

  // The value as a span, in the span slot: string its leading decimal number of seconds (a
  // negative number gives 0), the slot unchanged when there is no number; span itself;
  // others 0.
  XTimeSpan& asTimeSpan();

  // String: lower-cases the string slot in place, then true exactly when it is "yes". Bool:
  // the bool. Others false.
  bool asBool();

 private:
  Type tag_ = Type::kNone;
  RWCString string_;
  int32_t long_ = 0;
  double double_ = 0;
  XTime time_;
  XTimeSpan span_;
  int32_t bool_ = 0;
};

}  // namespace corvia
