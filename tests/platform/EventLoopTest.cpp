/*
 * Drives the event loop through posted messages, timers, posts from threads and watched
 * descriptors, and checks what arrives and in what order. Most tests register a target whose
 * procedure records or counts its calls, queue some work, and then turn the loop with runUntilIdle
 * or run. The fixture's loop has a virtual clock that moves by advanceClock or by run's jumps to
 * the next timer; the last two tests use the real clock. Advancing the clock delivers nothing by
 * itself, so a turn of the loop must follow before results are checked. Procedures hold references
 * to test locals, which must outlive those turns.
 */
#include "platform/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LoopFixture.h"

namespace {

using Seen = std::vector<std::tuple<uint32_t, uint32_t, int32_t>>;

class EventLoopTest : public corvia::test::LoopTest {
 protected:
  // A target that records what it receives.
  platform::Handle recorder(Seen& seen) {
    // The procedure keeps a reference to the caller's vector, so that vector must stay alive as
    // long as messages can still reach the target.
    return loop().registerTarget([&seen](uint32_t m, uint32_t w, int32_t l) -> intptr_t {
      seen.emplace_back(m, w, l);
      return 0;
    });
  }
};

TEST_F(EventLoopTest, PostedMessagesArriveInOrderAndRemovalIsByNumberAndTarget) {
  Seen a;
  Seen b;
  platform::Handle ta = recorder(a);
  platform::Handle tb = recorder(b);
  EXPECT_TRUE(loop().post(ta, 1100, 1, 10));
  EXPECT_TRUE(loop().post(ta, 1101, 2, 20));
  EXPECT_TRUE(loop().post(tb, 1100, 3, 30));
  EXPECT_TRUE(loop().post(ta, 1100, 4, 40));
  EXPECT_TRUE(loop().post(ta, 1102, 5, 50));
  // No target has this handle, so the post is refused at once and does not count among the
  // messages run below.
  EXPECT_FALSE(loop().post(9999, 1100, 0, 0));

  // Both 1100 messages of the first target go, while the second target's 1100 stays. Five were
  // posted and two removed, so the next turn runs three.
  EXPECT_EQ(loop().removeMessages(ta, 1100), 2u);
  EXPECT_EQ(loop().runUntilIdle(), 3u);
  EXPECT_EQ(a, (Seen{{1101, 2, 20}, {1102, 5, 50}}));
  EXPECT_EQ(b, (Seen{{1100, 3, 30}}));
}

TEST_F(EventLoopTest, UnregisteringInsideItsOwnProcedureDropsItsMessages) {
  int calls = 0;
  platform::Handle self = 0;
  // The handle is known only once registerTarget returns, so the procedure captures the variable
  // by reference and reads it when the first message arrives.
  self = loop().registerTarget([&](uint32_t, uint32_t, int32_t) -> intptr_t {
    ++calls;
    loop().unregisterTarget(self);
    return 0;
  });
  loop().post(self, 1, 0, 0);
  loop().post(self, 2, 0, 0);
  // The second message and this timer are both pending when the first message unregisters the
  // target. Advancing by 100 ms, ten periods, would show a timer that survived, and the count
  // would pass 1.
  loop().setTimer(self, 7, 10);
  loop().runUntilIdle();
  loop().advanceClock(100);
  loop().runUntilIdle();
  EXPECT_EQ(calls, 1);
}

TEST_F(EventLoopTest, TimersArePeriodicCoalesceAndStop) {
  Seen seen;
  platform::Handle t = recorder(seen);
  loop().setTimer(t, 5, 30);
  loop().runUntilIdle();
  EXPECT_TRUE(seen.empty());

  // One millisecond short of the 30 ms period gives nothing; the next one makes the timer due. The
  // tick carries the timer's id, 5, as its second value and 0 as its third.
  loop().advanceClock(29);
  loop().runUntilIdle();
  EXPECT_TRUE(seen.empty());
  loop().advanceClock(1);
  loop().runUntilIdle();
  EXPECT_EQ(seen, (Seen{{platform::kWmTimer, 5, 0}}));

  // A long stretch without a turn of the loop gives one tick, not a burst.
  loop().advanceClock(1000);
  // The clock now stands at 1030 ms, and 33 periods have passed since the last tick, yet only one
  // more tick is delivered.
  loop().runUntilIdle();
  EXPECT_EQ(seen.size(), 2u);

  // The next period counts from the delivery.
  loop().advanceClock(29);
  // At 1059 ms nothing comes. Counting in steps of 30 from the start would have made a tick due at
  // 1050; counting from the delivery at 1030 makes it due at 1060.
  loop().runUntilIdle();
  EXPECT_EQ(seen.size(), 2u);
  loop().advanceClock(1);
  loop().runUntilIdle();
  EXPECT_EQ(seen.size(), 3u);

  // A pending tick is dropped by killTimer.
  loop().advanceClock(30);
  // The tick is already due but not yet delivered, and killing the timer must take it along. The
  // second call returns false because the timer is gone.
  EXPECT_TRUE(loop().killTimer(t, 5));
  EXPECT_FALSE(loop().killTimer(t, 5));
  loop().advanceClock(300);
  loop().runUntilIdle();
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(EventLoopTest, SetTimerAgainRestartsThePeriod) {
  Seen seen;
  platform::Handle t = recorder(seen);
  loop().setTimer(t, 1, 50);
  loop().advanceClock(40);
  // Setting the same id again replaces the timer. The first setting would be due at 50 ms, the
  // second at 40 + 50 = 90, so nothing comes at 80 and exactly one tick comes at 90.
  loop().setTimer(t, 1, 50);
  loop().advanceClock(40);
  loop().runUntilIdle();
  EXPECT_TRUE(seen.empty());
  loop().advanceClock(10);
  loop().runUntilIdle();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(EventLoopTest, TimersWaitBehindPostedMessages) {
  std::vector<int> order;
  platform::Handle t = 0;
  int chain = 0;
  // Messages 1 to 4 each post their successor, so the queue is never empty until 5 has run. A tick
  // is recorded as -1 to stand apart from the message numbers.
  t = loop().registerTarget([&](uint32_t m, uint32_t, int32_t) -> intptr_t {
    if (m == platform::kWmTimer) {
      order.push_back(-1);
    } else {
      order.push_back(static_cast<int>(m));
      if (++chain < 5) {
        loop().post(t, m + 1, 0, 0);  // keeps the queue busy across passes
      }
    }
    return 0;
  });
  loop().setTimer(t, 9, 10);
  // The timer is due before the first message is even posted, yet its tick must come after the
  // whole chain.
  loop().advanceClock(10);
  loop().post(t, 1, 0, 0);
  loop().runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, -1}));
}

