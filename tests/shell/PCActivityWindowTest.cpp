// The activity display and title of a real main window (offscreen) over a started
// application: during a delivery from nginx on loopback, and with a proxy port that another
// program holds. Set CORVIA_SNAPSHOT_DIR to keep the pictures.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engine/USession.h"
#include "engine/USite.h"
#include "shell/PCActivityDisplay.h"
#include "shell/PCApplication.h"
#include "shell/PCMainWindow.h"
#include "shell/PCOemConfig.h"
#include "tests/support/FakeProcessSource.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FixedMeasurer.h"
#include "tests/support/FreePort.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/window/RecordingUi.h"
#include "tests/support/window/WindowSnapshot.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;

// Paints through the application, as delivery's own client does.
class PaintingClient : public PCMainWindowClient {
 public:
  // The reference must stay valid as long as the window may call this client, so the fixture
  // detaches the client before it destroys the application.
  explicit PaintingClient(PCApplication& app) : app_(app) {}

  void paintMonitor(platform::Window& window) override { app_.paintMonitor(window); }

  void tick() override {}

  int sessionState() const override { return app_.sessionState(); }

  void onCommand(uint32_t) override {}

  void storePlacement(int32_t, int32_t, int32_t) override {}

  void endSession() override {}

 private:
  PCApplication& app_;
};

// Each test gets a fresh window and application, but the start itself waits for startUp(), so that
// a test can still change config_ first, as the proxy test does with the port.
class PCActivityWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::create_directories(program_ + "/TEMPLATE");
    config_.registryPath() = "registry://HKEY_CURRENT_USER/SOFTWARE/Test/Delivery/";
    config_.proxyAddress() = "127.0.0.1";
    // A free port keeps the proxy of a run from colliding with another program. The second test
    // replaces it with a held one before startUp().
    config_.proxyPort() = test::freeLoopbackPort();
    ui_ = std::make_unique<test::RecordingUi>(test::sharedQtUi());
    main_ = std::make_unique<PCMainWindow>(*ui_, "VelkoCls", "Velko", program_);
    app_ = std::make_unique<PCApplication>();
    client_ = std::make_unique<PaintingClient>(*app_);
    // The application knows the window from here on, but the window gets its client only in
    // startUp(), after startup() has run.
    app_->setMainWindow(main_.get());
  }

  void TearDown() override {
    // The client is detached first because it paints through the application. The application then
    // goes while the window it was given still exists, and the window goes before the UI it was
    // built on. The working directory is put back last, since start-up moves into the program
    // directory.
    main_->setClient(nullptr);
    app_.reset();
    main_.reset();
    ui_.reset();
    fs::current_path(saved_);
  }

  // Start-up as delivery runs it: the application, then the window shown expanded.
  void startUp() {
    app_->startup(program_, &config_, false);
    main_->setClient(client_.get());
    main_->sizePlaceAndShow(-1, -1, platform::kSwShowNormal);
    // The click is aimed at the left bottom corner of rectangle r0. The message carries its
    // position in one value, y in the high 16 bits and x in the low ones: left 5 and bottom 20
    // give 20 * 65536 + 5 = 1310725.
    const PCMonitorLayout& l = main_->layout();
    const uint32_t at =
        (static_cast<uint32_t>(l.r0.bottom) << 16) | static_cast<uint32_t>(l.r0.left);
    main_->window().sendMessage(platform::kWmLButtonUp, 0, static_cast<int32_t>(at));
    // A failed ASSERT leaves only this function, so callers wrap startUp() in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_FALSE(main_->collapsed());
  }

  // Declared first, so it is built before the members whose initialisers use its path and is
  // destroyed after them.
  test::TempDir dir_;
  // The settings of the run stay in the temporary directory.
  test::ScopedEnv registry_{"CORVIA_REGISTRY_DIR", dir_.path() + "/config"};
  test::ScopedEnv windows_{"CORVIA_WINDOWS_DIR", dir_.path() + "/windows"};
  test::ScopedEnv secrets_{"CORVIA_SECRET_DIR", dir_.path() + "/secret"};
  fs::path saved_;
  std::string program_ = dir_.path() + "/program";
  PCOemConfig config_;
  std::unique_ptr<XWMSwitchboard> board_ = XWMSwitchboard::create();
  std::unique_ptr<test::RecordingUi> ui_;
  std::unique_ptr<PCMainWindow> main_;
  std::unique_ptr<PCApplication> app_;
  std::unique_ptr<PaintingClient> client_;
};

