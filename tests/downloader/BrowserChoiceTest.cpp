/*
 * Drives BrowserChoice with a fake launcher, a fake link and a virtual clock. A choice starts
 * Delivery with the browser's arguments, then polls the link's modal title until a chooser has
 * appeared and closed again, and then starts the connecting command if the proxy is in use. The
 * tests script the titles, let polls pass and compare the launched command lines and the number of
 * raises.
 */
#include "downloader/BrowserChoice.h"

#include <deque>
#include <string>
#include <vector>

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include "downloader/Res.h"
#include "tests/support/FakeDeliveryLauncher.h"
#include "tests/support/FakeDeliveryLink.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/window/WindowSnapshot.h"

namespace corvia {
namespace {

constexpr const char* kChooser = "Choose Your Internet Explorer";

class BrowserChoiceTest : public test::LoopTest {
 protected:
  // Lets `ms` pass on the virtual clock, one poll at a time.
  void pass(uint64_t ms) {
    // Running the loop after each step lets one poll finish before the clock moves on. A time that
    // is no multiple of kPollMs is rounded up to the next poll.
    for (uint64_t t = 0; t < ms; t += BrowserChoice::kPollMs) {
      loop().advanceClock(BrowserChoice::kPollMs);
      loop().runUntilIdle();
    }
  }

  test::FakeDeliveryLauncher launcher_;
  test::FakeDeliveryLink link_;
  // The callback reads this member through the fixture, so a test can change the answer after
  // choice_ has been built.
  bool throughProxy_ = true;
  // Declared last because it is built from the launcher and the link, which must exist before it
  // and outlive it.
  BrowserChoice choice_{launcher_, link_, [this] { return throughProxy_; }};
};

TEST_F(BrowserChoiceTest, ConnectsTheBrowserOnlyAfterTheChooserCameAndWentAndOnlyThroughTheProxy) {
  struct Case {
    const char* name;
    BrowserChoice::Browser browser;
    bool throughProxy;
    std::vector<std::string> started;
  };

  const Case cases[] = {
      {"explorer through the proxy",
       BrowserChoice::Browser::kExplorer,
       true,
       {" -bn -bs MSEXPLOR", " -bc"}},
      {"navigator through the proxy",
       BrowserChoice::Browser::kNavigator,
       true,
       {" -bs NETNAVIG", " -bc"}},
      {"not through the proxy", BrowserChoice::Browser::kExplorer, false, {" -bn -bs MSEXPLOR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same fakes and the same choice_ serve all cases, so the records are reset here. Each
    // case must also end with nothing awaited, or the next choice would merely raise the chooser.
    launcher_.started.clear();
    link_.raised = 0;
    throughProxy_ = c.throughProxy;
    // Asked at the choice and at each poll: not yet, not yet, open, open, closed.
    link_.modalTitles = {"", "", "", kChooser, kChooser, ""};
    choice_.choose(c.browser);
    ASSERT_EQ(launcher_.started.size(), 1u);
    // The choice took the first empty title and these two polls take the other two, so the next
    // poll is the first to see the chooser.
    pass(2 * BrowserChoice::kPollMs);
    EXPECT_TRUE(choice_.waiting());
    EXPECT_EQ(link_.raised, 0);
    pass(BrowserChoice::kPollMs);
    EXPECT_EQ(link_.raised, 1);  // brought to the front as it appears
    pass(BrowserChoice::kPollMs);
    EXPECT_EQ(launcher_.started.size(), 1u);
    // This poll finds the title empty again after a chooser was seen, which ends the wait and,
    // through the proxy, starts " -bc".
    pass(BrowserChoice::kPollMs);
    EXPECT_FALSE(choice_.waiting());
    EXPECT_EQ(launcher_.started, c.started);
  }
}

TEST_F(BrowserChoiceTest, AChooserThatNeverComesIsGivenUpWithoutConnecting) {
  choice_.choose(BrowserChoice::Browser::kExplorer);
  // One poll short of the bound it still waits, and the next poll gives up.
  pass(BrowserChoice::kAppearBoundMs - BrowserChoice::kPollMs);
  EXPECT_TRUE(choice_.waiting());
  pass(BrowserChoice::kPollMs);
  EXPECT_FALSE(choice_.waiting());
  link_.modalTitles = {kChooser, ""};  // too late: nothing follows it
  pass(10 * BrowserChoice::kPollMs);
  EXPECT_EQ(launcher_.started, std::vector<std::string>{" -bn -bs MSEXPLOR"});
}

TEST_F(BrowserChoiceTest, AChoiceWhileAChooserIsAwaitedOrOpenOnlyRaisesIt) {
  choice_.choose(BrowserChoice::Browser::kExplorer);
  choice_.choose(BrowserChoice::Browser::kNavigator);
  EXPECT_EQ(launcher_.started, std::vector<std::string>{" -bn -bs MSEXPLOR"});
  EXPECT_EQ(link_.raised, 1);

  // Delivery's own chooser, opened without us (from its menu): raised, nothing started.
  BrowserChoice other(launcher_, link_, [] { return true; });
  // This object has started nothing itself, so it can learn of the open chooser from the link's
  // title alone. The title also differs from the one used above.
  link_.modalTitles = {"Choose Browser"};
  other.choose(BrowserChoice::Browser::kNavigator);
  EXPECT_FALSE(other.waiting());
  // The count goes on from the raise made by choice_, so 2 means one more.
  EXPECT_EQ(link_.raised, 2);
  EXPECT_EQ(launcher_.started.size(), 1u);
}

TEST_F(BrowserChoiceTest, TheMenuHoldsBothBrowsersInOrder) {
  // Qt needs its application object before a QMenu can be built, so this comes before Res.
  test::sharedQtUi();
  Res res(choice_);
  EXPECT_EQ(res.menu().title().toStdString(), "Select Browsers");
  const QList<QAction*> items = res.menu().actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text().toStdString(), "Internet Explorer...");
  EXPECT_EQ(items[1]->text().toStdString(), "Netscape Navigator...");
  items[1]->trigger();
  // Triggering the item goes through Res to choice_ and ends in the launcher, which proves that
  // the second entry is wired to Navigator.
  EXPECT_EQ(launcher_.started, std::vector<std::string>{" -bs NETNAVIG"});
}

}  // namespace
}  // namespace corvia
