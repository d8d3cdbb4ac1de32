// DownloaderSettings: the Options, Hours and Days sections of the front end's settings file
// "CorviaDownloader.ini" (an INI file in the settings' single-byte text). Keys and defaults:
//   [Options] Browser="1" (not 0: no browser was offered yet), Dig In="0", Time="8:00 am",
//             Last Update="JAN 1, 1996" (written "MMM d, yy"), PositionX="-1", PositionY="-1"
//             (-1: no stored position)
//   [Hours]   Hour1 .. Hour24 = " 0" or "-1" (-1: deliver the daily list in that hour;
//             Hour24 is the hour after midnight)
//   [Days]    Day1 .. Day7 = " 0" or "-1" (Day1 is Sunday; -1: deliver the weekly list)
// Numbers are read and written as the settings always were (Common::numberValue and
// numberText). Each writer writes its own keys and keeps every other byte of the file. The
// List section is the entry lists' own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvia {

// A calendar date as the settings keep it.
struct CalendarDate {
  int year = 1996;
  int month = 1;  // 1..12
  int day = 1;    // 1..31

  bool operator==(const CalendarDate&) const = default;
};

class DownloaderSettings {
 public:
  static constexpr const char* kOptions = "Options";
  static constexpr const char* kHours = "Hours";
  static constexpr const char* kDays = "Days";
  static constexpr const char* kDefaultTime = "8:00 am";
  static constexpr const char* kDefaultLastUpdate = "JAN 1, 1996";

  // Reads every value of the file `path`, each with its default when the file, its section
  // or its key is missing; later writers write to `path`.
  void load(const std::string& path);

  // The file that load read.
  const std::string& path() const { return path_; }

  int32_t browser = 1;
  int32_t digIn = 0;
  std::string time = kDefaultTime;
  std::string lastUpdate = kDefaultLastUpdate;  // the text as stored; see parseDate
  int32_t positionX = -1;
  int32_t positionY = -1;
  std::array<bool, 24> hours{};  // index 0 is "Hour1"
  std::array<bool, 7> days{};    // index 0 is "Day1", Sunday

  // Writers of one value each (the field's current value). False when the file could not
  // be saved; the field keeps its value either way.
  [[nodiscard]] bool saveBrowser() const;
  [[nodiscard]] bool saveDigIn() const;
  [[nodiscard]] bool saveTime() const;
  [[nodiscard]] bool saveLastUpdate() const;
  [[nodiscard]] bool savePosition() const;  // PositionX and PositionY
  // Requires: i < 24 / i < 7.
  [[nodiscard]] bool saveHour(size_t i) const;
  [[nodiscard]] bool saveDay(size_t i) const;
  // Every Hour and Day key.
  [[nodiscard]] bool saveSchedule() const;

  // A date written "MMM d, yy" or "MMM d, yyyy" (English month abbreviation in any case,
  // "Jan 5, 24", "JAN 1, 1996"); a two-digit year lies in the century window
  // [currentYear - 50, currentYear + 49]. Nothing when the text is no such date.
  static std::optional<CalendarDate> parseDate(std::string_view text, int currentYear);

  // `date` written "MMM d, yy" ("Jan 5, 24").
  static std::string formatDate(const CalendarDate& date);

  // The key names "Hour1".."Hour24" and "Day1".."Day7". Requires: i < 24 / i < 7.
  static std::string hourKey(size_t i);
  static std::string dayKey(size_t i);

 private:
  [[nodiscard]] bool write(const char* section,
                           const std::string& key,
                           std::string_view value) const;

  std::string path_;
};

}  // namespace corvia
