/*
 * Checks the switchboard that hands out message numbers, routes posted messages and timer ticks to
 * handlers, and frees objects later. The functions used are static and work on the fixture's
 * board_, so after board_.reset() they behave as if there were no switchboard. Posting only
 * queues: handlers run when a test calls runUntilIdle(), and timers come due through
 * advanceClock(). To watch a delivery, a test therefore gets a number, posts or sets a timer,
 * moves the clock if needed, runs the loop and reads what a Recorder saw.
 */
#include "transport/XWMSwitchboard.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/EventLoop.h"
#include "tests/support/SwitchboardFixture.h"
#include "transport/TransportEvents.h"

namespace corvia {
namespace {

using Seen = std::vector<std::tuple<uint32_t, uint32_t, int32_t>>;

// The call is noted before action runs, so a handler that throws still shows up in seen. An empty
// action must be skipped, because calling an empty std::function throws.
class Recorder : public XWMHandler {
 public:
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override {
    seen.emplace_back(message, wParam, lParam);
    if (action) {
      action(message);
    }
    return 0;
  }

  Seen seen;
  std::function<void(uint32_t)> action;
};

using XWMSwitchboardTest = test::SwitchboardTest;

// The range is 1025 to 1523, 499 numbers, but the search starts at 1026, so 1025 comes up only
// after the wrap. With all taken, the released 1300 is the one number left to find.
TEST_F(XWMSwitchboardTest, AllocationStartsAt1026WrapsAfter1523AndSkipsNumbersInUse) {
  Recorder h;
  EXPECT_EQ(XWMSwitchboard::allocateId(&h), 1026u);
  uint32_t last = 0;
  for (uint32_t expected = 1027; expected <= 1523; ++expected) {
    last = XWMSwitchboard::allocateId(&h);
    ASSERT_EQ(last, expected);
  }
  // 1025 is still free; after it every number is taken.
  EXPECT_EQ(XWMSwitchboard::allocateId(&h), 1025u);
  uint32_t freed = 1300;
  // releaseId takes the variable by reference and sets it to 0, so the caller does not keep a
  // number it has given back.
  XWMSwitchboard::releaseId(freed);
  EXPECT_EQ(freed, 0u);
  EXPECT_EQ(XWMSwitchboard::allocateId(&h), 1300u);
}

TEST_F(XWMSwitchboardTest, NumbersInUseAreSkipped) {
  Recorder h;
  // Numbers registered directly count as used too, so the search that starts at 1026 passes over
  // both.
  XWMSwitchboard::registerId(&h, 1026);
  XWMSwitchboard::registerId(&h, 1027);
  EXPECT_EQ(XWMSwitchboard::allocateId(&h), 1028u);
}

TEST_F(XWMSwitchboardTest, ExhaustionReturnsZeroInsteadOfHanging) {
  Recorder h;
  // This uses up the whole range. Failure is reported as 0, which lies outside it, and one release
  // is enough to make allocation work again.
  for (int i = 0; i < 499; ++i) {
    ASSERT_NE(XWMSwitchboard::allocateId(&h), 0u);
  }
  EXPECT_EQ(XWMSwitchboard::allocateId(&h), 0u);
  EXPECT_EQ(XWMSwitchboard::allocateId(&h), 0u);
  uint32_t one = 1500;
  XWMSwitchboard::releaseId(one);
  EXPECT_EQ(XWMSwitchboard::allocateId(&h), 1500u);
}

TEST_F(XWMSwitchboardTest, MessagesPostedToAnEarlierOwnerNeverReachTheNext) {
  Recorder first;
  Recorder second;
  // Every number but one in use, so that the next allocation must reuse the released one.
  uint32_t id = XWMSwitchboard::allocateId(&first);
  for (int i = 0; i < 498; ++i) {
    ASSERT_NE(XWMSwitchboard::allocateId(&first), 0u);
  }
  const uint32_t number = id;
  XWMSwitchboard::postMessage(number, 1, 2);
  XWMSwitchboard::releaseId(id);
  // One message was queued while the number had an owner, this one when it had none. The
  // allocation below must remove both.
  XWMSwitchboard::postMessage(number, 3, 4);  // a late event for the old owner
  EXPECT_EQ(XWMSwitchboard::allocateId(&second), number);
  loop().runUntilIdle();
  EXPECT_TRUE(first.seen.empty());
  EXPECT_TRUE(second.seen.empty());

  XWMSwitchboard::postMessage(number, 5, 6);
  loop().runUntilIdle();
  EXPECT_EQ(second.seen, (Seen{{number, 5, 6}}));
}

// Only messages for the number being handed out are purged: the one for 1026 goes, the one for
// 1027 stays. A handler that registers therefore gets what was queued earlier.
TEST_F(XWMSwitchboardTest, AllocationPurgesMessagesQueuedBeforeIt) {
  Recorder h;
  XWMSwitchboard::postMessage(1026, 1, 1);
  XWMSwitchboard::postMessage(1027, 2, 2);
  EXPECT_EQ(XWMSwitchboard::allocateId(&h), 1026u);
  EXPECT_EQ(XWMSwitchboard::registerId(&h, 1027), 1027u);  // registering keeps the queue
  loop().runUntilIdle();
  EXPECT_EQ(h.seen, (Seen{{1027, 2, 2}}));
}

TEST_F(XWMSwitchboardTest, RoutingCoversTheRangeAndRegisterIdReplaces) {
  Recorder a;
  Recorder b;
  XWMSwitchboard::registerId(&a, kLastRoutedId);
  XWMSwitchboard::registerId(&b, kLastRoutedId);
  // Registering past the routed range does not make messages arrive, so a, already replaced by b,
  // sees nothing.
  XWMSwitchboard::registerId(&a, kLastRoutedId + 1);
  XWMSwitchboard::postMessage(kLastRoutedId, 1, -1);
  XWMSwitchboard::postMessage(kLastRoutedId + 1, 2, 0);  // outside the routed range
  XWMSwitchboard::postMessage(1100, 3, 0);               // no handler: dropped
  loop().runUntilIdle();
  EXPECT_TRUE(a.seen.empty());
  EXPECT_EQ(b.seen, (Seen{{kLastRoutedId, 1, -1}}));

  uint32_t zero = 0;
  XWMSwitchboard::releaseId(zero);
  EXPECT_EQ(zero, 0u);
}

TEST_F(XWMSwitchboardTest, ExceptionsFromMessagesAndTimersAreReportedAndDropped) {
  Recorder thrower;
  int thrown = 0;
  thrower.action = [&](uint32_t) {
    if (++thrown == 3) {
      throw 42;  // not an exception class: still reported
    }
    throw std::runtime_error("handler failed");
  };
  Recorder after;
  uint32_t bad = XWMSwitchboard::allocateId(&thrower);
  uint32_t good = XWMSwitchboard::allocateId(&after);
  XWMSwitchboard::postMessage(bad, 0, 0);
  XWMSwitchboard::postMessage(good, 0, 0);
  XWMSwitchboard::setTimer(bad, 10);
  loop().advanceClock(10);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(loop().runUntilIdle());
  // In this round bad ticks a third time and throws the int. For good, 10 ms cover two periods of
  // 5 but give one tick, which with its message makes two entries.
  XWMSwitchboard::setTimer(good, 5);
  loop().advanceClock(10);
  EXPECT_NO_THROW(loop().runUntilIdle());
  const std::string id = std::to_string(bad);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error in the handler of message " + id + ": handler failed\n" +
                "error in the handler of message " + id + ": handler failed\n" +
                "unknown error in the handler of message " + id + "\n");
  EXPECT_EQ(thrower.seen.size(), 3u);  // the message and two ticks
  EXPECT_EQ(after.seen, (Seen{{good, 0, 0}, {good, 0, 0}}));
}

TEST_F(XWMSwitchboardTest, TimersCoalesceWaitBehindPostsAndStop) {
  std::vector<char> order;
  Recorder ticker;
  ticker.action = [&](uint32_t) { order.push_back('T'); };
  uint32_t id = XWMSwitchboard::allocateId(&ticker);
  Recorder busy;
  uint32_t busyId = XWMSwitchboard::allocateId(&busy);
  busy.action = [&](uint32_t) {
    order.push_back('P');
    // The handler posts again after the first and second 'P' but not after the third. The due tick
    // waits until no posted message is left, hence P, P, P, T.
    if (order.size() < 3) {
      XWMSwitchboard::postMessage(busyId, 0, 0);
    }
  };
  XWMSwitchboard::setTimer(id, 30);
  loop().advanceClock(300);  // ten periods pass, one tick is delivered
  XWMSwitchboard::postMessage(busyId, 0, 0);
  loop().runUntilIdle();
  EXPECT_EQ(order, (std::vector<char>{'P', 'P', 'P', 'T'}));
  EXPECT_EQ(ticker.seen, (Seen{{id, 0, 0}}));

  // The tick is due but not yet delivered, and killTimer has to drop it as well.
  loop().advanceClock(30);
  EXPECT_TRUE(XWMSwitchboard::killTimer(id));
  loop().advanceClock(300);
  loop().runUntilIdle();
  EXPECT_EQ(ticker.seen.size(), 1u);
}

TEST_F(XWMSwitchboardTest, ReleaseKillsTheTimerSoTheNextOwnerGetsNoTicks) {
  Recorder first;
  Recorder second;
  uint32_t id = XWMSwitchboard::allocateId(&first);
  // Copied because releaseId clears id; the second handler must register under exactly this
  // number.
  uint32_t kept = id;
  XWMSwitchboard::setTimer(id, 30);
  XWMSwitchboard::releaseId(id);
  XWMSwitchboard::registerId(&second, kept);
  loop().advanceClock(100);
  loop().runUntilIdle();
  EXPECT_TRUE(first.seen.empty());
  EXPECT_TRUE(second.seen.empty());
}

TEST_F(XWMSwitchboardTest, AHandlerDeletingAnotherDropsTheOthersMessages) {
  struct Owned : Recorder {
    // Gives up the number before the Recorder part is destroyed, so a message still queued finds
    // no handler instead of a deleted one.
    ~Owned() override { XWMSwitchboard::releaseId(id); }

    uint32_t id = 0;
  };

  auto victim = std::make_unique<Owned>();
  victim->id = XWMSwitchboard::allocateId(victim.get());
  Recorder killer;
  uint32_t killerId = XWMSwitchboard::allocateId(&killer);
  killer.action = [&](uint32_t) { victim.reset(); };
  XWMSwitchboard::postMessage(killerId, 0, 0);
  XWMSwitchboard::postMessage(victim->id, 0, 0);
  loop().runUntilIdle();  // under ASan a delivery to the deleted victim would be caught
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(killer.seen.size(), 1u);
}

TEST_F(XWMSwitchboardTest, DestroyingTheSwitchboardForgetsEverything) {
  Recorder h;
  uint32_t id = XWMSwitchboard::allocateId(&h);
  XWMSwitchboard::postMessage(id, 0, 0);
  // From here the calls fail quietly with 0 or false, and the message already queued is not
  // delivered although h still exists.
  board_.reset();
  EXPECT_EQ(XWMSwitchboard::getWindow(), 0u);
  EXPECT_FALSE(XWMSwitchboard::postMessage(id, 0, 0));
  EXPECT_EQ(XWMSwitchboard::allocateId(&h), 0u);
  loop().runUntilIdle();
  EXPECT_TRUE(h.seen.empty());
}

// Notes its own destruction, and may hand another object to deleteSoon as it goes.
struct Doomed {
  Doomed(std::vector<int>& log, int id) : log_(log), id_(id) {}

