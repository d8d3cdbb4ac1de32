/*
 * Holds the front end's settings in public fields, filled from an INI file and written back a key
 * at a time, and converts dates between text and numbers. load has to run before any writer,
 * because it stores the path they write to. Callers change the fields directly, and a change
 * reaches the file only through the matching save method. The date functions do not touch the
 * fields: lastUpdate stays the text as stored, and the caller converts it.
 */
#include "downloader/DownloaderSettings.h"

#include <cassert>

#include "downloader/Common.h"
#include "platform/Ascii.h"
#include "platform/Profile.h"

namespace corvia {

namespace {

// parseDate compares these without regard to case and formatDate writes them as they stand, so
// "JAN 1, 1996" is read and comes back as "Jan 1, 96".
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fallback replaces only a value that was not found; an empty text that was found is returned
// as it is.
std::string readValue(const std::string& path,
                      const char* section,
                      const std::string& key,
                      const char* fallback) {
  std::optional<std::string> value = platform::getProfileString(path, section, key);
  return value ? *value : std::string(fallback);
}

int32_t readNumber(const std::string& path,
                   const char* section,
                   const std::string& key,
                   const char* fallback) {
  return Common::numberValue(readValue(path, section, key, fallback));
}

std::string flagText(bool set) {
  // Writes -1 for a set flag, though load accepts any number other than 0 as set.
  return Common::numberText(set ? -1 : 0);
}

// Reads a run of decimal digits at `i`; nothing when there is none or it is too long.
std::optional<int> readDigits(std::string_view text, size_t& i, size_t maxDigits) {
  const size_t start = i;
  int n = 0;
  while (i < text.size() && platform::asciiIsDigit(text[i]) && i - start < maxDigits) {
    n = n * 10 + (text[i] - '0');
    ++i;
  }
  // A digit left over after maxDigits rejects the number instead of cutting it short: with a limit
  // of 2, "123" gives nothing, not 12. The position has moved on even then.
  if (i == start || (i < text.size() && platform::asciiIsDigit(text[i]))) {
    return std::nullopt;
  }
  return n;
}

void skipBlanks(std::string_view text, size_t& i) {
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Requires a month in 1..12, as it indexes the table; parseDate makes sure of that first.
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

}  // namespace

void DownloaderSettings::load(const std::string& path) {
  path_ = path;
  browser = readNumber(path, kOptions, "Browser", "1");
  digIn = readNumber(path, kOptions, "Dig In", "0");
  time = readValue(path, kOptions, "Time", kDefaultTime);
  lastUpdate = readValue(path, kOptions, "Last Update", kDefaultLastUpdate);
  positionX = readNumber(path, kOptions, "PositionX", "-1");
  positionY = readNumber(path, kOptions, "PositionY", "-1");
  for (size_t i = 0; i < hours.size(); ++i) {
    hours[i] = readNumber(path, kHours, hourKey(i), "0") != 0;
  }
  for (size_t i = 0; i < days.size(); ++i) {
    days[i] = readNumber(path, kDays, dayKey(i), "0") != 0;
  }
}

bool DownloaderSettings::write(const char* section,
                               const std::string& key,
                               std::string_view value) const {
  return platform::writeProfileString(path_, section, key, value);
}

bool DownloaderSettings::saveBrowser() const {
  return write(kOptions, "Browser", std::to_string(browser));
}

bool DownloaderSettings::saveDigIn() const {
  return write(kOptions, "Dig In", std::to_string(digIn));
}

bool DownloaderSettings::saveTime() const {
  return write(kOptions, "Time", time);
}

bool DownloaderSettings::saveLastUpdate() const {
  return write(kOptions, "Last Update", lastUpdate);
}

bool DownloaderSettings::savePosition() const {
  // Both results are taken before they are combined, so a failure with PositionX does not keep
  // PositionY from being written.
  const bool x = write(kOptions, "PositionX", Common::numberText(positionX));
  const bool y = write(kOptions, "PositionY", Common::numberText(positionY));
  return x && y;
}

bool DownloaderSettings::saveHour(size_t i) const {
  assert(i < hours.size());
  return write(kHours, hourKey(i), flagText(hours[i]));
}

bool DownloaderSettings::saveDay(size_t i) const {
  assert(i < days.size());
  return write(kDays, dayKey(i), flagText(days[i]));
}

bool DownloaderSettings::saveSchedule() const {
  bool saved = true;
  for (size_t i = 0; i < hours.size(); ++i) {
    // The call stands to the left of && so that it runs even after an earlier failure. All 31 keys
    // are tried, and one failure makes the result false.
    saved = saveHour(i) && saved;
  }
  for (size_t i = 0; i < days.size(); ++i) {
    saved = saveDay(i) && saved;
  }
  return saved;
}

std::string DownloaderSettings::hourKey(size_t i) {
  assert(i < 24);
  return "Hour" + std::to_string(i + 1);
}

std::string DownloaderSettings::dayKey(size_t i) {
  assert(i < 7);
  return "Day" + std::to_string(i + 1);
}

std::optional<CalendarDate> DownloaderSettings::parseDate(std::string_view text, int currentYear) {
  size_t i = 0;
  skipBlanks(text, i);
  // The month needs three characters; a shorter rest, such as an empty text, is refused here.
  if (text.size() - i < 3) {
    return std::nullopt;
  }
  int month = 0;
  for (size_t m = 0; m < kMonths.size(); ++m) {
    if (platform::equalNoCase(text.substr(i, 3), kMonths[m])) {
      month = static_cast<int>(m) + 1;
    }
  }
  if (month == 0) {
    return std::nullopt;
  }
  i += 3;
  // A blank must follow the abbreviation, so "January 5, 24" and "Jan5, 24" are refused.
  if (i >= text.size() || text[i] != ' ') {
    return std::nullopt;
  }
  skipBlanks(text, i);
  std::optional<int> day = readDigits(text, i, 2);
  // The comma must follow the day directly; blanks are allowed only after it.
  if (!day || i >= text.size() || text[i] != ',') {
    return std::nullopt;
  }
  ++i;
  skipBlanks(text, i);
  const size_t yearStart = i;
  std::optional<int> year = readDigits(text, i, 4);
  // The count of digits, not the value, decides about the century: "05" is a short year, "0005" is
  // the year 5.
  const size_t yearDigits = i - yearStart;
  skipBlanks(text, i);
  if (!year || i != text.size() || (yearDigits != 2 && yearDigits != 4)) {
    return std::nullopt;
  }
  if (yearDigits == 2) {
    // The century that puts the year within [currentYear - 50, currentYear + 49].
    const int low = currentYear - 50;
    // Starts from the century of low. For 2024, low is 1974 and the century 1900: "80" gives 1980,
    // while "24" gives 1924, which lies below low and becomes 2024. The doubled remainder keeps
    // the result from going negative when low is.
    int full = low - ((low % 100) + 100) % 100 + *year;
    if (full < low) {
      full += 100;
    }
    year = full;
  }
  // Checked only once the year is complete, because February depends on it: "Feb 29, 24" read in
  // 2024 is a date, "Feb 29, 23" is not.
  if (*day < 1 || *day > daysInMonth(*year, month)) {
    return std::nullopt;
  }
  return CalendarDate{*year, month, *day};
}

std::string DownloaderSettings::formatDate(const CalendarDate& date) {
  assert(date.month >= 1 && date.month <= 12);
  // The century is dropped, 2005 becoming "05", so parseDate returns the same year only if it lies
  // within its window.
  const int yy = ((date.year % 100) + 100) % 100;
  std::string year = std::to_string(yy);
  if (yy < 10) {
    year = "0" + year;
  }
  return std::string(kMonths[static_cast<size_t>(date.month - 1)]) + " " +
         std::to_string(date.day) + ", " + year;
}

}  // namespace corvia