TEST_F(EventLoopTest, QuitEndsRunAfterTheCurrentMessage) {
  Seen seen;
  platform::Handle t = 0;
  t = loop().registerTarget([&](uint32_t m, uint32_t w, int32_t l) -> intptr_t {
    seen.emplace_back(m, w, l);
    if (m == 1) {
      // Quitting lets the current procedure finish but keeps the loop from taking message 2, which
      // is already queued. The code given here becomes run's return value.
      loop().quit(3);
    }
    return 0;
  });
  loop().post(t, 1, 0, 0);
  loop().post(t, 2, 0, 0);
  EXPECT_EQ(loop().run(), 3);
  EXPECT_TRUE(loop().quitRequested());
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(EventLoopTest, RunOnTheVirtualClockJumpsToTheNextTimer) {
  int ticks = 0;
  platform::Handle t = 0;
  t = loop().registerTarget([&](uint32_t, uint32_t, int32_t) -> intptr_t {
    if (++ticks == 3) {
      loop().quit(0);
    }
    return 0;
  });
  // Instead of sleeping, run moves the virtual clock to each due time: 2000, 4000 and 6000. The
  // third tick quits, so the clock stops at 6000.
  loop().setTimer(t, 1, 2000);
  EXPECT_EQ(loop().run(), 0);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(loop().nowMs(), 6000u);
}

TEST_F(EventLoopTest, PostFromAnotherThreadWakesABlockedRun) {
  Seen seen;
  platform::Handle t = 0;
  t = loop().registerTarget([&](uint32_t m, uint32_t w, int32_t l) -> intptr_t {
    seen.emplace_back(m, w, l);
    // This is what ends run. With no timer set, only the helper's post can bring the loop here.
    loop().quit(0);
    return 0;
  });
  // The handle is copied into the thread, so it shares no local variable with the loop's thread.
  // The post may land before or after run starts to wait, and both orders must give the same
  // result.
  std::thread helper([t] { platform::EventLoop::instance().postFromThread(t, 1300, 7, 8); });
  EXPECT_EQ(loop().run(), 0);
  helper.join();
  EXPECT_EQ(seen, (Seen{{1300, 7, 8}}));
}

TEST_F(EventLoopTest, RemoveMessagesAlsoDropsPostsFromThreads) {
  Seen seen;
  platform::Handle t = recorder(seen);
  std::thread helper([t] { platform::EventLoop::instance().postFromThread(t, 1300, 0, 0); });
  // Joining first makes certain that the post has been made before the removal looks for it.
  helper.join();
  EXPECT_EQ(loop().removeMessages(t, 1300), 1u);
  loop().runUntilIdle();
  EXPECT_TRUE(seen.empty());
}

TEST_F(EventLoopTest, WatchedDescriptorsCallBackWhenReady) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  // The callback takes the byte out of the pipe, which ends the readiness; the single write
  // therefore leads to a single call.
  ASSERT_TRUE(loop().watchFd(fds[0], EPOLLIN, [&](uint32_t) {
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    ++calls;
  }));
  // A descriptor takes one watch at a time; the second is refused and the first stays in force.
  EXPECT_FALSE(loop().watchFd(fds[0], EPOLLIN, [](uint32_t) {}));
  loop().runUntilIdle();
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  loop().runUntilIdle();
  EXPECT_EQ(calls, 1);
  loop().unwatchFd(fds[0]);
  // This byte stays unread in the pipe, so the descriptor is readable, but without a watch nobody
  // is called.
  ASSERT_EQ(write(fds[1], "y", 1), 1);
  loop().runUntilIdle();
  EXPECT_EQ(calls, 1);
  close(fds[0]);
  close(fds[1]);
}