  ~Doomed() {
    log_.push_back(id_);
    // Often next is empty, which deleteSoon accepts. When it is set, it is handed over in the
    // middle of a deletion and has to wait its turn.
    XWMSwitchboard::deleteSoon(std::move(next));
  }

  Doomed(const Doomed&) = delete;
  Doomed& operator=(const Doomed&) = delete;

  // Held by reference, so the vector must outlive the objects that still wait to be freed.
  std::vector<int>& log_;
  int id_;
  std::unique_ptr<Doomed> next;
};

TEST_F(XWMSwitchboardTest, DeleteSoonFreesAfterTheCurrentMessageInOrder) {
  std::vector<int> freed;
  Recorder h;
  uint32_t id = XWMSwitchboard::allocateId(&h);
  // Handed over inside a message: still there when the handler returns, gone after it.
  h.action = [&](uint32_t) {
    auto first = std::make_unique<Doomed>(freed, 1);
    first->next = std::make_unique<Doomed>(freed, 3);
    XWMSwitchboard::deleteSoon(std::move(first));
    XWMSwitchboard::deleteSoon(std::make_unique<Doomed>(freed, 2));
    XWMSwitchboard::deleteSoon(std::unique_ptr<Doomed>());  // nothing to free
    EXPECT_TRUE(freed.empty());
  };
  ASSERT_TRUE(XWMSwitchboard::postMessage(id, 0, 0));
  ASSERT_TRUE(XWMSwitchboard::postMessage(id, 1, 0));  // queued before the deletion
  loop().runUntilIdle();
  // Both messages ran before anything was freed; what a destructor hands over goes later.
  EXPECT_EQ(h.seen.size(), 2U);
  // Each message hands over a 1 that holds a 3, then a 2, so 1, 2, 1, 2 are waiting when freeing
  // starts. The 3s are handed over as the 1s die and so come last.
  EXPECT_EQ(freed, (std::vector<int>{1, 2, 1, 2, 3, 3}));
  EXPECT_EQ(XWMSwitchboard::pendingDeletions(), 0U);
  XWMSwitchboard::releaseId(id);
}

TEST_F(XWMSwitchboardTest, DeleteSoonWithoutALoopTurnIsFreedByTheSwitchboard) {
  std::vector<int> freed;
  XWMSwitchboard::deleteSoon(std::make_unique<Doomed>(freed, 1));
  EXPECT_EQ(XWMSwitchboard::pendingDeletions(), 1U);
  board_.reset();
  EXPECT_EQ(freed, (std::vector<int>{1})) << "the switchboard frees what still waits";

  // With no switchboard there is no later message: freed at once.
  XWMSwitchboard::deleteSoon(std::make_unique<Doomed>(freed, 2));
  EXPECT_EQ(freed, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace corvia
