/*
 * Announces a window under a temporary runtime directory, then looks it up and asks it to quit
 * from a helper thread while the announcing thread runs its loop. Calls made when no window is
 * announced run directly on the test thread.
 */
#include "platform/WindowLookup.h"

#include <future>

#include <gtest/gtest.h>

#include "tests/support/LoopFixture.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

class WindowLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("CORVIA_RUNTIME_DIR", dir_.path().c_str(), 1); }

  void TearDown() override { unsetenv("CORVIA_RUNTIME_DIR"); }

  // Runs `lookup` on a helper thread while this thread serves the window.
  template <typename T>
  T whileServing(std::function<T()> lookup) {
    std::future<T> result = std::async(std::launch::async, std::move(lookup));
    // The zero wait polls the future without blocking, so the loop keeps turning until the lookup
    // is done. Calling get() first would block the very thread that has to serve the window.
    corvia::test::pump([&result] {
      return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    return result.get();
  }

  corvia::test::ScopedEventLoop loop_{false};
  corvia::test::TempDir dir_;
};

TEST_F(WindowLookupTest, AnAnnouncedWindowIsFoundByClassIgnoringCaseAndTitleExactly) {
  EXPECT_FALSE(findWindow("IEFrame", std::nullopt));
  bool quitAsked = false;
  auto window = announceWindow("IEFrame", "Start - Explorer", [&quitAsked] { quitAsked = true; });
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(announceWindow("ieframe", "again", {}), nullptr);  // one window per class

  EXPECT_TRUE(whileServing<bool>([] { return findWindow("ieframe", std::nullopt); }));
  EXPECT_TRUE(whileServing<bool>([] { return findWindow("IEFRAME", "Start - Explorer"); }));
  EXPECT_FALSE(whileServing<bool>([] { return findWindow("IEFrame", "start - explorer"); }));
  EXPECT_FALSE(whileServing<bool>([] { return findWindow("Other", std::nullopt); }));
  EXPECT_FALSE(quitAsked);

  EXPECT_TRUE(whileServing<bool>([] { return postQuitToWindow("IEFrame"); }));
  EXPECT_TRUE(quitAsked);
  window.reset();
  // The announcement ended with the reset, so no loop has to run for this call.
  EXPECT_FALSE(postQuitToWindow("IEFrame"));
}

}  // namespace
}  // namespace platform