// The delivery is looked at twice: in the middle, when the title must count the agents still to
// go, and after its end, when the title must be the bare name. A missing nginx skips the test
// unless the run requires it.
TEST_F(PCActivityWindowTest, TitleAndDisplayFollowARealDelivery) {
  if (!test::NginxServer::available()) {
    if (test::NginxServer::required()) {
      FAIL() << "nginx is not installed";
    }
    GTEST_SKIP() << "nginx is not installed";
  }
  const std::string site = dir_.path() + "/site";
  fs::create_directories(site);
  fs::create_directories(dir_.path() + "/nginx");
  test::NginxServer nginx(site, dir_.path() + "/nginx");
  ASSERT_TRUE(nginx.running());
  // A site of twelve sections of 40 KB each: more than five fetch at once, so items wait.
  std::string sections;
  const std::string filler(40 * 1024, 'x');
  for (int i = 0; i < 12; ++i) {
    const std::string name = "s" + std::to_string(i) + ".htm";
    sections += "<cachesection name=S" + std::to_string(i) + " href=" + nginx.url("/" + name) +
                "></cachesection>";
    test::writeFileBytes(site + "/" + name, "<html><body><p>" + filler + "</p></body></html>");
  }
  test::writeFileBytes(site + "/pkg.htm", "<html><body><cachesite name=\"Loopback Site\" href=" +
                                              nginx.url("/index.htm") + ">" + sections +
                                              "</cachesite></body></html>");
  test::writeFileBytes(site + "/index.htm", "<html><body>front " + filler + "</body></html>");

  ASSERT_NO_FATAL_FAILURE(startUp());
  auto subscription = std::make_unique<USite>();
  subscription->init(nginx.url("/pkg.htm"), "News & Reference");
  for (int i = 0; i < 12; ++i) {
    // These names must match the name attributes S0 to S11 written into pkg.htm above.
    subscription->publications().insert(RWCString("S" + std::to_string(i)));
  }
  // Taken before the move, because the unique_ptr is empty afterwards and the checks below still
  // need the site.
  USite* delivered = subscription.get();
  app_->siteDb().insert(std::move(subscription), true);
  app_->queueDelivery(delivered);
  const auto ended = [this, delivered] { return !app_->activeDeliveries().contains(delivered); };
  // Caught while items are stored and others still wait or fetch.
  UCacheMgr& cache = *app_->cacheManager();
  const auto toGo = [&cache] {
    return cache.agentCount(UAgentState::kWaiting) + cache.agentCount(UAgentState::kRunning);
  };
  // The wait stops once two items are stored and agents are still to go. Testing ended() as well
  // keeps a delivery that finishes too fast from costing the full sixty seconds.
  ASSERT_TRUE(test::pumpFor(
      [&] { return ended() || (delivered->session().itemCount() >= 2 && toGo() > 0); },
      std::chrono::seconds(60)));
  ASSERT_FALSE(ended()) << "the delivery ended before it could be seen";

  // toGo() is asked again here. No pump call stands between the wait and these checks, so the
  // number and the title are compared for the same moment.
  EXPECT_EQ(app_->title(), "Velko - " + std::to_string(toGo()) + " to go");
  EXPECT_EQ(main_->window().title(), app_->title());
  const PCActivity during = app_->activity();
  ASSERT_EQ(during.deliveries.size(), 1u);
  EXPECT_EQ(during.deliveries[0].name, "Loopback Site");
  // Two bodies of 40 KB make 80, matching the two items the wait asks for.
  EXPECT_GE(during.deliveries[0].kilobytes, 80);
  const test::FixedMeasurer font;
  // rfind with position 0 matches at the start only, so the text must begin with the name from the
  // package, not with the "News & Reference" given to init().
  EXPECT_EQ(statusText(during, font, 1000).text.rfind("Loopback Site ", 0), 0u);
  test::saveSnapshotIfAsked(main_->window(), "activity-during-delivery");

  ASSERT_TRUE(test::pumpFor(ended, std::chrono::seconds(60)));
  EXPECT_EQ(delivered->error(), "");
  EXPECT_EQ(app_->title(), "Velko") << "nothing to go";
  // Twelve sections and the front page make 13.
  EXPECT_GE(app_->activity().cacheItems, 13u);
  test::saveSnapshotIfAsked(main_->window(), "activity-after-delivery");
  app_->shutdown();
}

// A held port must not stop the start-up: startUp() succeeds, and the reason shows in the activity
// and in what is painted from it.
TEST_F(PCActivityWindowTest, AProxyThatCannotListenSaysWhyOnTheDisplay) {
  const test::HeldLoopbackPort held;  // another program holds the port
  ASSERT_NE(held.port(), 0);
  config_.proxyPort() = held.port();

  ASSERT_NO_FATAL_FAILURE(startUp());
  const std::string why = "The proxy cannot listen on 127.0.0.1:" + std::to_string(held.port()) +
                          ": address already in use.";
  EXPECT_EQ(app_->activity().proxyFailure, why);
  // Painting into a recorder with the real window's layout makes the text checkable; the picture
  // of the window itself is not compared with anything.
  test::RecordingPainter painter;
  paintActivity(painter, main_->layout(), true, app_->activity());
  ASSERT_FALSE(painter.calls.empty());
  EXPECT_NE(painter.calls[0].find(" 17 " + why), std::string::npos) << painter.calls[0];
  test::saveSnapshotIfAsked(main_->window(), "activity-proxy-cannot-listen");
  app_->shutdown();
}

}  // namespace
}  // namespace corvia
