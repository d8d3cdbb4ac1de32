/*
 * Checks the rules of the main window that need no window: where it opens, which hour or day cell
 * a pixel belongs to, and how a typed time is read.
 */
#include "downloader/TressRules.h"

#include <optional>

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(TressRulesTest, TheWindowOpensOnTheFreeArea) {
  struct Case {
    const char* name;
    int storedX;
    int storedY;
    ScreenRect screen;
    int left;
    int top;
  };

  // Centred is (1024 - 420) / 2 = 302, a third down (768 - 455) / 3 = 104. Stored places are held
  // between the area's origin and 604, 313, where the window just fits.
  const Case cases[] = {
      {"no stored place: centred, a third down", -1, -1, {0, 0, 1024, 768}, 302, 104},
      {"odd sizes divide down", -1, 7, {0, 0, 1025, 770}, 302, 105},
      {"the free area's own origin", -1, -1, {100, 30, 1024, 738}, 402, 124},
      {"stored place kept", 10, 20, {0, 0, 1024, 768}, 10, 20},
      {"past the right and bottom edges", 900, 700, {0, 0, 1024, 768}, 604, 313},
      {"far left and above, after a screen change", -5000, -20, {0, 0, 1024, 768}, 0, 0},
      {"a screen smaller than the window keeps its top left", 50, 50, {0, 0, 300, 300}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Values that no case expects, so a result left unset shows.
    int left = -99;
    int top = -99;
    TressRules::place(c.storedX, c.storedY, c.screen, 420, 455, left, top);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
  }
}

TEST(TressRulesTest, CellsEndAtTheirLastPixel) {
  // Hour cells are 15 pixels wide, 24 of them ending at 359; day cells are 52 wide, seven ending
  // at 363.
  EXPECT_EQ(TressRules::hourCell(0), 0u);
  EXPECT_EQ(TressRules::hourCell(14), 0u);
  EXPECT_EQ(TressRules::hourCell(15), 1u);
  EXPECT_EQ(TressRules::hourCell(359), 23u);
  EXPECT_EQ(TressRules::hourCell(360), std::nullopt);
  EXPECT_EQ(TressRules::hourCell(-1), std::nullopt);
  EXPECT_EQ(TressRules::dayCell(363), 6u);
  EXPECT_EQ(TressRules::dayCell(364), std::nullopt);
}

TEST(TressRulesTest, DailyTimeTexts) {
  struct Case {
    const char* text;
    std::optional<int> seconds;
  };

  // 12 am is hour 0 and 12 pm is noon. A bare "8" is refused, as it has neither minutes nor am or
  // pm.
  const Case cases[] = {
      {"8:00 am", 8 * 3600},
      {"8:00 AM", 8 * 3600},
      {"12:30 am", 30 * 60},
      {"12 pm", 12 * 3600},
      {"7 PM", 19 * 3600},
      {"7:05pm", 19 * 3600 + 5 * 60},
      {"19:05", 19 * 3600 + 5 * 60},
      {"0:00:09", 9},
      {" 23:59:59 ", 23 * 3600 + 59 * 60 + 59},
      {"11:15:30 pm", 23 * 3600 + 15 * 60 + 30},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"8", std::nullopt},
      {"13 pm", std::nullopt},
      {"0 am", std::nullopt},
      {"24:00", std::nullopt},
      {"8:60", std::nullopt},
      {"8:00 am tomorrow", std::nullopt},
      {"123:00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TressRules::secondsOfDay(c.text), c.seconds);
  }
}

}  // namespace
}  // namespace corvia
