#include "downloader/FrontEndChannel.h"

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FileBytes.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

class FrontEndChannelTest : public test::LoopTest {
 protected:
  FrontEndChannelTest() : test::LoopTest(/*virtualClock=*/false) {}

  void SetUp() override { setenv("CORVIA_RUNTIME_DIR", dir_.path().c_str(), 1); }

  void TearDown() override { unsetenv("CORVIA_RUNTIME_DIR"); }

  // Sends `text` from another thread, as a second process would, while this one pumps.
  static bool sendWhilePumping(const std::string& text) {
    auto sent =
        std::async(std::launch::async, [text] { return FrontEndChannel::sendCommand(text); });
    EXPECT_TRUE(test::pump(
        [&sent] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return sent.get();
  }

  test::TempDir dir_;
};

TEST_F(FrontEndChannelTest, NoRunningFrontEndTakesNothing) {
  EXPECT_FALSE(FrontEndChannel::sendCommand("SHOW"));
}

TEST_F(FrontEndChannelTest, OneHoldsTheEndpointAndGetsCommandsInOrderOnceItListens) {
  std::unique_ptr<FrontEndChannel> channel;
  std::string error;
  ASSERT_EQ(FrontEndChannel::open(channel, &error), FrontEndChannel::OpenResult::kOwned) << error;
  std::unique_ptr<FrontEndChannel> second;
  EXPECT_EQ(FrontEndChannel::open(second, &error), FrontEndChannel::OpenResult::kTaken);

  // Commands that arrive before the controller is ready wait for it; the answer comes once
  // a command is queued.
  EXPECT_TRUE(sendWhilePumping("SHOW"));
  EXPECT_TRUE(sendWhilePumping("-a pc_specify -e 200 -pcat \"News & Reference\""));
  channel->enqueue("START,1");
  EXPECT_EQ(channel->pending(), 3u);

  std::vector<std::string> received;
  channel->setReceiver([&received](std::string text) { received.push_back(std::move(text)); });
  EXPECT_TRUE(received.empty());  // handed on from the loop, not inside setReceiver
  test::settle();
  EXPECT_EQ(received, (std::vector<std::string>{
                          "SHOW", "-a pc_specify -e 200 -pcat \"News & Reference\"", "START,1"}));

  EXPECT_TRUE(sendWhilePumping("EXIT"));
  test::settle();
  EXPECT_EQ(received.back(), "EXIT");

  // Once the holder is gone, the next front end takes the endpoint.
  channel.reset();
  EXPECT_FALSE(FrontEndChannel::sendCommand("SHOW"));
  EXPECT_EQ(FrontEndChannel::open(second, &error), FrontEndChannel::OpenResult::kOwned);
}

// A front end that was killed leaves its socket file behind; the next start takes over.
TEST_F(FrontEndChannelTest, ASocketLeftByAKilledFrontEndDoesNotStopTheNext) {
  test::writeFileBytes(dir_.path() + "/delivery-status.sock", "stale");
  std::unique_ptr<FrontEndChannel> channel;
  std::string error;
  ASSERT_EQ(FrontEndChannel::open(channel, &error), FrontEndChannel::OpenResult::kOwned) << error;
  std::vector<std::string> received;
  channel->setReceiver([&received](std::string text) { received.push_back(std::move(text)); });
  EXPECT_TRUE(sendWhilePumping("SHOW"));
  test::settle();
  EXPECT_EQ(received, std::vector<std::string>{"SHOW"});
}

TEST_F(FrontEndChannelTest, CommandsNeverRunInsideOneAnother) {
  std::unique_ptr<FrontEndChannel> channel;
  std::string error;
  ASSERT_EQ(FrontEndChannel::open(channel, &error), FrontEndChannel::OpenResult::kOwned) << error;
  std::vector<std::string> events;
  int depth = 0;
  channel->setReceiver([&](std::string text) {
    ++depth;
    events.push_back(text + (depth > 1 ? " nested" : ""));
    if (text == "first") {
      // A wait of the kind a box or a delivery's follow makes: the loop keeps running.
      EXPECT_TRUE(sendWhilePumping("second"));
      test::settle();
    }
    --depth;
  });
  channel->enqueue("first");
  test::settle();
  EXPECT_EQ(events, (std::vector<std::string>{"first", "second"}));
}

TEST_F(FrontEndChannelTest, OtherRequestsAndOversizedCommandsAreRefused) {
  std::unique_ptr<FrontEndChannel> channel;
  std::string error;
  ASSERT_EQ(FrontEndChannel::open(channel, &error), FrontEndChannel::OpenResult::kOwned) << error;
  std::vector<std::string> received;
  channel->setReceiver([&received](std::string text) { received.push_back(std::move(text)); });

  auto other = std::async(std::launch::async, [] {
    platform::ChannelFrame answer;
    return platform::channelSend(FrontEndChannel::kEndpointName, {'T', ""}, &answer,
                                 std::chrono::seconds(5));
  });
  ASSERT_TRUE(test::pump(
      [&other] { return other.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(other.get(), platform::ChannelSendResult::kClosed);
  EXPECT_FALSE(FrontEndChannel::sendCommand(std::string(FrontEndChannel::kMaxCommand + 1, 'x')));
  test::settle();
  EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace corvia
