// The delivery queue of the application object: at most two deliveries at once, the waiting
// ones in order, cancels, starts that fail, the line brought up and released around the
// deliveries, and the external logger's argument vector as a started program sees it.
#include "shell/PCDeliveryQueue.h"

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/USite.h"
#include "foundation/XMemoryStream.h"
#include "proxy/PCCommand.h"
#include "shell/PCApplication.h"
#include "shell/PCOemConfig.h"
#include "tests/support/FakeDialUp.h"
#include "tests/support/FakeSiteRunner.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpOrigin.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/PerUserPlaces.h"
#include "tests/support/ProxyFixture.h"
#include "tests/support/SwitchboardFixture.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;

// A dial-up object that answers from its fields and logs every call.
class FakeDialer : public XAppProcess {
 public:
  // The log belongs to the test and is held by reference, so it must outlive the dialer. It also
  // lets one log carry on when the dialer is replaced.
  explicit FakeDialer(std::vector<std::string>& log) : log_(log) {}

  bool init() override { return true; }

  // Each attempt uses up one entry of dialFailures, so a list of one text makes the first dial
  // fail and the second succeed. A failed attempt leaves the connected flag alone and puts its
  // text in errorText_, from where it reaches the site's error.
  bool dial() override {
    log_.push_back("dial " + userName_.str() + ":" + password_.str());
    if (!dialFailures.empty()) {
      errorText_ = dialFailures.front().c_str();
      dialFailures.erase(dialFailures.begin());
      return false;
    }
    errorText_.clear();
    connected = true;
    dialedByUs_ = true;
    return true;
  }

  bool hangUp() override {
    log_.push_back("hangUp");
    connected = false;
    return true;
  }

  bool isConnected() override { return connected; }

  // Attaching succeeds only if the line is already up elsewhere. Such a line counts as not dialed
  // by us, which is why it must not be hung up later. An existing connection is kept even when the
  // call returns false.
  bool attach(const RWCString& entry) override {
    log_.push_back("attach " + entry.str());
    dialedByUs_ = false;
    connected = connected || lineUpElsewhere;
    return lineUpElsewhere;
  }

  bool closeReestablishDialog() override { return false; }

  // These fields are public so that a test can drop the line or plan failures between two steps.
  bool connected = false;
  bool lineUpElsewhere = false;
  std::vector<std::string> dialFailures;

 private:
  std::vector<std::string>& log_;
};

// Holds an application with a scripted dialer and a scripted site runner, so that a delivery
// starts and ends exactly when the test says. runner_.starts records the order of starts, and
// dialLog_ the use of the line.
class PCDeliveryQueueTest : public test::LoopTest {
 protected:
  PCDeliveryQueueTest() {
    // Five sites are enough for two running, two waiting and one that was not queued.
    for (int i = 0; i < 5; ++i) {
      auto site = std::make_unique<USite>();
      site->init(("http://sites.test/pkg" + std::to_string(i) + ".htm").c_str(), "General");
      sites_.push_back(std::move(site));
    }
    auto dialer = std::make_unique<FakeDialer>(dialLog_);
    // The plain pointer is taken before ownership moves to the application. It stays valid until
    // another dialer is set, so a test that replaces the dialer must renew it.
    dialer_ = dialer.get();
    app_.setDialer(std::move(dialer));
    app_.setSiteRunner(&runner_);
    app_.setConfig(&config_);
    // Online type 0 means dial-up, 1 a local network. The next three values show up in the log as
    // "attach Office" and "dial jo:pw".
    app_.preferences().onlineType() = 0;
    app_.preferences().connection() = "Office";
    app_.preferences().connName() = "jo";
    app_.preferences().cacheGlue() = "pw";
    app_.setSessionState(BrowserSessionState::kIdle);
  }

  USite* site(int i) { return sites_[static_cast<size_t>(i)].get(); }

  // The list holds running and waiting sites together, in queue order; what has actually started
  // is seen in runner_.starts.
  std::vector<const USite*> queued() {
    return {app_.activeDeliveries().begin(), app_.activeDeliveries().end()};
  }

