/*
 * Checks centerWindow against a table of positions, including parents partly or wholly off the
 * screen.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WindowTest, CenterWindowKeepsTheWindowOnTheScreen) {
  struct Case {
    const char* name;
    Rect window;
    Rect parent;
    Point expected;
  };

  const Size screen{800, 600};
  // Rects are left, top, right, bottom. Off the right, x would be 700 + (200 - 100) / 2 = 750, but
  // is held to 800 - 100 = 700.
  const Case cases[] = {
      {"centred", {0, 0, 100, 50}, {100, 100, 301, 201}, {150, 125}},
      {"off the left and top", {0, 0, 100, 50}, {-300, -200, -100, -100}, {0, 0}},
      {"off the right and bottom", {0, 0, 100, 50}, {700, 560, 900, 700}, {700, 550}},
      {"exactly at the right edge", {0, 0, 100, 50}, {600, 0, 800, 50}, {650, 0}},
      {"odd difference rounds toward zero", {0, 0, 10, 10}, {0, 0, 13, 13}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centerWindow(c.window, c.parent, screen), c.expected);
  }
}

}  // namespace
}  // namespace platform
