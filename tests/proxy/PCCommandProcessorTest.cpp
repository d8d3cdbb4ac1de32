/*
 * Feeds query strings such as "proxycache=pc_configure&pc_sitemaxk=5" to the command processor and
 * checks its reply, the logger's lines and what changed in the owner. Plain commands go through
 * runNow, which makes a new processor each time, so whatever one command leaves for the next has
 * to live in owner_: the selected packages, the subscriptions, the queue and the command state.
 * Subscribe tests hold on to a processor and a listener, since such a command can end later, while
 * the loop is pumped. Where a change has to reach the disk, a second PCSiteDb reads the same user
 * directory.
 */
#include "proxy/PCCommandProcessor.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UDigSpec.h"
#include "foundation/XFileStream.h"
#include "tests/support/CommandOwnerFixture.h"

namespace corvia {
namespace {

using test::pump;

class PCCommandProcessorTest : public test::CommandOwnerFixture {
 protected:
  // Runs `text` with no listener and gives the reply.
  std::string runNow(const std::string& text) {
    // A fresh processor for each command. run returning false means that the command ended inside
    // the call; the reply is the error text, empty on success.
    PCCommandProcessor processor;
    processor.bind(owner_);
    EXPECT_FALSE(processor.run(text, nullptr, 0)) << text;
    return processor.error().str();
  }

  // Addresses in database order, which the tests compare as a vector and not as a set.
  std::vector<std::string> siteUrls() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < owner_.db_.siteCount(); ++i) {
      out.push_back(owner_.db_.siteAt(i)->packageUrl().str());
    }
    return out;
  }

  // A site description served at `path` of the origin.
  void serveDescription(const std::string& path, const std::string& attributes) {
    // The attributes are pasted into the tag as they are, so a caller writes them as
    // "category=Sports"; an empty text leaves the description without a category.
    serveHtml(path, "<html><cachesite name=Site href=" + url("/index.htm") + " " + attributes +
                        "></cachesite></html>");
  }

  std::string escaped(const std::string& text) {
    // urlEscape works in place, hence the copy. A package address has to be escaped before it
    // becomes a value in a command text.
    RWCString s(text);
    urlEscape(s);
    return s.str();
  }
};