  std::vector<const USite*> sites(std::initializer_list<int> which) {
    std::vector<const USite*> out;
    for (int i : which) {
      out.push_back(site(i));
    }
    return out;
  }

  // Members are destroyed in reverse order. The application comes last because it holds pointers
  // to the configuration and the runner, and its dialer refers to dialLog_; all of them must still
  // exist while it goes away.
  test::TempDir dir_;
  std::vector<std::unique_ptr<USite>> sites_;
  std::vector<std::string> dialLog_;
  FakeDialer* dialer_ = nullptr;
  test::FakeSiteRunner runner_;
  PCOemConfig config_;
  PCApplication app_;
};

TEST_F(PCDeliveryQueueTest, TwoRunAndTheOthersStartInOrderAsDeliveriesEnd) {
  for (int i : {0, 1, 2, 3}) {
    app_.queueDelivery(site(i));
  }
  // Sites 0 and 1 take the two slots, while 2 and 3 stay in the list without a start.
  EXPECT_EQ(runner_.starts, sites({0, 1}));
  EXPECT_EQ(queued(), sites({0, 1, 2, 3}));

  // Queuing again while it runs or waits changes nothing.
  app_.queueDelivery(site(0));
  app_.queueDelivery(site(3));
  EXPECT_EQ(queued(), sites({0, 1, 2, 3}));
  EXPECT_EQ(runner_.starts, sites({0, 1}));

  // The end of site 1 removes it and starts the next waiting site within the same call: the queue
  // goes from 0, 1, 2, 3 to 0, 2, 3, and site 2 is the third start. The queue does not depend on
  // which of the two running sites ends first.
  ASSERT_TRUE(runner_.complete(site(1)));
  EXPECT_EQ(runner_.starts, sites({0, 1, 2}));
  EXPECT_EQ(queued(), sites({0, 2, 3}));
  ASSERT_TRUE(runner_.complete(site(0)));
  EXPECT_EQ(runner_.starts, sites({0, 1, 2, 3}));
  ASSERT_TRUE(runner_.complete(site(2)));
  ASSERT_TRUE(runner_.complete(site(3)));
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(app_.runningDeliveries().isEmpty());

  // A site that ended may be queued again.
  app_.queueDelivery(site(1));
  // Only the last start is compared, since site 1 now appears twice in the record.
  EXPECT_EQ(runner_.starts.back(), site(1));
}

TEST_F(PCDeliveryQueueTest, AStrayCompletionStartsNothing) {
  for (int i : {0, 1, 2}) {
    app_.queueDelivery(site(i));
  }
  // Site 4 was not queued, so its completion must not free a slot. If it were counted, site 2
  // would start as a third delivery beside 0 and 1.
  PCApplication::onDeliveryComplete(site(4), &app_);
  EXPECT_EQ(runner_.starts, sites({0, 1})) << "two still run";
  EXPECT_EQ(queued(), sites({0, 1, 2}));
}

TEST_F(PCDeliveryQueueTest, DeliveriesThatEndInsideTheirStartLetTheNextOnesRun) {
  // Sites 0 and 1 report their end while their start call is still on the stack, so the queue is
  // changed from inside its own start step. Both slots must be free again afterwards: 2 and 3 then
  // run, and four starts are recorded in order.
  runner_.endAtOnce = {site(0), site(1)};
  for (int i : {0, 1, 2, 3}) {
    app_.queueDelivery(site(i));
  }
  EXPECT_EQ(runner_.starts, sites({0, 1, 2, 3}));
  EXPECT_EQ(queued(), sites({2, 3}));
  EXPECT_EQ(app_.runningDeliveries().entries(), 2u);
}

TEST_F(PCDeliveryQueueTest, ABusySiteWaitsWithoutTakingASlot) {
  // Site 0 cannot start while it is busy, so it is passed over but keeps its place at the front.
  // Sites 1 and 2 fill the slots and 3 waits.
  runner_.busy = {site(0)};
  for (int i : {0, 1, 2, 3}) {
    app_.queueDelivery(site(i));
  }
  EXPECT_EQ(runner_.starts, sites({1, 2}));
  runner_.busy.clear();
  // The free slot is offered from the front of the queue again, so site 0 gets it before 3, which
  // has waited less long.
  ASSERT_TRUE(runner_.complete(site(2)));
  EXPECT_EQ(runner_.starts, sites({1, 2, 0})) << "first in the queue, first to start";
}

