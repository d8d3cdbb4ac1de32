/*
 * Checks that queued option texts reach the delivery program one by one and in order, without the
 * caller waiting. The first tests pin the splitting into words; the others run a fake delivery
 * program as real processes and read the logs it leaves. The link tells the launcher whether an
 * engine answers, which lets the queue move on while that engine keeps running.
 */
#include "downloader/ProcessDeliveryLauncher.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/ChannelDeliveryLink.h"
#include "tests/support/FakeDeliveryInstall.h"
#include "tests/support/FakeDeliveryLink.h"
#include "tests/support/LoopFixture.h"

namespace corvia {
namespace {

TEST(ProcessDeliveryLauncherTest, OptionsSplitAtBlanksOnly) {
  struct Case {
    const char* options;
    std::vector<std::string> words;
  };

  const Case cases[] = {
      {" -bn -h proxycache=pc_setprefs&pc_online=online",
       {"-bn", "-h", "proxycache=pc_setprefs&pc_online=online"}},
      {"  -bn   -bs MSEXPLOR ", {"-bn", "-bs", "MSEXPLOR"}},
      {" -h a\"b\\c\t;$(x)", {"-h", "a\"b\\c\t;$(x)"}},  // no shell, no quoting rules
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(ProcessDeliveryLauncher::splitOptions(c.options), c.words);
  }
}

class ProcessDeliveryLauncherRunTest : public test::LoopTest {
 protected:
  // Real processes take real time, so the loop must not run on a virtual clock.
  ProcessDeliveryLauncherRunTest() : test::LoopTest(/*virtualClock=*/false) {}

  test::FakeDeliveryInstall install_{CORVIA_FAKE_DELIVERY_PATH};
  ChannelDeliveryLink link_{test::FakeDeliveryInstall::kWindowClass};
};

TEST_F(ProcessDeliveryLauncherRunTest, StartsReachOneEngineInOrderAndTheLastEndsIt) {
  ProcessDeliveryLauncher launcher(install_.paths.deliveryProgram(), link_);
  const std::vector<std::string> options = {
      " -bn",     " -bn -h proxycache=pc_setPrefs&pc_onlinetype=Local",
      " -bn -bu", " -bn -h proxycache=pc_setprefs&pc_timestamping=top",
      " -bn -bu", " -bn -x",
  };
  for (const std::string& o : options) {
    launcher.start(o);
  }
  EXPECT_FALSE(launcher.idle());  // nothing waited for the program
  ASSERT_TRUE(test::pumpFor([&launcher] { return launcher.idle(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(test::pumpFor([this] { return install_.noEngineRuns(); }, std::chrono::seconds(20)));

  std::vector<std::string> expected;
  // Each option text has one leading blank and single blanks between words, so dropping the first
  // character gives the words as the program logs them.
  for (const std::string& o : options) {
    expected.push_back(o.substr(1));
  }
  EXPECT_EQ(install_.lines("commands.log"), expected);
  // Two lines for six starts: the later ones reached the engine the first had left running, until
  // -x ended it.
  EXPECT_EQ(install_.lines("engines.log").size(), 2u);  // one start, one end
  EXPECT_FALSE(link_.title());
}

TEST_F(ProcessDeliveryLauncherRunTest, AnEngineThatStaysIsNotWaitedForAndDrainEndsTheQueue) {
  ProcessDeliveryLauncher launcher(install_.paths.deliveryProgram(), link_);
  launcher.start(" -bn");
  // The engine keeps running: the launcher goes on once it answers.
  ASSERT_TRUE(test::pumpFor([&launcher] { return launcher.idle(); }, std::chrono::seconds(30)));
  install_.setTitle("Velko Agent - 2 to go");
  EXPECT_EQ(link_.title(), "Velko Agent - 2 to go");

  launcher.start(" -bn -bu");
  launcher.start(" -bn -x");
  // At the end of the program the loop no longer runs: drain waits by itself.
  EXPECT_TRUE(launcher.drain(std::chrono::seconds(30)));
  ASSERT_TRUE(test::pumpFor([this] { return install_.noEngineRuns(); }, std::chrono::seconds(20)));
  EXPECT_EQ(install_.lines("commands.log"), (std::vector<std::string>{"-bn", "-bn -bu", "-bn -x"}));
}

TEST_F(ProcessDeliveryLauncherRunTest, AProgramThatCannotStartDoesNotHoldTheQueue) {
  test::FakeDeliveryLink link;
  ProcessDeliveryLauncher launcher(install_.root() + "/missing/delivery", link);
  launcher.start(" -bn");
  launcher.start(" -bn -x");
  // No loop has run since the two starts, so a failed start must be dropped at once for the queue
  // to be empty here.
  EXPECT_TRUE(launcher.idle());
}

}  // namespace
}  // namespace corvia