TEST_F(PCCommandProcessorTest, TextsWithoutACommandAreRefusedWithoutALoggerCall) {
  // No parameter at all, none named proxycache, an unknown command, and a known command under
  // "Proxycache": the parameter name is matched with its case.
  for (const char* text : {"", "a=1&b=2", "proxycache=pc_nothing", "Proxycache=pc_deliver"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(runNow(text), "No recognizable commands.");
  }
  // These two are recognised and succeed, yet they tell the logger nothing either; the last check
  // covers the refused texts and these together.
  EXPECT_EQ(runNow("proxycache=intercept&pc_online=offline"), "");
  EXPECT_EQ(runNow("proxycache=pc_getinfo"), "");
  EXPECT_TRUE(owner_.logged.empty());
}

TEST_F(PCCommandProcessorTest, PackagesAreSelectedOnceAndKeptForTheNextCommand) {
  const std::string a = "http://a.com/p.htm";
  const std::string b = "http://b.com/p.htm";
  addSite(a);
  addSite(b);
  // The same package twice and one that is not in the database: the first is queued once, the
  // unknown one is dropped without an error and is missing from the logger's line.
  EXPECT_EQ(runNow("proxycache=pc_deliver&pc_package=" + escaped(a) + "&pc_package=" + escaped(a) +
                   "&pc_package=http://none.com/"),
            "");
  EXPECT_EQ(owner_.queued, std::vector<std::string>{a});
  EXPECT_EQ(owner_.logged.back(), "pc_deliver 200 " + a);

  // Without pc_package the selection stays; "all" takes the database order.
  EXPECT_EQ(runNow("proxycache=pc_configure&pc_sitemaxk=5"), "");
  // The command named no package, so it reached a from the previous selection; b keeps its 0.
  EXPECT_EQ(owner_.db_.find(a)->maxKB(), 5);
  EXPECT_EQ(owner_.db_.find(b)->maxKB(), 0);
  EXPECT_EQ(runNow("proxycache=pc_abort&pc_package=all"), "");
  EXPECT_EQ(owner_.cancelled, (std::vector<std::string>{a, b}));

  // "alldeliveries" is the queue.
  owner_.queueDelivery(owner_.db_.find(a));
  EXPECT_EQ(runNow("proxycache=pc_abort&pc_package=alldeliveries"), "");
  EXPECT_EQ(owner_.logged.back(), "pc_abort 200 " + a);

  // With nothing selected and no pc_package there is nothing to work on, which gives an error
  // reply and a 400 without an address.
  owner_.packageList().clear();
  EXPECT_EQ(runNow("proxycache=pc_configure"), "No packages specified.");
  EXPECT_EQ(owner_.logged.back(), "pc_configure 400");
}

TEST_F(PCCommandProcessorTest, ConfigureChangesEveryListedSubscriptionAndSavesIt) {
  const std::string a = "http://a.com/p.htm";
  USite* site = addSite(a);
  // Starting values that the command has to change or keep: a section to be cleared, a password to
  // survive the placeholder, and a version to be taken over as the configured one.
  site->publications().insert("Old");
  site->setCredentials("me", "secret");
  site->description().setVersion("7");
  // Numbers are read leniently: "12abc" counts as 12 and "-3" becomes 0. The schedule travels as
  // its own text, escaped like the other values.
  EXPECT_EQ(runNow("proxycache=pc_configure&pc_package=" + escaped(a) +
                   "&pc_sitesection=__clear&pc_sitemaxk=12abc&pc_sitemaxpages=-3"
                   "&pc_sitemaxpagek=40&pc_siteschedule=" +
                   escaped(USchedule(XTime::now(), USchedule::kEveryHour).text().str()) +
                   "&pc_packagetype=Sports"
                   "&pc_sitepassword=********&pc_siteusername=you"),
            "");
  EXPECT_EQ(site->publications().join(), "");
  EXPECT_EQ(site->maxKB(), 12);
  EXPECT_EQ(site->maxPages(), 0);
  EXPECT_EQ(site->maxPageKB(), 40);
  EXPECT_EQ(site->schedule().kind(), USchedule::kEveryHour);
  EXPECT_EQ(site->category(), "Sports");
  EXPECT_EQ(site->userName(), "you");
  EXPECT_EQ(site->password(), "secret");  // the placeholder keeps the stored password
  EXPECT_EQ(site->configVersion(), "7");

  // "__clear" between two sections does not drop the one named before it: A, __clear, B ends as
  // "A,B".
  EXPECT_EQ(runNow("proxycache=pc_configure&pc_sitesection=A&pc_sitesection=__clear"
                   "&pc_sitesection=B&pc_sitepassword=new"),
            "");
  EXPECT_EQ(site->publications().join(), "A,B");
  EXPECT_EQ(site->password(), "new");

  // Saved: a fresh database reads the same.
  PCSiteDb reread;
  reread.openUserDirectory(root() + "/USER");
  ASSERT_NE(reread.find(a), nullptr);
  EXPECT_EQ(reread.find(a)->maxKB(), 12);
  EXPECT_EQ(reread.find(a)->publications().join(), "A,B");
}

TEST_F(PCCommandProcessorTest, UnsubscribeTellsTheLoggerFirstAndRemovesRecordAndCache) {
  // The description has to be there for the delivery of busy to have something to fetch when the
  // command stops it.
  serveDescription("/busy.htm", "");
  const std::string a = "http://a.com/p.htm";
  const std::string b = url("/busy.htm");
  addSite(a);
  USite* busy = addSite(b);
  // With true the cache is made if needed; the later call with false just looks, so nullptr there
  // means that the package's cache is gone.
  ASSERT_NE(manager_.getCache(a, true), nullptr);
  busy->setOwner(&owner_);
  // The callback fails the test if it ever runs, because unsubscribing has to stop a delivery
  // silently.
  ASSERT_TRUE(busy->deliver(false, [](USite*) { ADD_FAILURE() << "a stopped delivery told"; }));
  owner_.queueDelivery(busy);
  EXPECT_EQ(
      runNow("proxycache=pc_unsubscribe&pc_package=" + escaped(a) + "&pc_package=" + escaped(b)),
      "");
  // Both addresses are still in the logger's line although their records have been removed when
  // the command returns.
  EXPECT_EQ(owner_.logged.back(), "pc_unsubscribe 200 " + a + " " + b);
  // The running delivery left the queue and stopped before its subscription went.
  EXPECT_EQ(owner_.forgotten, std::vector<std::string>{b});
  EXPECT_TRUE(owner_.activeDeliveries().isEmpty());
  EXPECT_TRUE(siteUrls().empty());
  EXPECT_EQ(manager_.getCache(a, false), nullptr);
  EXPECT_TRUE(owner_.packageList().isEmpty());
  // Lets work still waiting in the loop run, so that a late callback of the stopped delivery would
  // show up before the test ends.
  test::settle();
  PCSiteDb reread;
  reread.openUserDirectory(root() + "/USER");
  EXPECT_EQ(reread.siteCount(), 0);
}

TEST_F(PCCommandProcessorTest, EmptyAndUnfreshWorkOnTheCaches) {
  const std::string a = "http://a.com/p.htm";
  USite* site = addSite(a);
  // Counts other than zero, so that the page count of 0 after pc_empty proves a reset.
  site->setCounts(3, 400);
  UCache* cache = manager_.getCache(a, true);
  ASSERT_NE(cache, nullptr);
  RWCString key;
  // Storing takes two steps: createDataFile fills in the key, and store then files the entry under
  // it.
  ASSERT_NE(cache->createDataFile(key), nullptr);
  UCacheEntry page;
  page.url = test::makeUrl("http://a.com/new.htm");
  page.fetchTime = XTime::now();
  cache->store(key, page);
  // Gives -1 for a page that is not in the cache, to keep that apart from a page with no hits. It
  // uses the cache pointer, so it must not be called once pc_empty has removed the cache.
  const auto hits = [&] {
    UCacheEntry e;
    return cache->find(page.url, e) ? static_cast<int64_t>(e.hitCount) : -1;
  };
  // Bypassing the cache only selects and tells the logger.
  EXPECT_EQ(runNow("proxycache=pc_bypasscache&pc_package=" + escaped(a)), "");
  EXPECT_EQ(owner_.logged.back(), "pc_bypasscache 200 " + a);
  EXPECT_EQ(hits(), 0);
  // Unfresh marks every page as read.
  EXPECT_EQ(runNow("proxycache=pc_unfresh"), "");
  EXPECT_EQ(owner_.logged.back(), "pc_unfresh 200 " + a);
  EXPECT_EQ(hits(), 1);
  // Not under a delivery that is queued or runs.
  owner_.queueDelivery(site);
  EXPECT_EQ(runNow("proxycache=pc_empty&pc_package=" + escaped(a)), "Package is being delivered.");
  // The refusal has to come before anything is deleted, so the cache is still there.
  EXPECT_NE(manager_.getCache(a, false), nullptr);
  EXPECT_EQ(owner_.logged.back(), "pc_empty 400 " + a);
  owner_.activeDeliveries().clear();
  EXPECT_EQ(runNow("proxycache=pc_empty&pc_package=" + escaped(a)), "");
  EXPECT_EQ(manager_.getCache(a, false), nullptr);
  EXPECT_EQ(site->pageCount(), 0);
  // Emptying takes the cache and resets the count, but the subscription itself stays.
  EXPECT_EQ(siteUrls(), std::vector<std::string>{a});
  EXPECT_EQ(owner_.logged.back(), "pc_empty 200 " + a);
}

TEST_F(PCCommandProcessorTest, SetPrefsChangesOnlyWhatItRecognises) {
  // -1 means that the setter was not called, since the loop puts that value in before each
  // command.
  struct Case {
    const char* text;
    int32_t timestamping;
    bool online;
    int32_t onlineType;
    int released;
  };

  // Values are matched without regard to case, as TOP and LOCAL show. "sideways" is ignored
  // without an error: timestamping stays at -1 and the command still reports 200.
  const Case cases[] = {
      {"pc_timestamping=TOP", 1, false, -1, 0},
      {"pc_timestamping=sideways", -1, false, -1, 0},
      {"pc_timestamping=bottom&pc_online=Online", 2, true, -1, 0},
      {"pc_online=offline&pc_onlinetype=LOCAL", -1, false, 1, 1},
      {"pc_onlinetype=dialup&pc_timestamping=none", 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Reset for each case, or a value set by the one before could pass for a result. Going offline
    // leaves online at this same false, so released is what shows that the command acted.
    owner_.timestamping = -1;
    owner_.online = false;
    owner_.onlineType = -1;
    owner_.released = 0;
    EXPECT_EQ(runNow(std::string("proxycache=pc_setprefs&") + c.text), "");
    EXPECT_EQ(owner_.timestamping, c.timestamping);
    EXPECT_EQ(owner_.online, c.online);
    EXPECT_EQ(owner_.onlineType, c.onlineType);
    EXPECT_EQ(owner_.released, c.released);
    EXPECT_EQ(owner_.logged.back(), "pc_setprefs 200");
  }

  EXPECT_EQ(
      runNow("proxycache=pc_setprefs&pc_proxy=squid.lan:3128&pc_connection=Work"
             "&pc_connectname=me&pc_connectpassword=********&pc_incachetag=%3Cb%3E%3C%2Fb%3E"),
      "");
  EXPECT_EQ(owner_.httpProxy().text().str(), "http://squid.lan:3128");
  EXPECT_EQ(owner_.connection, "Work");
  EXPECT_EQ(owner_.connName, "me");
  EXPECT_EQ(owner_.connPassword, "<unset>");
  EXPECT_EQ(owner_.inMarkup, "<b></b>");
  EXPECT_EQ(owner_.outMarkup, "<unset>");
  // A parameter that is present but empty counts: an empty pc_proxy removes the proxy, whereas
  // leaving it out would change nothing.
  EXPECT_EQ(runNow("proxycache=pc_setprefs&pc_proxy=&pc_connectpassword=pw"), "");
  EXPECT_TRUE(owner_.httpProxy().isEmpty());
  EXPECT_EQ(owner_.connPassword, "pw");
}

TEST_F(PCCommandProcessorTest, SetKeepsThePageAndTheUserVariables) {
  // "%24" is the dollar sign that marks a user variable. "plain" lacks it and "$" alone has no
  // name, so three of the five remain. "a%2Bb" has to arrive as "a+b", with the plus not turned
  // into a space.
  EXPECT_EQ(runNow("proxycache=pc_set&pc_url=http%3A%2F%2Fa.com%2Fx.htm&%24color=blue"
                   "&%24sum=a%2Bb&%24empty=&plain=no&%24=none"),
            "");
  EXPECT_EQ(owner_.currentRequest().url().text(), "http://a.com/x.htm");
  // The address is set in both requests, the current one and the network one.
  EXPECT_EQ(owner_.networkRequest().url().text(), "http://a.com/x.htm");
  auto& vars = owner_.templateVariables();
  ASSERT_NE(vars.find("color"), nullptr);
  EXPECT_EQ(*vars.find("color"), "blue");
  EXPECT_EQ(*vars.find("sum"), "a+b");
  // A variable with an empty value exists, which is different from one that was not set.
  ASSERT_NE(vars.find("empty"), nullptr);
  EXPECT_EQ(*vars.find("empty"), "");
  EXPECT_EQ(vars.entries(), 3u);
  EXPECT_EQ(runNow("proxycache=pc_set&%24color=red"), "");
  EXPECT_EQ(*vars.find("color"), "red");
  EXPECT_EQ(owner_.logged.back(), "pc_set 200");
}

TEST_F(PCCommandProcessorTest, FlagsCommandsSetTheirPreferenceAndTheirLoggerWord) {
  // The logger's word is listed apart from the command, because the two differ for the first-time
  // pair: pc_1sttimeenable is logged as pc_enable1sttime.
  struct Case {
    const char* command;
    const char* word;
    int help;
    int firstTime;
  };

  const Case cases[] = {
      {"pc_helpenable", "pc_helpenable", 1, -1},
      {"pc_helpdisable", "pc_helpdisable", 0, -1},
      {"pc_1sttimeenable", "pc_enable1sttime", -1, 1},
      {"pc_1sttimedisable", "pc_disable1sttime", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Both start at -1, so a command that touched the other preference as well would be noticed.
    owner_.help = -1;
    owner_.firstTime = -1;
    EXPECT_EQ(runNow(std::string("proxycache=") + c.command), "");
    EXPECT_EQ(owner_.help, c.help);
    EXPECT_EQ(owner_.firstTime, c.firstTime);
    EXPECT_EQ(owner_.logged.back(), std::string(c.word) + " 200");
  }
  EXPECT_EQ(runNow("proxycache=pc_patch"), "");
  EXPECT_EQ(owner_.patches, 1);
  EXPECT_EQ(owner_.logged.back(), "pc_patch 200");
}

TEST_F(PCCommandProcessorTest, SpecifyMakesCustomPackagesWithFreeNumbers) {
  const std::string pseudo = "http://corvia.local/USER/";
  // These two take up the name News and the number 2, so the new package has to become "Copy of
  // News" and, as 1 is free, qspec1.htm.
  addSite("News");
  addSite(pseudo + "qspec2.htm");
  EXPECT_EQ(runNow("proxycache=pc_specify&pc_specname=News&pc_specpage=+www.a.com%2Fstart.htm+"
                   "&pc_specdig=2&pc_specboundaryhref=www.a.com%2F&pc_specboundary=domain"
                   "&pc_specinlineext=gif&pc_specinlineext=jpg,png&pc_specdigmime=text%2Fhtml"
                   "&pc_specdigmime=text%2Fplain&pc_specadjuncts=YES&pc_loginurl=www.a.com%2Fin"),
            "");
  USite* made = owner_.db_.find(pseudo + "qspec1.htm");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->category(), "Custom");
  EXPECT_EQ(made->name(), "Copy of News");
  EXPECT_EQ(made->description().href().text(), "http://www.a.com/start.htm");
  ASSERT_EQ(made->description().items().size(), 1u);
  const UDigSpec& dig = *made->description().items().front();
  EXPECT_EQ(dig.href().text(), "http://www.a.com/start.htm");
  EXPECT_EQ(dig.digLevel(), 2);
  // The request said "domain" together with a boundary address; the dig ends up with the deep
  // directory kind, held at that address.
  EXPECT_EQ(dig.boundary(), UDigSpec::kBoundaryDeepDirectory);
  EXPECT_EQ(dig.boundaryHref().text(), "http://www.a.com/");
  // Repeated parameters are treated in two ways: for the extensions the last one wins, so gif is
  // lost and "jpg,png" becomes "*.jpg,*.png", while the MIME types add up.
  EXPECT_EQ(dig.extensionsText(UDigSpec::kInline), "*.jpg,*.png");
  EXPECT_EQ(dig.mimes(UDigSpec::kLinks).join(), "text/html,text/plain");
  EXPECT_TRUE(dig.adjuncts());
  EXPECT_EQ(made->description().loginFormHref().text(), "http://www.a.com/in");
  EXPECT_EQ(owner_.logged.back(), "pc_specify 200 " + pseudo + "qspec1.htm");
  // The document is written into the user directory.
  const std::string file = test::readFile(root() + "/USER/qspec1.htm");
  EXPECT_NE(file.find("http://www.a.com/start.htm"), std::string::npos) << file;

  // The next one skips the taken number 2; a removed 1 is given again.
  EXPECT_EQ(runNow("proxycache=pc_specify&pc_specpage=b.com"), "");
  // Numbers 1 and 2 are in use at this point, so the next free one is 3.
  EXPECT_NE(owner_.db_.find(pseudo + "qspec3.htm"), nullptr);
  EXPECT_EQ(runNow("proxycache=pc_unsubscribe&pc_package=" + escaped(pseudo + "qspec1.htm")), "");
  EXPECT_EQ(runNow("proxycache=pc_specify&pc_specpage=c.com&pc_packagetype=Fun"), "");
  ASSERT_NE(owner_.db_.find(pseudo + "qspec1.htm"), nullptr);
  // An explicit pc_packagetype takes the place of the default category Custom.
  EXPECT_EQ(owner_.db_.find(pseudo + "qspec1.htm")->category(), "Fun");

  // An existing custom package is edited in place.
  EXPECT_EQ(runNow("proxycache=pc_specify&pc_package=" + escaped(pseudo + "qspec3.htm") +
                   "&pc_specname=Renamed&pc_sitemaxk=9"),
            "");
  EXPECT_EQ(owner_.db_.find(pseudo + "qspec3.htm")->name(), "Renamed");
  EXPECT_EQ(owner_.db_.find(pseudo + "qspec3.htm")->maxKB(), 9);
}

TEST_F(PCCommandProcessorTest, SpecifyRefusesWhatItCannotUse) {
  struct Case {
    const char* text;
    const char* reply;
  };

  // A page address with a control character, a new package without a page, and a package to modify
  // that is not in the database. Each has its own reply, and the logger gets 400 with no address.
  const Case cases[] = {
      {"pc_specpage=%01bad", "Invalid Page Specified."},
      {"pc_specname=Nothing", "Don't have enough parameters to specify new package."},
      {"pc_package=http%3A%2F%2Fnone.com%2F&pc_specpage=a.com", "Can't find package to modify."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(runNow(std::string("proxycache=pc_specify&") + c.text), c.reply);
    EXPECT_EQ(owner_.logged.back(), "pc_specify 400");
  }
  EXPECT_TRUE(siteUrls().empty());

  // A package on the program's host whose name leaves the user directory writes no file.
  for (const char* name : {"..%5Coem.cfg", "..%2F..%2Foem.cfg", "a%2Fb.htm"}) {
    SCOPED_TRACE(name);
    const std::string package = "http://corvia.local/USER/" + std::string(name);
    // The names in the list are escaped; the subscription has to be added under the plain address,
    // or pc_package would not find it and the case would end with a refusal instead.
    RWCString decoded(package);
    urlUnescape(decoded);
    addSite(decoded.str());
    EXPECT_EQ(
        runNow("proxycache=pc_specify&pc_package=" + escaped(decoded.str()) + "&pc_specpage=a.com"),
        "");
  }
  EXPECT_FALSE(std::filesystem::exists(root() + "/oem.cfg"));
  // Where the backslash does not separate directories, "..\oem.cfg" is a plain file name inside
  // USER, so that form is looked for as well.
  EXPECT_FALSE(std::filesystem::exists(root() + "/USER/..\\oem.cfg"));
  EXPECT_FALSE(std::filesystem::exists(root() + "/USER/a/b.htm"));
}

TEST_F(PCCommandProcessorTest, SchedulesAreCreatedAtTheirTimeOfDayAndRemoved) {
  struct Case {
    const char* params;
    int32_t kind;
    int hour;
    int minute;
    int second;
  };

  // On the 12-hour clock 12:30 am is 0:30, 12:30 pm stays 12:30 and 1:30 pm is 13:30. Fields finer
  // than the repeat are kept and coarser ones dropped: hourly ignores hour 9, minutely ignores
  // minute 9. The frequency may be written "Daily", but the weekday is matched with its case, so
  // "EveryFriday" ends as kind 0 like the unknown "monthly".
  const Case cases[] = {
      {"pc_freqset=daily&pc_schedulehour=12&pc_schedulemin=30&pc_scheduleampm=am", 4, 0, 30, 0},
      {"pc_freqset=Daily&pc_schedulehour=12&pc_schedulemin=30&pc_scheduleampm=PM", 4, 12, 30, 0},
      {"pc_freqset=weekdaily&pc_schedulehour=1&pc_schedulemin=30&pc_scheduleampm=pm", 5, 13, 30, 0},
      {"pc_freqset=weekly&pc_scheduleday=everyfriday&pc_schedulehour=7", 10, 7, 0, 0},
      {"pc_freqset=weekly&pc_scheduleday=EveryFriday&pc_schedulehour=7", 0, 7, 0, 0},
      {"pc_freqset=hourly&pc_schedulemin=15&pc_schedulehour=9", 3, 0, 15, 0},
      {"pc_freqset=minutely&pc_schedulesec=20&pc_schedulemin=9", 1, 0, 0, 20},
      {"pc_freqset=monthly", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Emptied each time, so that the single entry read below is the one just made.
    owner_.schedules().clear();
    EXPECT_EQ(runNow(std::string("proxycache=pc_schedcreate&") + c.params), "");
    ASSERT_EQ(owner_.schedules().entries(), 1u);
    const USchedule& made = owner_.schedules()[0];
    EXPECT_EQ(made.kind(), c.kind);
    // The anchor is read back in local time, since the hour in the command is meant as local clock
    // time.
    const std::optional<RWCalendar> at = made.anchor().localCalendar();
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->hour, c.hour);
    EXPECT_EQ(at->minute, c.minute);
    EXPECT_EQ(at->second, c.second);
    EXPECT_EQ(owner_.logged.back(), "pc_schedcreate 200");
  }
  // Hour 13 together with pm, hour 24 and minute 60 lie just outside their ranges; such a command
  // adds no schedule.
  for (const char* params : {"pc_freqset=daily&pc_schedulehour=13&pc_scheduleampm=pm",
                             "pc_freqset=daily&pc_schedulehour=24",
                             "pc_freqset=daily&pc_schedulehour=2&pc_schedulemin=60"}) {
    SCOPED_TRACE(params);
    owner_.schedules().clear();
    EXPECT_EQ(runNow(std::string("proxycache=pc_schedcreate&") + params), "Invalid schedule time.");
    EXPECT_TRUE(owner_.schedules().isEmpty());
  }

  // Removing a schedule resets the subscriptions that use it.
  owner_.schedules().clear();
  EXPECT_EQ(runNow("proxycache=pc_schedcreate&pc_freqset=daily&pc_schedulehour=5"), "");
  // A copy, not a reference: the command below empties the list, and the text and the
  // subscription's schedule are taken from this value.
  const USchedule daily = owner_.schedules()[0];
  USite* site = addSite("http://a.com/p.htm");
  site->setSchedule(daily);
  RWCString text = daily.text();
  urlEscape(text);
  // The schedule to remove is named by its text, so that text has to go out and come back
  // unchanged.
  EXPECT_EQ(runNow("proxycache=pc_schedremove&pc_schedtoremove=" + text.str()), "");
  EXPECT_TRUE(owner_.schedules().isEmpty());
  EXPECT_EQ(site->schedule().kind(), USchedule::kNever);
  // The reset has to be saved as well, or the subscription would return to the removed schedule at
  // the next start.
  PCSiteDb reread;
  reread.openUserDirectory(root() + "/USER");
  EXPECT_EQ(reread.find("http://a.com/p.htm")->schedule().kind(), USchedule::kNever);
}

TEST_F(PCCommandProcessorTest, RecordingKeepsItsSubscriptionApartUntilItStops) {
  const std::string pseudo = "http://corvia.local/USER/";
  // Category mode: no subscription.
  EXPECT_EQ(runNow("proxycache=pc_recordstart&pc_packagetype=News"), "");
  EXPECT_TRUE(owner_.commandState().recording);
  EXPECT_EQ(owner_.commandState().recordingCategory, "News");
  EXPECT_EQ(owner_.commandState().recordingSite, nullptr);
  EXPECT_EQ(runNow("proxycache=pc_recordstop"), "");
  EXPECT_FALSE(owner_.commandState().recording);

  // Subscription mode: the recording's address is not given to a page specified meanwhile.
  EXPECT_EQ(runNow("proxycache=pc_recordstart&pc_specname=Mine&pc_packagetype=Fun"), "");
  ASSERT_NE(owner_.commandState().recordingSite, nullptr);
  // The recording has already taken qspec1.htm although it is not in the database yet, so a search
  // for free numbers has to look at the recording too.
  EXPECT_EQ(owner_.commandState().recordingSite->packageUrl(), pseudo + "qspec1.htm");
  // Stands in for a page visited while recording. It is the same page that pc_specify asks for
  // next, which must still become a package of its own.
  owner_.commandState().recordedPages.insert("http://a.com/");
  EXPECT_EQ(runNow("proxycache=pc_specify&pc_packagetype=Fun&pc_specpage=http%3A%2F%2Fa.com%2F"),
            "");
  EXPECT_EQ(siteUrls(), std::vector<std::string>{pseudo + "qspec2.htm"});
  EXPECT_EQ(runNow("proxycache=pc_recordstop"), "");
  // The logger names the package that pc_specify selected, not the recorded one; stopping does not
  // change the selection.
  EXPECT_EQ(owner_.logged.back(), "pc_recordstop 200 " + pseudo + "qspec2.htm");
  // The recorded subscription enters the database at the stop, next to the specified one, and the
  // recording state is cleared for the next start.
  EXPECT_EQ(owner_.db_.siteCount(), 2);
  ASSERT_NE(owner_.db_.find(pseudo + "qspec1.htm"), nullptr);
  EXPECT_EQ(owner_.db_.find(pseudo + "qspec1.htm")->category(), "Fun");
  EXPECT_EQ(owner_.commandState().recordingSite, nullptr);
  EXPECT_TRUE(owner_.commandState().recordedPages.isEmpty());
}

// Subscriptions: the first delivery fetches the site description from the origin.
class PCCommandSubscribeTest : public PCCommandProcessorTest {
 protected:
  // A member of the fixture, so it outlives the processors, which are locals of the tests and hold
  // its address.
  test::ResultRecorder listener_;
};

TEST_F(PCCommandSubscribeTest, NewSubscriptionsAreStoredWhenTheirSpecificationArrives) {
  serveDescription("/one.htm", "category=Sports");
  serveDescription("/two.htm", "");
  const std::string one = url("/one.htm");
  const std::string two = url("/two.htm");
  const std::string known = "http://known.com/p.htm";
  addSite(known);
  auto processor = std::make_unique<PCCommandProcessor>();
  processor->bind(owner_);
  // Two new addresses and one already subscribed. run returns true, since the descriptions of the
  // new ones still have to be fetched.
  ASSERT_TRUE(processor->run("proxycache=pc_subscribe&pc_package=" + escaped(one) +
                                 "&pc_package=" + escaped(two) + "&pc_package=" + escaped(known) +
                                 "&pc_packagetype=",
                             &listener_, PCCommandProcessor::kEventFinished));
  // The command is logged at once and without an address; the outcome of each package follows in a
  // line of its own.
  EXPECT_EQ(owner_.logged.front(), "pc_subscribe 200");
  EXPECT_TRUE(listener_.told.empty());
  ASSERT_TRUE(pump([&] { return !listener_.told.empty(); }));
  test::settle();
  // One event for the whole command, told after both packages have ended, not one for each.
  EXPECT_EQ(listener_.told, (std::vector<std::pair<int, int>>{{5000, 0}}));
  EXPECT_EQ(processor->error(), "");
  ASSERT_NE(owner_.db_.find(one), nullptr);
  ASSERT_NE(owner_.db_.find(two), nullptr);
  // The empty pc_packagetype leaves the category to the site description, then "Personal".
  EXPECT_EQ(owner_.db_.find(one)->category(), "Sports");
  EXPECT_EQ(owner_.db_.find(two)->category(), "Personal");
  // One line for the command and one for each of the two new packages; the known subscription adds
  // none.
  EXPECT_EQ(owner_.logged.size(), 3u);
  EXPECT_TRUE(owner_.commandState().newSites.empty());
  PCSiteDb reread;
  reread.openUserDirectory(root() + "/USER");
  EXPECT_EQ(reread.siteCount(), 3);
}

TEST_F(PCCommandSubscribeTest, AFailedSubscriptionIsReportedAndDropped) {
  const std::string missing = url("/missing.htm");
  auto processor = std::make_unique<PCCommandProcessor>();
  processor->bind(owner_);
  // run returns true here as well, because the page turns out to be missing only when the origin
  // answers.
  ASSERT_TRUE(processor->run("proxycache=pc_subscribe&pc_package=" + escaped(missing), &listener_,
                             PCCommandProcessor::kEventFinished));
  ASSERT_TRUE(pump([&] { return !listener_.told.empty(); }));
  test::settle();
  EXPECT_EQ(owner_.logged.back(), "pc_subscribe_complete 400 " + missing);
  // No trace may remain: neither a record, nor a selected package, nor an entry among the pending
  // ones.
  EXPECT_TRUE(siteUrls().empty());
  EXPECT_TRUE(owner_.packageList().isEmpty());
  EXPECT_TRUE(owner_.commandState().newSites.empty());

  // A URL that is no http URL is not fetched at all.
  EXPECT_EQ(runNow("proxycache=pc_subscribe&pc_package=file%3A%2F%2F%2Fetc%2Fpasswd"),
            "Invalid Page Specified.");
  EXPECT_TRUE(owner_.commandState().newSites.empty());
}

TEST_F(PCCommandSubscribeTest, ASubscriptionOutlivesTheProcessorThatStartedIt) {
  serveDescription("/one.htm", "");
  const std::string one = url("/one.htm");
  auto processor = std::make_unique<PCCommandProcessor>();
  processor->bind(owner_);
  ASSERT_TRUE(processor->run("proxycache=pc_subscribe&pc_package=" + escaped(one), &listener_,
                             PCCommandProcessor::kEventFinished));
  // A second subscribe of the same URL while the first runs starts nothing.
  EXPECT_EQ(runNow("proxycache=pc_subscribe&pc_package=" + escaped(one)), "");
  // The pending subscription is held by the owner, which is how a different processor can see that
  // this address is already on its way.
  EXPECT_EQ(owner_.commandState().newSites.size(), 1u);
  // Destroyed before the loop has run again, so the description arrives when the processor is
  // gone. The subscription must still be stored and logged, but the listener is no longer told.
  processor.reset();
  ASSERT_TRUE(pump([&] { return owner_.db_.find(one) != nullptr; }));
  test::settle();
  EXPECT_TRUE(listener_.told.empty());
  EXPECT_EQ(owner_.logged.back(), "pc_subscribe_complete 200 " + one);
  EXPECT_EQ(owner_.db_.siteCount(), 1);
}

TEST_F(PCCommandSubscribeTest, ASubscriptionMadeMeanwhileIsKeptOnce) {
  serveDescription("/one.htm", "");
  const std::string one = url("/one.htm");
  auto processor = std::make_unique<PCCommandProcessor>();
  processor->bind(owner_);
  ASSERT_TRUE(processor->run("proxycache=pc_subscribe&pc_package=" + escaped(one), &listener_,
                             PCCommandProcessor::kEventFinished));
  // Added after run has returned and before the loop is pumped, so the record already exists when
  // the description comes in.
  USite* other = addSite(one, "Mine");
  ASSERT_TRUE(pump([&] { return !listener_.told.empty(); }));
  test::settle();
  EXPECT_EQ(owner_.db_.siteCount(), 1);
  // The same object as before: the record made meanwhile stays with its category, the arriving one
  // is dropped, and the command still ends with 200.
  EXPECT_EQ(owner_.db_.find(one), other);
  EXPECT_EQ(other->category(), "Mine");
  EXPECT_EQ(owner_.logged.back(), "pc_subscribe_complete 200 " + one);
}

// A description already fresh in the cache answers inside the command: the subscription is
// stored before run returns, which says it has finished, and the listener is never told.
TEST_F(PCCommandSubscribeTest, ASubscriptionWhoseDescriptionIsFreshEndsWithinTheCommand) {
  serveDescription("/one.htm", "");
  const std::string one = url("/one.htm");
  {
    // This first round brings the description into the cache; the block ends the processor once
    // its event has been told.
    PCCommandProcessor first;
    first.bind(owner_);
    ASSERT_TRUE(first.run("proxycache=pc_subscribe&pc_package=" + escaped(one), &listener_,
                          PCCommandProcessor::kEventFinished));
    ASSERT_TRUE(pump([&] { return !listener_.told.empty(); }));
    test::settle();
  }
  // Removes the subscription but leaves the description fresh, so the second command has the same
  // address to subscribe and nothing to wait for.
  EXPECT_EQ(runNow("proxycache=pc_unsubscribe&pc_package=" + escaped(one)), "");
  test::settle();
  // Drops the event of the first round, so that an empty list at the end speaks for the second
  // command alone.
  listener_.told.clear();

  PCCommandProcessor again;
  again.bind(owner_);
  EXPECT_FALSE(again.run("proxycache=pc_subscribe&pc_package=" + escaped(one), &listener_,
                         PCCommandProcessor::kEventFinished));
  EXPECT_EQ(again.error(), "");
  EXPECT_NE(owner_.db_.find(one), nullptr);
  // A subscription that ends within the command is logged under pc_subscribe with its address, and
  // no pc_subscribe_complete line follows.
  EXPECT_EQ(owner_.logged.back(), "pc_subscribe 200 " + one);
  // Gives a late event the chance to arrive before the listener is checked.
  test::settle();
  EXPECT_TRUE(listener_.told.empty());
  EXPECT_TRUE(owner_.commandState().newSites.empty());
}

}  // namespace
}  // namespace corvia