TEST_F(PCDeliveryQueueTest, CancelAbortsARunningDeliveryAndDropsAWaitingOne) {
  // The path is meant to name no existing program: the queue has to behave as expected below even
  // with such a logger configured.
  config_.loggerCommandLine() = "/nonexistent/logger";
  for (int i : {0, 1, 2, 3}) {
    app_.queueDelivery(site(i));
  }
  // Site 2 is still waiting, so there is nothing to abort and it leaves the queue at once.
  app_.cancelDelivery(site(2));
  EXPECT_EQ(queued(), sites({0, 1, 3}));
  EXPECT_TRUE(runner_.aborts.empty());

  // A running delivery is only asked to stop. It keeps its entry and its slot until the runner
  // reports the end, so site 3 does not start yet.
  app_.cancelDelivery(site(0));
  EXPECT_EQ(runner_.aborts, sites({0}));
  EXPECT_EQ(queued(), sites({0, 1, 3})) << "it stays until its end is told";

  // Cancelling a site that is not in the queue has no effect.
  app_.cancelDelivery(site(4));
  EXPECT_EQ(runner_.aborts, sites({0}));

  // The error is set before the end is reported, as it would stand after an abort. The freed slot
  // then goes to site 3, because site 2 was dropped while waiting.
  site(0)->setError("User canceled");
  ASSERT_TRUE(runner_.complete(site(0)));
  EXPECT_EQ(queued(), sites({1, 3}));
  EXPECT_EQ(runner_.starts, sites({0, 1, 3})) << "the cancelled waiting one never starts";
}

TEST_F(PCDeliveryQueueTest, AForgottenSiteLeavesTheQueueAndTheSelectionAndFreesItsSlot) {
  for (int i : {0, 1, 2, 3}) {
    app_.queueDelivery(site(i));
  }
  // One selected site is in the queue and one is not, so the test shows that forgetting removes
  // just the site it is given.
  app_.packageList().append(site(0));
  app_.packageList().append(site(4));
  // Forgetting site 0 frees a running slot, and site 2 starts at once, leaving 1, 2, 3. Forgetting
  // 3 then removes a waiting entry, which leaves 1, 2 and causes no further start.
  app_.forgetSite(site(0));
  app_.forgetSite(site(3));
  EXPECT_EQ(queued(), sites({1, 2}));
  EXPECT_EQ(runner_.starts, sites({0, 1, 2}));
  EXPECT_EQ(std::vector<const USite*>(app_.packageList().begin(), app_.packageList().end()),
            sites({4}));
  EXPECT_TRUE(runner_.aborts.empty()) << "stopping it is the caller's";
}

TEST_F(PCDeliveryQueueTest, AStartThatCannotDialLeavesTheQueueAndTheNextOneStarts) {
  // With one planned failure the first delivery cannot get a line. It is removed before the runner
  // is asked to start it, so the record of starts stays empty and the reason is left in the site's
  // error.
  dialer_->dialFailures = {"The line is busy."};
  app_.queueDelivery(site(0));
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(runner_.starts.empty());
  EXPECT_EQ(site(0)->error(), "Unable to connect to Dial-Up. The line is busy.");

  // The line drops while two run; the first waiting one cannot dial, the next one can.
  for (int i : {1, 2, 3, 4}) {
    app_.queueDelivery(site(i));
  }
  // Sites 1 and 2 run, 3 and 4 wait. When 1 ends, site 3 needs a new dial and uses up the failure;
  // the queue must go on in the same step, where the dial for 4 succeeds. Stopping at the failure
  // would leave a slot empty with a site still waiting.
  dialer_->connected = false;
  dialer_->dialFailures = {"No dial tone."};
  ASSERT_TRUE(runner_.complete(site(1)));
  EXPECT_EQ(site(3)->error(), "Unable to connect to Dial-Up. No dial tone.");
  EXPECT_EQ(runner_.starts, sites({1, 2, 4}));
  EXPECT_EQ(queued(), sites({2, 4}));
}

