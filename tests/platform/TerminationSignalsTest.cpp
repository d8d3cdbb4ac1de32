/*
 * Raises termination signals in the test process itself and checks that they reach the callback
 * when the event loop runs, in the order raised, and that destroying the watch unblocks SIGTERM
 * and SIGHUP.
 */
#include "platform/TerminationSignals.h"

#include <csignal>
#include <vector>

#include <gtest/gtest.h>

#include "platform/EventLoop.h"
#include "tests/support/LoopFixture.h"

namespace platform {
namespace {

TEST(TerminationSignalsTest, SignalsArriveAsCallbacksOnTheLoop) {
  corvia::test::ScopedEventLoop scope;
  std::vector<int> seen;
  {
    auto signals = TerminationSignals::watch([&](int signo) { seen.push_back(signo); });
    ASSERT_NE(signals, nullptr);
    ASSERT_EQ(raise(SIGTERM), 0);  // blocked: it waits for the loop instead of ending us
    EXPECT_TRUE(seen.empty());
    EventLoop::instance().runUntilIdle();
    ASSERT_EQ(raise(SIGINT), 0);
    EventLoop::instance().runUntilIdle();
    ASSERT_EQ(raise(SIGHUP), 0);  // the terminal closed
    EventLoop::instance().runUntilIdle();
  }
  EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
  sigset_t blocked;
  // With a null new set the first argument is ignored, so this call only reads the thread's
  // current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&blocked, SIGTERM));  // given back
  EXPECT_FALSE(sigismember(&blocked, SIGHUP));
}

}  // namespace
}  // namespace platform