// Two descriptors are ready in one pass; the first callback closes the other and a new
// watch takes over its number. The readiness of the closed one never reaches the new watch.
TEST_F(EventLoopTest, ReadinessOfAClosedDescriptorNeverReachesTheNextOwnerOfItsNumber) {
  int a[2];
  int b[2];
  int fresh[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  // The new pipe does not block, so a read made without data fails the check at once instead of
  // hanging the test.
  ASSERT_EQ(pipe2(fresh, O_NONBLOCK), 0);
  ASSERT_EQ(write(a[1], "x", 1), 1);
  ASSERT_EQ(write(b[1], "x", 1), 1);
  // Holds the descriptor whose callback ran first. Which of the two that is does not matter, so
  // both callbacks share takeOver with the roles swapped.
  int first = -1;
  int newOwnerCalls = 0;
  auto takeOver = [&](int mine, int other) {
    if (first >= 0) {
      ADD_FAILURE() << "the closed descriptor's readiness was delivered";
      return;
    }
    first = mine;
    char c = 0;
    EXPECT_EQ(read(mine, &c, 1), 1);
    loop().unwatchFd(other);
    // In one step dup2 closes the old descriptor and puts the empty pipe's read end under its
    // number. The watch must be removed before that, while the number still means the old pipe.
    ASSERT_EQ(dup2(fresh[0], other), other);  // an empty pipe under the old number
    // The number is captured by value because it is a parameter of takeOver, which has returned by
    // the time this callback runs.
    ASSERT_TRUE(loop().watchFd(other, EPOLLIN, [&, other](uint32_t) {
      char d = 0;
      EXPECT_EQ(read(other, &d, 1), 1) << "called without data";
      ++newOwnerCalls;
    }));
  };
  ASSERT_TRUE(loop().watchFd(a[0], EPOLLIN, [&](uint32_t) { takeOver(a[0], b[0]); }));
  ASSERT_TRUE(loop().watchFd(b[0], EPOLLIN, [&](uint32_t) { takeOver(b[0], a[0]); }));
  loop().runUntilIdle();
  EXPECT_GE(first, 0);
  EXPECT_EQ(newOwnerCalls, 0);
  // Data for the new owner does arrive, which shows that its watch was really in place and had not
  // merely been lost.
  ASSERT_EQ(write(fresh[1], "y", 1), 1);
  loop().runUntilIdle();
  EXPECT_EQ(newOwnerCalls, 1);
  for (int fd : {a[0], a[1], b[0], b[1], fresh[0], fresh[1]}) {
    loop().unwatchFd(fd);
    close(fd);
  }
}

TEST(EventLoopRealClockTest, TimerOnTheMonotonicClockEndsRun) {
  corvia::test::ScopedEventLoop scope(false);
  platform::EventLoop& loop = platform::EventLoop::instance();
  platform::Handle t = loop.registerTarget([&](uint32_t m, uint32_t, int32_t) -> intptr_t {
    if (m == platform::kWmTimer) {
      loop.quit(4);
    }
    return 0;
  });
  uint64_t start = loop.nowMs();
  loop.setTimer(t, 1, 5);
  EXPECT_EQ(loop.run(), 4);
  // The timer may come late on a busy machine but not early, so only the lower bound is checked.
  EXPECT_GE(loop.nowMs() - start, 5u);
}

// A toolkit's loop runs this one only when its descriptor turns readable. Killing the
// nearest timer may leave the descriptor set for that timer's moment; the pass it then wakes
// finds nothing due and must set it for the next timer, which still comes, and not early.
TEST(EventLoopRealClockTest, TheDescriptorStillWakesForTheNextTimerWhenTheNearestIsKilled) {
  corvia::test::ScopedEventLoop scope(false);
  platform::EventLoop& loop = platform::EventLoop::instance();
  std::vector<uint32_t> ticks;
  platform::Handle t = 0;
  t = loop.registerTarget([&](uint32_t m, uint32_t w, int32_t) -> intptr_t {
    if (m == platform::kWmTimer) {
      ticks.push_back(w);
      // Each timer kills itself on its first tick, so a repeated period cannot add a second entry
      // to the list.
      loop.killTimer(t, w);
    }
    return 0;
  });
  const uint64_t start = loop.nowMs();
  loop.setTimer(t, 1, 10);
  loop.setTimer(t, 2, 40);
  // One turn while both timers exist lets the descriptor be set for the nearer one before it is
  // killed.
  loop.runUntilIdle();
  loop.killTimer(t, 1);
  pollfd ready{loop.descriptor(), POLLIN, 0};
  // A wake-up that finds nothing due leaves the list empty and the loop polls again. If no wake-up
  // comes within 2000 ms, poll returns 0 and the assertion below fails instead of the test
  // hanging.
  while (ticks.empty() && ::poll(&ready, 1, 2000) > 0) {
    loop.runUntilIdle();
  }
  ASSERT_EQ(ticks, std::vector<uint32_t>{2});
  EXPECT_GE(loop.nowMs() - start, 40u);
}

}  // namespace