TEST_F(PCDeliveryQueueTest, AStartThatFailsLeavesTheQueueWithItsError) {
  // The runner records the attempt although it fails, which is why site 0 appears among the starts
  // but not in the queue.
  runner_.failing = {site(0)};
  // Set in advance as the text a failing start leaves behind; the queue must not replace it with
  // an error of its own.
  site(0)->setError("Can't open the cache.");
  app_.queueDelivery(site(0));
  app_.queueDelivery(site(1));
  EXPECT_EQ(queued(), sites({1}));
  EXPECT_EQ(runner_.starts, sites({0, 1}));
  EXPECT_EQ(site(0)->error(), "Can't open the cache.");
}

TEST_F(PCDeliveryQueueTest, TheLineIsDialedOnceAndHungUpOnlyWhenDialedAndUnneeded) {
  struct Case {
    const char* name;
    int32_t onlineType;
    bool lineUpElsewhere;
    bool browserToo;                        // the browser needs the line while the deliveries run
    std::vector<std::string> calls;         // until the last delivery ended
    std::vector<std::string> afterBrowser;  // once the browser released it too
  };

  // With a dialed line, the attach fails, one dial serves both deliveries, and the line is hung up
  // when the second one ends. With an adopted line, the attach succeeds and there is neither a
  // dial nor a hang-up. In the last row the browser still holds the line when the deliveries end,
  // so the hang-up moves to its release.
  const Case cases[] = {
      {"local network: no dial-up at all", 1, false, false, {}, {}},
      {"dialed and hung up after the last delivery",
       0,
       false,
       false,
       {"attach Office", "dial jo:pw", "hangUp"},
       {}},
      {"an adopted line stays up", 0, true, false, {"attach Office"}, {}},
      {"the browser keeps the line up",
       0,
       false,
       true,
       {"attach Office", "dial jo:pw"},
       {"hangUp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialLog_.clear();
    // A new dialer for each case starts unconnected and not dialed by us, so no line state is
    // carried over from the previous row.
    auto dialer = std::make_unique<FakeDialer>(dialLog_);
    dialer_ = dialer.get();
    app_.setDialer(std::move(dialer));
    dialer_->lineUpElsewhere = c.lineUpElsewhere;
    app_.preferences().onlineType() = c.onlineType;
    app_.queueDelivery(site(0));
    app_.queueDelivery(site(1));
    if (c.browserToo) {
      // The line is already up for the deliveries, so this adds a second user of it and no second
      // dial.
      app_.connectForBrowser();
    }
    ASSERT_TRUE(runner_.complete(site(0)));
    ASSERT_TRUE(runner_.complete(site(1)));
    EXPECT_EQ(dialLog_, c.calls);
    dialLog_.clear();
    // Called in every case, also where the browser did not connect: a release without a matching
    // connect must leave the line alone.
    app_.releaseForBrowser();
    EXPECT_EQ(dialLog_, c.afterBrowser);
    EXPECT_FALSE(app_.deliveriesNeedLine());
    EXPECT_FALSE(app_.browserNeedsLine());
  }
}

TEST(PCLoggerArgumentsTest, EveryValueIsOneArgument) {
  USite news;
  news.init("http://corvia.local/USER/qspec1.htm", "News & Reference");
  USite odd;
  // The address and category contain blanks, quotes and a two-byte UTF-8 character, the text most
  // likely to break an argument list that is joined and split again.
  odd.init("http://x.test/a b/\"q\"/\xC3\xA9.htm", "Say \"hi\" -a x");

  struct Case {
    const char* name;
    const char* commandLine;
    std::vector<const USite*> packages;
    std::vector<std::string> argv;
  };

  // Quotes in the command line group words, so the program path with a blank is one argument. An
  // empty command gives an empty vector and not a vector with an empty program name. Addresses are
  // percent-encoded ("/" becomes %2F, a blank %20), while a category is passed unchanged as a
  // single element. Two packages repeat the -p and -pcat pair in the order given.
  const Case cases[] = {
      {"no command, no logger", "", {&news}, {}},
      {"the category with blanks is one argument",
       "\"/opt/corvia front/corviarun\" -q",
       {&news},
       {"/opt/corvia front/corviarun", "-q", "-a", "pc_delivery_complete", "-e", "200", "-p",
        "http%3A%2F%2Fcorvia.local%2FUSER%2Fqspec1.htm", "-pcat", "News & Reference"}},
      {"quotes in a category add no argument",
       "/bin/logger",
       {&news, &odd},
       {"/bin/logger", "-a", "pc_delivery_complete", "-e", "200", "-p",
        "http%3A%2F%2Fcorvia.local%2FUSER%2Fqspec1.htm", "-pcat", "News & Reference", "-p",
        "http%3A%2F%2Fx.test%2Fa%20b%2F%22q%22%2F%C3%A9.htm", "-pcat", "Say \"hi\" -a x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loggerArguments(c.commandLine, "pc_delivery_complete", "200", c.packages), c.argv);
  }
}

// The children of this process that ended and were not reaped (`zombies`), or that run.
int children(bool zombies) {
  int count = 0;
  DIR* dir = opendir("/proc");
  while (const dirent* e = readdir(dir)) {
    // Process directories in /proc have numeric names; everything else there is passed over.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') {
      continue;
    }
    // A process may end between the directory listing and this open. The text is then empty, no
    // parenthesis is found, and the entry is skipped.
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, which may itself contain blanks or
    // parentheses. Searching from the end finds the real close: in "12 (a) b) S 7" the fields
    // after it are state S and parent 7.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    // The comparison serves both uses: with zombies true it counts state Z, with false every other
    // state.
    if (parent == getpid() && (state == 'Z') == zombies) {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

// Waits (at most 20 s) until `done` holds; the children are real processes.
template <typename F>
bool waitFor(F done) {
  // 2000 rounds of 10 ms make the 20 seconds. The loop only sleeps and runs no events, so it suits
  // conditions that other processes fulfil. The condition is evaluated once more on return and
  // must bear being called repeatedly.
  for (int i = 0; i < 2000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(PCDeliveryQueueTest, TheLoggerGetsItsArgumentsAndLeavesNoZombie) {
  // The logger records its arguments, one per line, in a file named by its first one.
  const std::string logger = dir_.path() + "/the logger";
  {
    // The inner block closes the stream before the script is run; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream script(logger);
    // The first argument names the output file and is shifted away, so just the arguments added by
    // the application are recorded. Writing to a ".tmp" file and renaming it means that the record
    // appears complete, and the wait for its existence cannot catch it half written.
    script << "#!/bin/sh\nout=\"$1\"; shift\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
              "mv \"$out.tmp\" \"$out\"\n";
  }
  fs::permissions(logger, fs::perms::owner_all);
  const std::string record = dir_.path() + "/argv";
  // Program and record path are quoted separately, giving two arguments before those that the
  // application appends.
  config_.loggerCommandLine() = ("\"" + logger + "\" \"" + record + "\"").c_str();
  site(0)->init("http://x.test/a b/\"q\"/\xC3\xA9.htm", "News & Reference");
  // A site that ends with an error is reported with the code 400 in the expected arguments.
  site(0)->setError("Unable to retrieve the site specification.");
  // Site 3 is selected but not delivered. It must be missing from the logger's arguments and still
  // be the selection afterwards.
  app_.packageList().append(site(3));

  app_.queueDelivery(site(0));
  ASSERT_TRUE(runner_.complete(site(0)));
  ASSERT_TRUE(waitFor([&] { return fs::exists(record); }));
  std::ifstream in(record);
  std::vector<std::string> argv;
  // None of the expected arguments contains a line break, so one line is one argument.
  for (std::string line; std::getline(in, line);) {
    argv.push_back(line);
  }
  EXPECT_EQ(argv, (std::vector<std::string>{"-a", "pc_delivery_complete", "-e", "400", "-p",
                                            "http%3A%2F%2Fx.test%2Fa%20b%2F%22q%22%2F%C3%A9.htm",
                                            "-pcat", "News & Reference"}));
  EXPECT_EQ(std::vector<const USite*>(app_.packageList().begin(), app_.packageList().end()),
            sites({3}))
      << "the selection is put back";

  // A hundred deliveries: the loggers that ended are reaped, at the latest by the next tick.
  config_.loggerCommandLine() = "/bin/true";
  // Each delivery ends before the next is queued, so the same site can be used a hundred times and
  // up to a hundred loggers are started.
  for (int i = 0; i < 100; ++i) {
    app_.queueDelivery(site(1));
    ASSERT_TRUE(runner_.complete(site(1)));
  }
  // The tick can only collect children that have ended. Waiting until none runs makes the count of
  // zero after one tick certain; a logger still running at the tick could become a zombie after
  // it.
  ASSERT_TRUE(waitFor([] { return children(false) == 0; }));
  app_.tick();
  EXPECT_EQ(children(true), 0);
}

// The application brought up in a temporary program directory, with the per-user places and
// the phone book pointed into it, and a loopback update site for the patcher.
class PCDeliveryStartUpTest : public test::SwitchboardTest {
 protected:
  // The current directory belongs to the whole process, so it is saved here and restored by the
  // destructor to keep one test from affecting the next.
  PCDeliveryStartUpTest() {
    saved_ = fs::current_path();
    program_ = dir_.path() + "/program";
    fs::create_directories(program_ + "/TEMPLATE");
    // The port must be in the configuration before a test calls startup, which is given a pointer
    // to it.
    config_.proxyPort() = test::freeLoopbackPort();
    // The specification lists one template of this same origin. Any other address, including the
    // foreign page of the banner test, is answered with "patched home". The origin's address is
    // asked for when a request arrives, after the member has been built.
    origin_.setRouter([this](const test::HttpOrigin::Request& r) {
      if (r.target == "/patch/spec.htm") {
        return test::HttpOrigin::Script::reply(
            200, "OK",
            "<cachesite name=Patch href=" + origin_.url("/patch/template/home.htm") +
                "><cacheitem href=" + origin_.url("/patch/template/home.htm") + "></cachesite>",
            {{"Content-Type", "text/html"}});
      }
      return test::HttpOrigin::Script::reply(200, "OK", "patched home",
                                             {{"Content-Type", "text/html"}});
    });
  }

  ~PCDeliveryStartUpTest() override { fs::current_path(saved_); }

  std::string render(PCApplication& app, const char* name) {
    XMemoryStream out;
    EXPECT_TRUE(app.renderPage(name, out));
    std::string text(static_cast<size_t>(out.size()), '\0');
    // The stream has been written to its end, so it is rewound before the text is read back.
    out.seek(0);
    (void)out.readRaw(text.data(), out.size());
    return text;
  }

  // The directory comes first because the per-user places and the phone book are built from its
  // path; they are also destroyed before it.
  test::TempDir dir_;
  test::PerUserPlaces places_{dir_.path()};
  test::FakeDialUp dialUp_{dir_.path() + "/dialup"};
  fs::path saved_;
  std::string program_;
  test::HttpOrigin origin_;
  PCOemConfig config_;
};

TEST_F(PCDeliveryStartUpTest, StartUpListsTheEntriesAndAdoptsALineThatStaysUp) {
  dialUp_.addEntry("Home");
  dialUp_.addEntry("Office");
  // The line is put up outside the application, so start-up has to adopt it and may not treat it
  // as its own.
  dialUp_.setLineUp("Office", true);
  {
    PCApplication app;
    app.startup(program_, &config_, false);
    EXPECT_EQ(app.preferences().onlineType(), 0) << "entries exist: dial-up by default";
    ASSERT_EQ(app.connections().entries(), 2);
    EXPECT_EQ(app.connections()[0], "Home");
    EXPECT_EQ(app.connections()[1], "Office");
    ASSERT_NE(app.deliveryDialer(), nullptr);
    EXPECT_TRUE(app.deliveryDialer()->isConnected()) << "the line that was up is adopted";
    // A connect and release pair would hang up a line the application had dialed. Here the line
    // must survive both this pair and the shutdown, which the empty call list confirms.
    EXPECT_TRUE(app.connectForDeliveries());
    app.releaseForDeliveries();
    app.shutdown();
  }
  EXPECT_TRUE(dialUp_.lineUp("Office"));
  EXPECT_TRUE(dialUp_.takeCalls().empty()) << "neither dialed nor hung up";

  // With no entries the machine is on a local network and deliveries have no dialer.
  std::filesystem::remove(dialUp_.phoneBook());
  unsetenv("CORVIA_REGISTRY_DIR");
  // The second application gets its own registry directory, so that no setting left by the first
  // can decide its online type.
  setenv("CORVIA_REGISTRY_DIR", (dir_.path() + "/REGISTRY2").c_str(), 1);
  PCApplication local;
  local.startup(program_, &config_, false);
  EXPECT_EQ(local.preferences().onlineType(), 1);
  EXPECT_EQ(local.deliveryDialer(), nullptr);
}

TEST_F(PCDeliveryStartUpTest, APatchDeliveryHasThePagesBuiltFromTheNewTemplates) {
  { std::ofstream(program_ + "/TEMPLATE/home.htm") << "local home"; }
  config_.patchSpecUrl() = origin_.url("/patch/spec.htm").c_str();
  PCApplication app;
  app.startup(program_, &config_, false);
  // This first rendering makes the application read the old template. Without it, the check after
  // the patch would pass even if a kept template were never dropped.
  EXPECT_EQ(render(app, "home.htm"), "local home");

  app.patcher().run();
  // The patch runs through the event loop, so the test turns the loop until the site is idle and
  // then lets the remaining work finish before it looks at the page.
  ASSERT_TRUE(test::pump([&] { return !app.patcher().site().isBusy(); }));
  test::settle();
  EXPECT_EQ(app.patcher().site().error(), "");
  EXPECT_EQ(render(app, "home.htm"), "patched home") << "the kept template was forgotten";
  app.shutdown();
}

// A banner goes into another site's page, whose scripts can read it: it is rendered without
// the run's command token, so its command links and forms stay as written (and are refused
// without the token, as a foreign page's are). The same template as a page of the pseudo host
// carries the token.
TEST_F(PCDeliveryStartUpTest, ABannerInAnotherSitesPageCarriesNoCommandToken) {
  // The square brackets make an empty token visible: the expansion shows as "[]" instead of
  // vanishing without a trace.
  std::ofstream(program_ + "/TEMPLATE/surftool.htm")
      << "<a href=\"/?proxycache=pc_deliverall\">all</a><form action=\"/\"></form>"
         "[{?commandtoken}]";
  PCApplication app;
  app.startup(program_, &config_, false);
  app.preferences().online() = true;
  app.preferences().timestamping() = 1;
  const std::string token = app.commandToken().text().str();
  ASSERT_FALSE(token.empty());
  // Rendered as the application's own page, the link gains the token as a further parameter,
  // written with "&amp;" because it stands in an HTML attribute.
  const std::string page = render(app, "surftool.htm");
  EXPECT_NE(page.find("pc_deliverall&amp;" + std::string(PCCommand::kTokenName) + "=" + token),
            std::string::npos)
      << page;

  test::RawBrowser browser(static_cast<uint16_t>(config_.proxyPort()));
  // The full address in the request line is the form a browser sends to a proxy.
  browser.send("GET " + origin_.url("/foreign.htm") + " HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(test::pump([&] { return browser.poll(); }));
  const std::string& answer = browser.received();
  // The banner must follow directly after the headers and stand before the origin's own body,
  // "patched home". Link and form are unchanged, and the token's place is empty.
  EXPECT_NE(answer.find("\r\n\r\n<a href=\"/?proxycache=pc_deliverall\">all</a>"
                        "<form action=\"/\"></form>[]patched home"),
            std::string::npos)
      << answer;
  // Both the value and the parameter name are searched for in the whole answer, headers included.
  EXPECT_EQ(answer.find(token), std::string::npos) << answer;
  EXPECT_EQ(answer.find(PCCommand::kTokenName), std::string::npos) << answer;
  app.shutdown();
}

}  // namespace
}  // namespace corvia
