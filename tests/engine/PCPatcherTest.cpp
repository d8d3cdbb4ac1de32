// The patcher: when it is due by its interval, and a patch delivery from a loopback origin
// into the patch cache below TEMPLATE/PATCH, whose pages then stand for the program's own.
#include "engine/PCPatcher.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/UCacheMgr.h"
#include "foundation/XInStream.h"
#include "foundation/XPath.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/FakeSiteOwner.h"
#include "tests/support/HttpOrigin.h"

namespace corvia {
namespace {

using test::HttpOrigin;

class PCPatcherTest : public test::DeliveryFixture {
 protected:
  // The order matters: the directory is made first, then the patch cache is opened on it, and the
  // router is in place before the patcher can ask for anything.
  PCPatcherTest() {
    std::filesystem::create_directories(root() + "/TEMPLATE/PATCH");
    XPath templates;
    templates.set(root() + "/TEMPLATE/", true);
    manager_.openPatchCache(templates, specUrl_);
    origin_.setRouter([this](const HttpOrigin::Request& r) {
      if (r.target == "/patch/spec.htm") {
        ++specFetches_;
        return HttpOrigin::Script::reply(
            200, "OK",
            "<cachesite name=Patch href=" + origin_.url("/patch/home.htm") +
                "><cacheitem href=" + origin_.url("/patch/home.htm") + "></cachesite>",
            {{"Content-Type", "text/html"}});
      }
      if (r.target == "/patch/home.htm") {
        return HttpOrigin::Script::reply(200, "OK", "<html>new home</html>",
                                         {{"Content-Type", "text/html"}});
      }
      return HttpOrigin::Script::reply(404, "Not Found", "gone");
    });
    patcher_.init(&owner_, specUrl_);
    patcher_.setOnComplete([this] { ++completions_; });
  }

  // Stops a delivery that still runs, as its completion callback and the router use members of
  // this fixture.
  ~PCPatcherTest() override { patcher_.site().stopDelivery(); }

  // Runs the loop until the patch delivery that runs now has ended.
  void finish() {
    EXPECT_TRUE(test::pump([this] { return !patcher_.site().isBusy(); }));
    test::settle();
  }

  // Members are initialised in the order declared: the specification URL needs the running origin,
  // and the owner needs that URL, so these lines must not be reordered.
  HttpOrigin origin_;
  RWCString specUrl_ = origin_.url("/patch/spec.htm").c_str();
  test::FakeSiteOwner owner_{manager_, specUrl_, root() + "/USER"};
  PCPatcher patcher_;
  int specFetches_ = 0;
  int completions_ = 0;
};

TEST_F(PCPatcherTest, APatchDeliveryFillsThePatchCacheAndIsDueAgainAfterItsInterval) {
  patcher_.check();  // nothing cached yet: it runs
  ASSERT_TRUE(patcher_.site().isBusy());
  patcher_.run();  // a second start while it runs does nothing
  patcher_.check();
  finish();
  // Exactly one completion and one fetch of the specification show that the extra run() and
  // check() above started nothing.
  EXPECT_EQ(completions_, 1);
  EXPECT_EQ(specFetches_, 1);
  EXPECT_EQ(patcher_.site().error(), "");
  XURL home;
  home.set("http://corvia.local/home.htm", XURL::kSetText);
  // The page was fetched from "/patch/home.htm" on the origin but is asked for under the program's
  // own address, which shows that the patch stands in for it.
  std::unique_ptr<XInStream> page = manager_.openDocument(home, false);
  ASSERT_NE(page, nullptr);
  std::string text;
  char buffer[64];
  for (int32_t n = 0; (n = page->read(buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(text, "<html>new home</html>");
  bool stored = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root() + "/TEMPLATE/PATCH")) {
    stored = stored || e.path().extension() == ".MUD";
  }
  EXPECT_TRUE(stored) << "the fetched page lives below TEMPLATE/PATCH";

  struct Case {
    const char* name;
    int32_t interval;  // patchcheckfreq
    int64_t later;     // seconds after the last patch delivery
    bool runs;
  };

  // Each pair sits on both sides of a limit by one second. An interval of 0 falls back to a week,
  // 7 * 86400 = 604800 seconds.
  const Case cases[] = {
      {"within an hour", 3600, 3599, false},
      {"an hour on", 3600, 3600, true},
      {"no interval: within a week", 0, 604799, false},
      {"no interval: a week on", 0, 604800, true},
  };
  const int64_t delivered = now_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted from the same base each time, so the cases do not add up.
    now_ = delivered + c.later;
    patcher_.setInterval(c.interval);
    patcher_.check();
    EXPECT_EQ(patcher_.site().isBusy(), c.runs);
    // Leaves the patcher idle for the next case. A stopped delivery must not count as the last
    // one: if the second case moved the base by 3600, the final case would be only 601200 seconds
    // on and not due.
    patcher_.site().stopDelivery();
  }
}

TEST_F(PCPatcherTest, WithoutAPatchSiteNothingRuns) {
  PCPatcher none;
  // An empty specification URL means there is no patch site, so neither check() nor run() may
  // start a delivery.
  none.init(&owner_, "");
  none.check();
  none.run();
  EXPECT_FALSE(none.site().isBusy());
  EXPECT_EQ(specFetches_, 0);
}

}  // namespace
}  // namespace corvia
