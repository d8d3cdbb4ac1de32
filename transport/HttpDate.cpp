#include "transport/HttpDate.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "classlib/RWTime.h"
#include "transport/XHttpReply.h"

namespace corvia {

namespace {

// Reads blanks, then an optional '+' and at least one digit; false otherwise. The value is
// capped far above any field's range, so long digit runs cannot overflow.
bool readNumber(std::string_view s, size_t& pos, int64_t& value) {
  while (pos < s.size() && asciiIsSpace(s[pos])) {
    ++pos;
  }
  if (pos < s.size() && s[pos] == '+') {
    ++pos;
  }
  if (pos >= s.size() || !asciiIsDigit(s[pos])) {
    return false;
  }
  value = 0;
  for (; pos < s.size() && asciiIsDigit(s[pos]); ++pos) {
    if (value < 1000000) {
      value = value * 10 + (s[pos] - '0');
    }
  }
  return true;
}

// Reads blanks, then a run of non-blank bytes.
bool readWord(std::string_view s, size_t& pos, std::string_view& word) {
  while (pos < s.size() && asciiIsSpace(s[pos])) {
    ++pos;
  }
  size_t start = pos;
  while (pos < s.size() && !asciiIsSpace(s[pos])) {
    ++pos;
  }
  word = s.substr(start, pos - start);
  return !word.empty();
}

int32_t monthOf(std::string_view word) {
  for (int32_t m = 1; m <= 12; ++m) {
    std::string_view full = monthName(m);
    if (word.size() != 3 && word.size() != full.size()) {
      continue;
    }
    bool same = true;
    for (size_t i = 0; i < word.size() && same; ++i) {
      same = asciiToLower(word[i]) == asciiToLower(full[i]);
    }
    if (same) {
      return m;
    }
  }
  return 0;
}

}  // namespace

RWCString formatHttpDate(XTime time) {
  if (!time.isValid()) {
    return RWCString();
  }
  std::optional<RWCalendar> c = calendarOf(time.unixSeconds(), RWZone::kGmt);
  if (!c) {
    return RWCString();
  }
  return formatCalendar(*c, "%a, %d %b %Y %H:%M:%S GMT");
}

bool parseHttpDate(const RWCString& text, XTime& time) {
  std::string s = text.str();
  size_t comma = s.find(',');
  if (comma != std::string::npos) {
    s.erase(0, comma + 1);
  }
  for (char& c : s) {
    if (c == '-' || c == ':') {
      c = ' ';
    }
  }
  size_t pos = 0;
  int64_t day = 0;
  int64_t year = 0;
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
  std::string_view month;
  // The month may follow the day directly ("06Nov"), as the digits end the number.
  if (!readNumber(s, pos, day) || !readWord(s, pos, month)) {
    return false;
  }
  // A word such as "Nov94" keeps its letters only.
  size_t letters = 0;
  while (letters < month.size() && asciiIsAlpha(month[letters])) {
    ++letters;
  }
  if (letters < month.size()) {
    pos -= month.size() - letters;
    month = month.substr(0, letters);
  }
  if (!readNumber(s, pos, year) || !readNumber(s, pos, hour) || !readNumber(s, pos, minute) ||
      !readNumber(s, pos, second)) {
    return false;
  }
  int32_t m = monthOf(month);
  if (m == 0) {
    return false;
  }
  if (year < 70) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  if (year < 1901 || day < 1 || day > daysInMonth(year, m) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  int64_t unix = daysFromCivil(year, m, day) * 86400 + hour * 3600 + minute * 60 + second;
  XTime t = XTime::fromUnix(unix);
  if (!t.isValid()) {
    return false;  // 1901-01-01 00:00:00 itself is the "no time" value
  }
  time = t;
  return true;
}

void setDateHeaders(XHttpReply& reply) {
  XTime now = XTime::now();
  if (!now.isValid()) {
    return;
  }
  RWCString date = formatHttpDate(now);
  reply.set("Date", date);
  reply.set("Expires", date);
  if (!reply.has("Last-modified")) {
    reply.set("Last-modified", date);
  }
}

}  // namespace corvia
