/*
 * Checks how ChannelDeliveryLink picks the window class it looks for and how it talks to a running
 * Delivery. The first test needs nothing but configuration files in a temporary directory. The
 * second starts a fake Delivery program as a real process, changes its title and modal from
 * outside, and reads back the requests it logged.
 */
#include "downloader/ChannelDeliveryLink.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/ProcessDeliveryLauncher.h"
#include "tests/support/FakeDeliveryInstall.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

TEST(ChannelDeliveryLinkTest, WindowClassComesFromDeliverysProductConfiguration) {
  struct Case {
    const char* name;
    const char* oemConfig;  // nullptr: no file
    bool proxyEntry;
    const char* windowClass;
  };

  // Quotes are dropped and the first productclass pair wins. An empty value counts like a missing
  // file, and the name used then depends on whether the proxy entry exists.
  const Case cases[] = {
      {"named", "[CorviaDownloader]\r\nproductclass=CorviaDownloaderCls\r\n", false,
       "CorviaDownloaderCls"},
      {"quoted, first pair counts", "productclass=\"My Cls\"\nproductclass=Other\n", false,
       "My Cls"},
      {"empty", "productclass=\"\"\r\n", false, "VelkoCls"},
      {"empty with a proxy entry", "productclass=\"\"\r\n", true, "VelkoProxyCls"},
      {"no file", nullptr, false, "VelkoCls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    DownloaderPaths paths{dir.path()};
    std::filesystem::create_directories(paths.templateDir());
    if (c.oemConfig != nullptr) {
      test::writeFileBytes(paths.oemConfig(), c.oemConfig);
    }
    if (c.proxyEntry) {
      // An empty file is enough, as its presence is what counts.
      test::writeFileBytes(paths.deliveryDir() + "/proxy", "");
    }
    EXPECT_EQ(ChannelDeliveryLink::deliveryWindowClass(paths), c.windowClass);
  }
}

class ChannelDeliveryLinkRunTest : public test::LoopTest {
 protected:
  // A separate process does not follow a virtual clock, so this fixture runs on real time.
  ChannelDeliveryLinkRunTest() : test::LoopTest(/*virtualClock=*/false) {}

  test::FakeDeliveryInstall install_{CORVIA_FAKE_DELIVERY_PATH};
  // install_ must come first, because the class name is read from the configuration it lays out.
  ChannelDeliveryLink link_{ChannelDeliveryLink::deliveryWindowClass(install_.paths)};
};

TEST_F(ChannelDeliveryLinkRunTest, AsksTheRunningDeliveryAndNothingWithoutOne) {
  EXPECT_EQ(link_.windowClass(), test::FakeDeliveryInstall::kWindowClass);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(link_.title());
  EXPECT_EQ(link_.modalTitle(), "");
  link_.hideWindow();
  link_.raiseModal();
  // Without a Delivery the four calls together must return within half a second, so none of them
  // may sit waiting for an answer.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));

  ProcessDeliveryLauncher launcher(install_.paths.deliveryProgram(), link_);
  launcher.start(" -bn");
  ASSERT_TRUE(test::pumpFor([&launcher] { return launcher.idle(); }, std::chrono::seconds(30)));
  EXPECT_EQ(link_.title(), "Velko Agent");
  install_.setTitle("Velko Agent - 3 to go");
  // The title is asked for anew on each call, so a change in the running program is seen at once.
  EXPECT_EQ(link_.title(), "Velko Agent - 3 to go");
  EXPECT_EQ(link_.modalTitle(), "");
  install_.setModal("Choose Your Internet Explorer");
  EXPECT_EQ(link_.modalTitle(), "Choose Your Internet Explorer");
  link_.hideWindow();
  link_.showWindow();
  link_.raiseModal();
  // Three lines, in call order: the hide and raise made before the launch left no trace, and
  // reading titles is not logged.
  EXPECT_EQ(install_.lines("requests.log"),
            (std::vector<std::string>{"show 0", "show 5", "raise"}));

  launcher.start(" -x");
  EXPECT_TRUE(launcher.drain(std::chrono::seconds(30)));
  // Waits for the engine to be gone before the fixture takes install_ down.
  ASSERT_TRUE(test::pumpFor([this] { return install_.noEngineRuns(); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace corvia
