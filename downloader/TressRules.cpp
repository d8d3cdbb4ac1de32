/*
 * Works out where the main window opens, which schedule cell a pixel hits and which second of the
 * day a time text names. Nothing is kept between calls. The time parser walks one string_view from
 * front to back, its helpers cutting off what they have read.
 */
#include "downloader/TressRules.h"

#include <algorithm>

namespace corvia {

namespace {

void skipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
}

// One or two decimal digits.
std::optional<int> readNumber(std::string_view& s) {
  int value = 0;
  size_t n = 0;
  // Goes on to a third digit so that "123" is refused as a whole instead of leaving a 12 and a
  // stray 3.
  while (n < s.size() && n < 3 && s[n] >= '0' && s[n] <= '9') {
    value = value * 10 + (s[n] - '0');
    ++n;
  }
  if (n == 0 || n > 2) {
    return std::nullopt;
  }
  s.remove_prefix(n);
  return value;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void TressRules::place(int storedX,
                       int storedY,
                       const ScreenRect& screen,
                       int width,
                       int height,
                       int& left,
                       int& top) {
  if (storedX == -1) {
    left = screen.x + (screen.width - width) / 2;
    top = screen.y + (screen.height - height) / 3;
    return;
  }
  // The outer max lets the left and top edges win when the window is larger than the area. On an
  // area 1920 wide from 0, a 420 wide window stored at 1800 moves to 1500.
  left = std::max(std::min(storedX, screen.x + screen.width - width), screen.x);
  top = std::max(std::min(storedY, screen.y + screen.height - height), screen.y);
}

std::optional<size_t> TressRules::hourCell(int x) {
  // Negative x is refused before dividing, since -5 / 15 is 0 and would hit the first cell; 359
  // gives cell 23, 360 nothing.
  if (x < 0 || x / kHourCellWidth >= static_cast<int>(kHours)) {
    return std::nullopt;
  }
  return static_cast<size_t>(x / kHourCellWidth);
}

std::optional<size_t> TressRules::dayCell(int x) {
  if (x < 0 || x / kDayCellWidth >= static_cast<int>(kDays)) {
    return std::nullopt;
  }
  return static_cast<size_t>(x / kDayCellWidth);
}

std::optional<int> TressRules::secondsOfDay(std::string_view text) {
  std::string_view s = text;
  skipBlanks(s);
  const auto hour = readNumber(s);
  if (!hour) {
    return std::nullopt;
  }
  int minute = 0;
  int second = 0;
  skipBlanks(s);
  const bool hasMinutes = !s.empty() && s.front() == ':';
  if (hasMinutes) {
    s.remove_prefix(1);
    skipBlanks(s);
    const auto m = readNumber(s);
    if (!m) {
      return std::nullopt;
    }
    minute = *m;
    skipBlanks(s);
    if (!s.empty() && s.front() == ':') {
      s.remove_prefix(1);
      skipBlanks(s);
      const auto sec = readNumber(s);
      if (!sec) {
        return std::nullopt;
      }
      second = *sec;
      skipBlanks(s);
    }
  }
  int h = *hour;
  if (s.size() >= 2 && (lower(s[0]) == 'a' || lower(s[0]) == 'p') && lower(s[1]) == 'm') {
    if (h < 1 || h > 12) {
      return std::nullopt;
    }
    const bool pm = lower(s[0]) == 'p';
    // 12 % 12 is 0, so 12 am becomes hour 0 and 12 pm hour 12.
    h = h % 12 + (pm ? 12 : 0);
    s.remove_prefix(2);
    skipBlanks(s);
  } else if (!hasMinutes) {
    return std::nullopt;  // a bare number is no time
  }
  // Unread text left in s, such as a trailing word, makes the whole text invalid.
  if (!s.empty() || h > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return h * 3600 + minute * 60 + second;
}

}  // namespace corvia
