// The main window's rules that need no window: where it opens, which schedule cell a click
// hits, and the daily time text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvia {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class TressRules {
 public:
  static constexpr int kHourCellWidth = 15;
  static constexpr int kDayCellWidth = 52;
  static constexpr size_t kHours = 24;
  static constexpr size_t kDays = 7;

  // The window's top left corner on the free area `screen`: without a stored position
  // (storedX -1) centred horizontally and a third of the free height from the top; otherwise
  // the stored one, moved as little as needed to keep the whole window on the free area.
  static void place(int storedX,
                    int storedY,
                    const ScreenRect& screen,
                    int width,
                    int height,
                    int& left,
                    int& top);

  // The flag (0-based) that a press at `x` pixels in the hour / day editor toggles; nothing
  // past the last cell.
  static std::optional<size_t> hourCell(int x);
  static std::optional<size_t> dayCell(int x);

  // The seconds after midnight that a daily time text names: "h:mm am", "h am", "H:mm" and
  // "H:mm:ss" (also "h:mm:ss pm"), letters in any case, blanks around the parts allowed.
  // Nothing for any other text.
  static std::optional<int> secondsOfDay(std::string_view text);
};

}  // namespace corvia
