/*
 * Tests the application object from start-up to shutdown: the directories it makes, the stores it
 * opens and writes back, and the pages and command texts it runs. Many tests work in rounds on one
 * temporary program directory: one application is started, changed and shut down, and the next
 * must find what it stored. The order matters, since indexes, schedules and preferences are
 * written at shutdown(). Other tests run a copy of the real delivery program as a child process
 * and judge it by its exit code, its files and its standard error.
 */
#include "shell/PCApplication.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "classlib/RWExceptions.h"
#include "engine/ULink.h"
#include "engine/USite.h"
#include "foundation/CCELL.h"
#include "foundation/XFileStream.h"
#include "foundation/XMemoryStream.h"
#include "shell/PCApplicationActions.h"
#include "shell/PCCommandLine.h"
#include "shell/PCDelivery.h"
#include "shell/PCOemConfig.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FreePort.h"
#include "tests/support/ProgramDirectoryTest.h"
#include "tests/support/TempDir.h"
#include "transport/XRegistry.h"

// POSIX leaves this declaration to the program. runDelivery() hands it to posix_spawn, so what a
// test changes with setenv reaches the child.
extern char** environ;

namespace corvia {

// gtest finds this by argument-dependent lookup, which is why it stands in the namespace of
// RWCString and not in the unnamed one. A failed comparison then prints the quoted text.
inline void PrintTo(const RWCString& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}

namespace {

namespace fs = std::filesystem;

// A temporary program directory holding TEMPLATE, with the per-user places pointed into the
// same temporary directory.
class PCApplicationTest : public corvia::test::ProgramDirectoryTest {
 protected:
  // Reads through a registry object of its own, so it sees what was really saved and not the
  // preferences an application still holds in memory.
  CCELL storedPreference(const char* name) {
    XRegistry reg;
    EXPECT_TRUE(reg.open(config_.registryPath(), false));
    return reg.get(name);
  }

  // startup() keeps this address, as the config() check shows, so the object must outlive the
  // applications; being a fixture member, it does. Tests change it before or after start-up.
  PCOemConfig config_;
};

// The inner block ends the first application before the registry is read and a second one starts,
// so the later values can come only from what was stored.
TEST_F(PCApplicationTest, AFirstRunCreatesTheDataDirectoriesAndSavesThePreferences) {
  {
    PCApplication app;
    app.startup(program_, &config_, false);
    EXPECT_TRUE(fs::is_directory(program_ + "/USER"));
    EXPECT_TRUE(fs::is_directory(program_ + "/CACHE"));
    EXPECT_TRUE(fs::is_directory(program_ + "/TEMPLATE/PATCH"));
    // Start-up moves the process into the program directory. Both sides are made canonical because
    // the temporary path may contain symbolic links, which current_path() would show resolved.
    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(program_));
    EXPECT_EQ(app.preferences().userDirectory().directory(),
              fs::canonical(program_).string() + "/USER/");
    EXPECT_EQ(app.preferences().cacheDirectory().directory(),
              fs::canonical(program_).string() + "/CACHE/");

    ASSERT_EQ(app.categories().entries(), 10);
    EXPECT_EQ(app.categories()[0], "Arts & Entertainment");
    EXPECT_EQ(app.categories()[2], "Computing & The Net");
    EXPECT_EQ(app.categories()[9], "Sports & Recreation");
    EXPECT_EQ(app.config(), &config_);
    EXPECT_EQ(app.preferences().onlineType(), 1);
    EXPECT_EQ(app.sessionState(), PCApplication::kSessionWanted) << "AutoLaunch, no browser";
    EXPECT_TRUE(app.collapsed());
    EXPECT_FALSE(app.layoutReady());

    // Changed in memory only; shutdown() is what carries it to the registry, where it is read back
    // below.
    app.preferences().connName() = "jo";
    app.shutdown();
  }
  EXPECT_EQ(storedPreference("ConnName").asString(), "jo");
  EXPECT_EQ(storedPreference("OutCacheMarkup").asString(), "<em></em>");

  // A second run finds the directories and the stored preferences.
  PCApplication again;
  again.startup(program_, &config_, false);
  EXPECT_EQ(again.preferences().connName(), "jo");
}

// The directories are made in the order user, cache, patch, and the first failure throws an
// RWxmsg. Its text has two lines: what failed, then the full path with the system's reason.
TEST_F(PCApplicationTest, ADirectoryThatCannotBeCreatedEndsStartUpWithItsText) {
  struct Case {
    const char* name;
    const char* blocker;  // a file in the way, or nothing
    bool removeTemplate;
    const char* error;
    const char* path;  // below the program directory, on the second line with the reason
    const char* reason;
  };

  const Case cases[] = {
      {"user", "USER", false, "Can't create user directory!", "USER", "File exists"},
      {"cache", "CACHE", false, "Can't create cache directory!", "CACHE", "File exists"},
      {"patch under a file", "TEMPLATE/PATCH", false, "Can't create template patch directory!",
       "TEMPLATE/PATCH", "File exists"},
      {"no template directory", nullptr, true, "Can't create template patch directory!",
       "TEMPLATE/PATCH", "No such file or directory"},
  };
  // Each case starts from a program directory built anew, so a USER or CACHE made by an earlier
  // case cannot hide the failure under test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's start-up left the process inside program_, so it has to step out before
    // that directory is removed.
    fs::current_path(saved_);
    fs::remove_all(program_);
    fs::create_directories(program_ + "/TEMPLATE");
    if (c.removeTemplate) {
      fs::remove(program_ + "/TEMPLATE");
    }
    // A plain file of the same name makes creating the directory fail with "File exists".
    if (c.blocker != nullptr) {
      std::ofstream(program_ + "/" + c.blocker) << "x";
    }
    PCApplication app;
    try {
      app.startup(program_, &config_, false);
      // Reached only when startup() returns normally. ADD_FAILURE marks the case as failed and
      // lets the remaining cases run.
      ADD_FAILURE() << "no error";
    } catch (const RWxmsg& e) {
      EXPECT_EQ(e.why(), std::string(c.error) + "\n" + fs::canonical(program_).string() + "/" +
                             c.path + ": " + c.reason);
    }
    // With TEMPLATE gone, TEMPLATE/PATCH must fail rather than bring the parent into being as
    // well.
    if (c.removeTemplate) {
      EXPECT_FALSE(fs::exists(program_ + "/TEMPLATE")) << "one level only";
    }
  }
  // Nothing was saved.
  XRegistry reg;
  // Opening with false fails when nothing is stored under the path, so this shows that a failed
  // start-up leaves no preferences behind.
  EXPECT_FALSE(reg.open(config_.registryPath(), false));
}

// The preferences are saved directly first, so that start-up finds a chosen browser with
// AutoLaunch off and wants no session. The second application starts with the clean flag, which
// empties the browser path, and shutdown() stores the empty value.
TEST_F(PCApplicationTest, TheCleanFlagAndAutoLaunchDecideTheBrowserSession) {
  {
    PCPreferences p;
    p.browserPath() = "/usr/bin/browser";
    p.autoLaunch() = false;
    p.save(config_.registryPath());
  }
  {
    PCApplication app;
    app.startup(program_, &config_, false);
    EXPECT_EQ(app.preferences().browserPath(), "/usr/bin/browser");
    EXPECT_EQ(app.sessionState(), PCApplication::kSessionNone);
  }
  PCApplication app;
  app.startup(program_, &config_, true);
  EXPECT_EQ(app.preferences().browserPath(), "") << "-e forgets the chosen browser";
  app.shutdown();
  EXPECT_EQ(storedPreference("Browser").asString(), "");
}

XURL url(const char* text) {
  XURL u;
  u.set(text, 0);
  return u;
}

// Stores a document with a body in `cache`; returns its data file's name.
RWCString putDocument(UCache& cache, const char* u) {
  // createDataFile() fills in the key, which then ties the data file to its entry in store(). A
  // null stream is reported as a failure here, and the entry is stored all the same.
  RWCString key;
  std::unique_ptr<XFileStream> out = cache.createDataFile(key);
  EXPECT_NE(out, nullptr);
  if (out != nullptr) {
    // The length counts the characters without the terminating null: 3 + 4 + 4 = 11.
    out->write("<p>body</p>", 11);
    // Destroying the stream finishes the file before the cache is told about it.
    out.reset();
  }
  UCacheEntry e;
  e.url = url(u);
  e.fetchTime = XTime(77);
  cache.store(key, e);
  return key;
}

// kPage lies below kPackage, so the page fits the cache that is opened under the package URL.
constexpr const char* kPackage = "http://pkg.example/";
constexpr const char* kPage = "http://pkg.example/a.htm";
constexpr const char* kPatchSponsor = "http://upd.example/update/index.htm";

// Subscribes to `package` in `db` and stores the subscription.
void subscribe(PCSiteDb& db, const char* package) {
  // The package URL doubles as the site's name. The database takes the site over, so callers look
  // it up again instead of keeping a pointer.
  auto site = std::make_unique<USite>();
  site->init(package, "");
  site->description().setName(package);
  db.insert(std::move(site), true);
}

// The first run leaves two caches, one with a subscription and one without. The second run must
// open the first again under its old name and drop the other.
TEST_F(PCApplicationTest, CachesAreOpenedAtStartUpAndTheirIndexSavedAtShutdown) {
  // Has to be set before startup(), which opens the patch cache for this sponsor.
  config_.patchSpecUrl() = kPatchSponsor;
  RWCString name;
  {
    PCApplication app;
    app.startup(program_, &config_, false);
    UCacheMgr& caches = *app.cacheManager();
    ASSERT_NE(caches.patchCache(), nullptr);
    EXPECT_EQ(caches.patchSponsor(), kPatchSponsor);
    EXPECT_TRUE(fs::is_regular_file(program_ + "/TEMPLATE/PATCH/v.dat"));
    EXPECT_EQ(caches.directory(), fs::canonical(program_).string() + "/CACHE/");
    EXPECT_TRUE(caches.isPseudoHost(url("http://corvia.local/template/home.htm")));

    // Asked with true, since no cache exists for this package yet. The second run asks with false,
    // so that the cache it gets is the one from the index.
    UCache* cache = caches.getCache(kPackage, true);
    ASSERT_NE(cache, nullptr);
    name = cache->name();
    putDocument(*cache, kPage);
    // The cache's own table of contents is saved here by hand, while the index of all caches waits
    // for shutdown(), as the check on CACHES.IDX shows.
    cache->saveToc();
    subscribe(app.siteDb(), kPackage);
    // No subscription is made for this sponsor, which makes its cache the orphan that the next
    // start removes.
    putDocument(*caches.getCache("http://orphan.example/", true), "http://orphan.example/a");
    EXPECT_FALSE(fs::exists(program_ + "/CACHE/CACHES.IDX")) << "written at shutdown";
    app.shutdown();
  }
  ASSERT_TRUE(fs::is_regular_file(program_ + "/CACHE/CACHES.IDX"));
  ASSERT_TRUE(fs::is_regular_file(program_ + "/USER/subs.dat"));

  // The next start opens the subscribed cache again; the one no subscription uses goes.
  PCApplication again;
  again.startup(program_, &config_, false);
  UCache* cache = again.cacheManager()->getCache(kPackage, false);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->name(), name);
  EXPECT_TRUE(cache->contains(url(kPage)));
  EXPECT_EQ(cache->entryCount(), 1u);
  // A third sponsor here would mean that the orphan had survived.
  EXPECT_EQ(again.cacheManager()->sponsors().size(), 2u) << "the package and the patch cache";
}

// A damaged "subs.dat" is kept aside; its subscriptions are lost to this run, but they
// cannot vouch for the caches, so no cache is taken for an orphan.
TEST_F(PCApplicationTest, ADamagedSubscriptionStoreRemovesNoCache) {
  {
    // The first run leaves a healthy cache and a healthy store. Only then is the store
    // overwritten, so the cache found later is known to have had a subscription.
    PCApplication app;
    app.startup(program_, &config_, false);
    putDocument(*app.cacheManager()->getCache(kPackage, true), kPage);
    subscribe(app.siteDb(), kPackage);
    app.shutdown();
  }
  // trunc drops the valid contents, so nothing of the old store is left to be read.
  std::ofstream(program_ + "/USER/subs.dat", std::ios::binary | std::ios::trunc)
      << std::string(600, '\x7f');
  PCApplication app;
  app.startup(program_, &config_, false);
  // The flag lets start-up tell a store that lost its contents from one that is merely empty. Both
  // report zero sites, but only an empty one proves that a cache has no user.
  EXPECT_TRUE(app.siteDb().storeWasRecreated());
  EXPECT_EQ(app.siteDb().siteCount(), 0);
  EXPECT_TRUE(fs::is_regular_file(program_ + "/USER/subs.dat.bad"));
  UCache* cache = app.cacheManager()->getCache(kPackage, false);
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->contains(url(kPage)));
}

// The same files are judged twice: a start without the clean flag must leave them all, and a start
// with it must delete just those marked as not kept.
TEST_F(PCApplicationTest, TheCleanFlagDeletesOnlyStrayFilesOfTheCacheDirectory) {
  RWCString name;
  RWCString dataFile;
  {
    PCApplication app;
    app.startup(program_, &config_, false);
    UCache* cache = app.cacheManager()->getCache(kPackage, true);
    ASSERT_NE(cache, nullptr);
    name = cache->name();
    dataFile = putDocument(*cache, kPage);
    subscribe(app.siteDb(), kPackage);
    app.shutdown();
  }
  const std::string dir = program_ + "/CACHE/";

  // kept is the state expected after the start with the clean flag.
  struct Case {
    std::string file;
    bool kept;
  };

  // The index and the files named after a known cache stay whatever the case of their letters.
  // "zzz.dat" has the right ending but no cache, and ".dat.old" has the right cache but a wrong
  // ending, so both go.
  const std::vector<Case> cases = {
      {"CACHES.IDX", true},
      {"Caches.Idx", true},
      {name.str() + ".dat", true},
      {name.str() + ".TOC", true},
      {dataFile.str(), true},  // a name some cache owns as a data file
      {"zzz.dat", false},      // no cache of that name
      {name.str() + ".dat.old", false},
      {"notes.txt", false},
  };
  for (const Case& c : cases) {
    // Files the first run really wrote, such as CACHES.IDX, must not be overwritten with "x", or
    // the next start would read a broken index.
    if (!fs::exists(dir + c.file)) {
      std::ofstream(dir + c.file) << "x";
    }
  }
  // A directory that belongs to no cache; the cleaning is for files, so it must still be there at
  // the end.
  fs::create_directories(dir + "sub");

  {
    PCApplication app;
    app.startup(program_, &config_, false);
    for (const Case& c : cases) {
      EXPECT_TRUE(fs::exists(dir + c.file)) << c.file << ": nothing goes without -e";
    }
  }
  PCApplication app;
  app.startup(program_, &config_, true);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(dir + c.file), c.kept) << c.file;
  }
  EXPECT_TRUE(fs::is_directory(dir + "sub"));
  // The data file proper lies in the directory of its cache. The file of the same name tested in
  // the loop above lies directly in CACHE.
  EXPECT_TRUE(fs::exists(dir + name.str() + "/" + dataFile.str())) << "cache directories stay";
  UCache* cache = app.cacheManager()->getCache(kPackage, false);
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->contains(url(kPage)));
}

// Without "digpair.cfg" the built-in rows stay; the file replaces them; the shipped file
// reads into the rows the crawler needs.
TEST_F(PCApplicationTest, TheLinkRowsComeFromDigpairCfgOfTheTemplateDirectory) {
  {
    PCApplication app;
    app.startup(program_, &config_, false);
    // No digpair.cfg exists yet, so these are the built-in rows.
    EXPECT_EQ(app.linkAttrTable().kindOf("a:href"), ULink::kLink);
    EXPECT_EQ(app.linkAttrTable().rowCount(), 5U);
  }
  // One row, name and kind separated by a tab. As the file replaces the built-in rows instead of
  // adding to them, a:href is no link afterwards.
  std::ofstream(program_ + "/TEMPLATE/digpair.cfg") << "img:src\tinline\n";
  {
    PCApplication app;
    app.startup(program_, &config_, false);
    EXPECT_EQ(app.linkAttrTable().kindOf("a:href"), ULink::kNotALink);
    EXPECT_EQ(app.linkAttrTable().kindOf("img:src"), ULink::kInline);
  }
  // Overwriting is asked for because the one-row file is still there, and copy_file would
  // otherwise fail.
  fs::copy_file(CORVIA_DATA_DIR "/TEMPLATE/digpair.cfg", program_ + "/TEMPLATE/digpair.cfg",
                fs::copy_options::overwrite_existing);
  PCApplication app;
  app.startup(program_, &config_, false);
  const ULinkAttrTable& rows = app.linkAttrTable();
  EXPECT_EQ(rows.kindOf("a:href"), ULink::kLink);
  EXPECT_EQ(rows.kindOf("img:src"), ULink::kInline);
  EXPECT_EQ(rows.kindOf("img:usemap"), ULink::kSibling);
  EXPECT_EQ(rows.kindOf("frame:src"), ULink::kSibling);
  for (const char* special : {"base:href", "applet:code", "param:value", "meta:content"}) {
    EXPECT_EQ(rows.kindOf(special), ULink::kSpecial) << special;
  }
}

// Ports from 1 to 65535 are used as configured and anything else becomes 384. The case 65536
// matters because cutting it to 16 bits would give 0, which names no usable port.
TEST_F(PCApplicationTest, TheLocalProxyUrlAlwaysNamesAUsablePort) {
  struct Case {
    int32_t configured;
    uint16_t port;
    const char* url;
  };

  const Case cases[] = {
      {384, 384, "http://127.0.0.1:384"},
      {8080, 8080, "http://127.0.0.1:8080"},
      {0, 384, "http://127.0.0.1:384"},
      {-1, 384, "http://127.0.0.1:384"},
      {65535, 65535, "http://127.0.0.1:65535"},
      {65536, 384, "http://127.0.0.1:384"},
      {1, 1, "http://127.0.0.1:1"},
  };
  PCApplication app;
  app.startup(program_, &config_, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    // Changed after start-up on purpose: localProxyUrl() reads the configuration at each call, so
    // no new start is needed between the cases.
    config_.proxyPort() = c.configured;
    EXPECT_EQ(effectiveProxyPort(c.configured), c.port);
    EXPECT_EQ(app.localProxyUrl(), c.url);
  }
}

TEST(PCApplicationAddressTest, TheProxyAddressIsADottedAddressOrANameLookedUpOnce) {
  struct Case {
    const char* configured;
    const char* address;  // null: refused
    const char* reason;   // the reason given for a refusal, null when it is the resolver's
  };

  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", nullptr},
      {"127.1", "127.0.0.1", nullptr},
      {"0.0.0.0", "0.0.0.0", nullptr},
      {"localhost", "127.0.0.1", nullptr},
      {"255.255.255.255", nullptr, "the broadcast address is no address to listen on"},
      {"", nullptr, "no address given"},
      {"no-such-host.invalid", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    std::string reason;
    const std::optional<RWCString> got = proxyListenAddress(c.configured, &reason);
    if (c.address != nullptr) {
      ASSERT_TRUE(got.has_value()) << reason;
      EXPECT_EQ(got->str(), c.address);
    } else {
      EXPECT_FALSE(got.has_value());
      // The resolver's wording differs between systems, so for a name that cannot be found only
      // the presence of a reason is checked.
      if (c.reason != nullptr) {
        EXPECT_EQ(reason, c.reason);
      } else {
        EXPECT_FALSE(reason.empty());
      }
    }
  }
}

// An anchor is the given day at the hour of the default, with the time of day dropped. Hour 24 is
// allowed and means midnight at the end of the day: 14 March with 24 gives 15 March, 0:00.
TEST(PCApplicationSchedulesTest, DefaultsAreAnchoredOnTheStartUpDay) {
  ASSERT_EQ(kDefaultSchedules.size(), 8u);
  EXPECT_EQ(kDefaultSchedules[1].kind, 4);
  EXPECT_EQ(kDefaultSchedules[1].hour, 24);
  XTime day = XTime::fromLocal(2026, 3, 14, 15, 9, 26);
  EXPECT_EQ(defaultScheduleAnchor(day, 0), XTime::fromLocal(2026, 3, 14, 0, 0, 0));
  EXPECT_EQ(defaultScheduleAnchor(day, 17), XTime::fromLocal(2026, 3, 14, 17, 0, 0));
  EXPECT_EQ(defaultScheduleAnchor(day, 24), XTime::fromLocal(2026, 3, 15, 0, 0, 0));
}

TEST_F(PCApplicationTest, SchedulesAreTheDefaultsOnAFirstRunAndSavedAtShutdown) {
  const std::string file = program_ + "/TEMPLATE/schedule.cfg";
  const XTime once = XTime::fromUnix(1773504000);
  // Texts are compared across the two runs because they hold kind and time together, and the first
  // application is gone by then.
  std::vector<RWCString> texts;
  {
    PCApplication app;
    app.startup(program_, &config_, false);
    ASSERT_EQ(app.schedules().entries(), kDefaultSchedules.size());
    const XTime today = XTime::now();
    for (size_t i = 0; i < kDefaultSchedules.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(app.schedules()[i].kind(), kDefaultSchedules[i].kind);
      EXPECT_EQ(app.schedules()[i].anchor(),
                defaultScheduleAnchor(today, kDefaultSchedules[i].hour));
    }
    EXPECT_FALSE(fs::exists(file)) << "written at shutdown";
    // Added behind the eight defaults at 0 to 7, so the second run must find it at index 8.
    app.schedules().append(USchedule(once, USchedule::kOnce));
    for (const USchedule& s : app.schedules()) {
      texts.push_back(s.text());
    }
    app.shutdown();
  }
  ASSERT_TRUE(fs::is_regular_file(file));

  PCApplication again;
  again.startup(program_, &config_, false);
  ASSERT_EQ(again.schedules().entries(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(again.schedules()[i].text(), texts[i]);
  }
  EXPECT_EQ(again.schedules().index(USchedule(once, USchedule::kOnce)), 8);
}

// The expected bytes are put together by hand, so a change of the format fails here even if
// encoding and decoding still agree with each other.
TEST(PCApplicationSchedulesTest, TheFileLayoutIsACountAndLengthPrefixedTexts) {
  PCScheduleList list;
  list.append(USchedule(XTime::fromUnix(978368400), USchedule::kEveryDay));
  // A kind outside the known ones is written as "never" and comes back as kNever, so the decoded
  // entry differs from the one that was encoded.
  list.append(USchedule(XTime::fromUnix(978368400), 99));
  const std::string a = "everyday:Mon, 01 Jan 2001 17:00:00 GMT";
  const std::string b = "never:Mon, 01 Jan 2001 17:00:00 GMT";
  const std::string golden = test::le32Bytes(2) + test::lengthPrefixed(a) + test::lengthPrefixed(b);
  EXPECT_EQ(encodeSchedules(list), golden);
  PCScheduleList back;
  EXPECT_TRUE(decodeSchedules(golden, back));
  ASSERT_EQ(back.entries(), 2u);
  EXPECT_EQ(back[0], list[0]);
  EXPECT_EQ(back[1].kind(), USchedule::kNever);
  // A count of zero is a valid, empty list and not damage; saving an empty list produces just
  // this.
  EXPECT_TRUE(decodeSchedules(test::le32Bytes(0), back));
}

// Whole entries in front of the damage are kept. When not even one could be read, the defaults
// take over. In both cases the user is told, and the file's bytes are copied to ".bad".
TEST_F(PCApplicationTest, ADamagedScheduleFileIsReportedAndKeptAside) {
  const std::string one = "everyhour:Mon, 01 Jan 2001 17:05:00 GMT";
  const std::string entry = test::lengthPrefixed(one);

  struct Case {
    const char* name;
    std::string bytes;
    size_t kept;  // entries read whole; none means the defaults
  };

  // Count and lengths come from the file and cannot be relied on. A count of 0xFFFFFFFF with one
  // entry behind it must still yield that entry, and a length larger than the file must yield
  // none. Bytes after the last counted entry are damage too, although the entry itself is good.
  const Case cases[] = {
      {"empty", "", 0},
      {"short count", std::string("\x01\x00", 2), 0},
      {"huge count, one entry", test::le32Bytes(0xFFFFFFFF) + entry, 1},
      {"huge length", test::le32Bytes(1) + test::le32Bytes(0xFFFFFFF0) + one, 0},
      {"cut inside the second entry", test::le32Bytes(2) + entry + entry.substr(0, 9), 1},
      {"bytes left over", test::le32Bytes(1) + entry + "junk", 1},
  };
  const std::string file = program_ + "/TEMPLATE/schedule.cfg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy of the previous case is removed, so the check below cannot pass on an old one.
    fs::remove(file + ".bad");
    test::writeFileBytes(file, c.bytes);
    PCApplication app;
    ::testing::internal::CaptureStderr();
    app.startup(program_, &config_, false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("schedule.cfg is damaged; a copy was kept as"), std::string::npos) << err;
    EXPECT_EQ(test::readFileBytes(file + ".bad"), c.bytes);
    // Zero entries read means the default list, which is why the number of schedules is not
    // compared with kept here.
    if (c.kept == 0) {
      EXPECT_EQ(app.schedules().entries(), kDefaultSchedules.size());
    } else {
      ASSERT_EQ(app.schedules().entries(), c.kept);
      EXPECT_EQ(app.schedules()[0].text(), one);
    }
  }
}

TEST_F(PCApplicationTest, SchedulesThatCannotBeReadOrWrittenSayTheyFailed) {
  PCApplication app;
  app.startup(program_, &config_, false);
  EXPECT_FALSE(app.loadSchedules("missing.cfg"));
  // A directory in place of the file exists but cannot be read as one, which also gives a failure
  // when running as root, where permissions would not.
  fs::create_directories(program_ + "/TEMPLATE/dir.cfg");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(app.loadSchedules("dir.cfg"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot be read"), std::string::npos);
  // A failed load leaves the list empty. The defaults seen on a first run are therefore put in by
  // start-up and not by loadSchedules().
  EXPECT_TRUE(app.schedules().isEmpty());
  EXPECT_FALSE(app.saveSchedules("dir.cfg"));
  EXPECT_FALSE(app.saveSchedules("no/such/dir/schedule.cfg"));
  EXPECT_TRUE(fs::is_directory(program_ + "/TEMPLATE/dir.cfg"));
  EXPECT_TRUE(app.saveSchedules());
  // The list was emptied by the failed load, so the file holds only the count of zero.
  EXPECT_EQ(test::readFileBytes(program_ + "/TEMPLATE/schedule.cfg"), test::le32Bytes(0));
}

// A subscription database of three sites with package URLs a, b, c.
class FakeSites : public PCSiteIndex {
 public:
  int32_t siteCount() const override { return 3; }

  USite* siteAt(int32_t i) const override { return site(i); }

  USite* findSite(const RWCString& url) const override {
    // An exact comparison, as the case "URL case matters" relies on.
    for (int32_t i = 0; i < 3; ++i) {
      if (url == kUrls[i]) {
        return site(i);
      }
    }
    return nullptr;
  }

  // Distinct addresses that stand for the subscriptions; never dereferenced.
  USite* site(int32_t i) const {
    return reinterpret_cast<USite*>(const_cast<char*>(&storage_[static_cast<size_t>(i)]));
  }

 private:
  static constexpr const char* kUrls[3] = {"http://a/", "http://b/", "http://c/"};
  // Three chars give three different addresses, which is all that comparing pointers needs.
  char storage_[3] = {};
};

TEST(PCApplicationSelectionTest, PackagesSelectInOrderWithoutDuplicates) {
  FakeSites db;
  USite* a = db.site(0);
  USite* b = db.site(1);
  USite* c = db.site(2);
  PCSiteList deliveries;
  deliveries.append(c);
  deliveries.append(a);

  struct Case {
    const char* name;
    std::vector<RWCString> packages;
    std::vector<USite*> expected;
  };

  const std::vector<Case> cases = {
      {"all in database order", {"all"}, {a, b, c}},
      {"alldeliveries in queue order", {"alldeliveries"}, {c, a}},
      {"exact URL", {"http://b/"}, {b}},
      {"URL case matters", {"HTTP://B/"}, {}},
      {"unknown", {"http://nowhere/"}, {}},
      {"duplicates skipped", {"http://b/", "all", "http://b/"}, {b, a, c}},
      {"deliveries then all", {"alldeliveries", "all"}, {c, a, b}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PCSiteList selection;
    // Old contents with a duplicate: the expected lists show that selecting replaces what was
    // there before, even when nothing matches.
    selection.append(b);
    selection.append(b);
    selectPackages(k.packages, &db, deliveries, selection);
    ASSERT_EQ(selection.entries(), k.expected.size());
    for (size_t i = 0; i < k.expected.size(); ++i) {
      EXPECT_EQ(selection[i], k.expected[i]);
    }
    // Room for at least 64 sites is expected however few were selected, even for an empty result.
    EXPECT_GE(selection.capacity(), 64u);
  }

  // No pc_package at all: the list stays as it was.
  PCSiteList selection;
  selection.append(c);
  selection.append(c);
  // An empty word list means that no choice was made, so even the duplicate c stays. This differs
  // from a word that matches nothing, which empties the list.
  selectPackages({}, &db, deliveries, selection);
  ASSERT_EQ(selection.entries(), 2u);
  EXPECT_EQ(selection[1], c);

  // Without a database only the active deliveries can be named.
  selectPackages({"all", "alldeliveries", "http://a/"}, nullptr, deliveries, selection);
  ASSERT_EQ(selection.entries(), 2u);
  EXPECT_EQ(selection[0], c);
  EXPECT_EQ(selection[1], a);
}

// Runs a copy of the delivery program in the program directory with `words`, standard
// error going to `errors`; the exit code, or -1 when it did not exit normally.
int runDelivery(const std::string& program,
                const std::string& runtime,
                const std::vector<std::string>& words,
                const std::string& errors) {
  const std::string exe = program + "/delivery";
  // The copy is made once per program directory, so later runs of the same test start the same
  // file.
  if (!fs::exists(exe)) {
    fs::copy_file(CORVIA_DELIVERY_PATH, exe);
  }
  // Set in this process because the child inherits environ; it is unset again right after the
  // spawn so that it does not leak into later tests.
  setenv("CORVIA_RUNTIME_DIR", runtime.c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC makes the file hold the latest run alone, so a test can use one path for several runs.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {exe};
  args.insert(args.end(), words.begin(), words.end());
  // The pointers lead into the strings of args, so args must not change from here until the spawn.
  // The list ends with a null pointer, as argv requires.
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  unsetenv("CORVIA_RUNTIME_DIR");
  int status = 0;
  // Evaluated from left to right: there is no wait without a child, and the status is looked at
  // only after a wait that succeeded.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// A file that cannot be opened gives an empty text, so the check that uses it fails with nothing
// to show.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Nothing was set before this run, so the two values read from the registry are defaults that the
// child wrote as it quit.
TEST_F(PCApplicationTest, DeliveryStartsUpAndSavesThePreferencesWhenItQuits) {
  const std::string errors = dir_.path() + "/stderr.txt";
  EXPECT_EQ(runDelivery(program_, dir_.path() + "/run", {"-x"}, errors), 0) << readText(errors);
  EXPECT_TRUE(fs::is_directory(program_ + "/USER"));
  EXPECT_TRUE(fs::is_directory(program_ + "/CACHE"));
  EXPECT_TRUE(fs::is_directory(program_ + "/TEMPLATE/PATCH"));
  EXPECT_EQ(storedPreference("statwwshow").asLong(), 6);
  EXPECT_EQ(storedPreference("Timestamping").asString(), "top");
}

// A registry that cannot be written loses the run's changes: the engine says so on
// standard error and ends with an exit code that says so, instead of 0 in silence.
TEST_F(PCApplicationTest, AFailedSaveIsReportedAndEndsWithANonZeroExit) {
  const std::string errors = dir_.path() + "/stderr.txt";
  const std::string blocked = dir_.path() + "/not-a-directory";
  std::ofstream(blocked) << "a file where the registry's directory should be";
  // The path leads through a plain file, so the directory for the registry cannot be made,
  // whatever rights the user has.
  setenv("CORVIA_REGISTRY_DIR", (blocked + "/registry").c_str(), 1);
  EXPECT_EQ(runDelivery(program_, dir_.path() + "/run", {"-x"}, errors),
            PCDelivery::kExitSaveFailed)
      << readText(errors);
  // Back to the directory set for the test, before the checks, so that they cannot leave the
  // blocked path behind.
  setenv("CORVIA_REGISTRY_DIR", (dir_.path() + "/config").c_str(), 1);
  EXPECT_NE(readText(errors).find("delivery: the preferences could not be saved to "
                                  "registry://"),
            std::string::npos)
      << readText(errors);
}

// Someone else took the default channel directory in /tmp first: the engine says so and
// starts with its channel below the user's home. Needs root, to run it as a second user.
TEST_F(PCApplicationTest, DeliveryStartsWhenItsChannelDirectoryInTmpIsSquatted) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the engine as a second user";
  }
  // A user number from 60000 to 64999, picked by process id so that parallel runs seldom meet:
  // process 12345 gives 60000 + 2345 = 62345.
  const uid_t user = 60000 + static_cast<uid_t>(getpid() % 5000);
  const std::string squatted = "/tmp/corvia-" + std::to_string(user);
  fs::remove_all(squatted);
  ASSERT_TRUE(fs::create_directory(squatted));  // root's, not the user's
  const std::string home = dir_.path() + "/home";
  fs::create_directories(home);
  std::ofstream(program_ + "/TEMPLATE/oem.cfg")
      << "proxyport=" << test::freeLoopbackPort() << "\nshowsplash=no\n";
  const std::string exe = program_ + "/delivery";
  fs::copy_file(CORVIA_DELIVERY_PATH, exe);
  const std::string errors = dir_.path() + "/stderr.txt";
  // Created now because the child opens it without O_CREAT, and so that the chown below covers it.
  std::ofstream(errors).close();
  // The second user needs to reach everything below the temporary directory and write there, so
  // the directory and its whole contents are handed over. lchown changes a symbolic link itself
  // and not what it points to.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(dir_.path().c_str(), user, user), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
  // runDelivery() cannot be used here: the user has to be changed between the fork and the start
  // of the program.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order counts: standard error is redirected while still root, and the group is changed
    // before the user, since after setuid the process may no longer change its group. _exit leaves
    // without running the exit handlers inherited from the test. Codes 120 and 121 tell a failed
    // preparation from a failed exec.
    const int err = open(errors.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (err < 0 || dup2(err, 2) < 0 || setgid(user) != 0 || setuid(user) != 0) {
      _exit(120);
    }
    // With these variables gone the engine falls back to its default in /tmp, and HOME decides
    // where the replacement directory lies.
    unsetenv("CORVIA_RUNTIME_DIR");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", home.c_str(), 1);
    execl(exe.c_str(), exe.c_str(), "-x", static_cast<char*>(nullptr));
    _exit(121);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Removed before the checks, so a failing one does not leave a root-owned directory in /tmp.
  fs::remove_all(squatted);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << readText(errors);
  EXPECT_NE(readText(errors).find(squatted +
                                  " is not a private directory of this user; the "
                                  "per-user channel uses " +
                                  home + "/.cache/corvia/run instead"),
            std::string::npos)
      << readText(errors);
  // The notice about the directory is not an end: the engine must go on and open its proxy.
  EXPECT_NE(readText(errors).find("delivery: the proxy listens on"), std::string::npos)
      << readText(errors);
}

TEST_F(PCApplicationTest, DeliveryKeepsItsCachesAndCleansTheCacheDirectoryOnlyWithE) {
  const std::string errors = dir_.path() + "/stderr.txt";
  const std::string run = dir_.path() + "/run";
  // A first run lets the program lay out USER, CACHE and TEMPLATE by itself, before the test adds
  // a cache to them.
  ASSERT_EQ(runDelivery(program_, run, {"-x"}, errors), 0) << readText(errors);
  EXPECT_TRUE(fs::is_regular_file(program_ + "/TEMPLATE/PATCH/v.dat"));
  EXPECT_TRUE(fs::is_regular_file(program_ + "/CACHE/CACHES.IDX"));

  // A cache made by an earlier run, as the index lists it.
  RWCString name;
  {
    // The cache is made in this process with the same classes. The current directory is the
    // program directory meanwhile, as it is after an application's start-up, and goes back before
    // the children run.
    fs::current_path(program_);
    UCacheMgr caches;
    XPath dir;
    dir.set(":CACHE", false);
    caches.setDirectory(dir);
    UCache* cache = caches.getCache(kPackage, true);
    ASSERT_NE(cache, nullptr);
    name = cache->name();
    putDocument(*cache, kPage);
    cache->saveToc();
    // The index has to list the cache, or the child would not know it.
    ASSERT_TRUE(caches.saveSponsors(UCacheMgr::kIndexFileName));
    PCSiteDb db;
    db.setFile(program_ + "/USER/subs.dat", true);
    // Without a subscription the next start would treat the cache as an orphan and remove it.
    subscribe(db, kPackage);
    fs::current_path(saved_);
  }
  const std::string stray = program_ + "/CACHE/notes.txt";
  std::ofstream(stray) << "x";

  // First without "-e", when the stray file must survive, then with it, when it must go. The
  // reverse order would leave nothing to test.
  ASSERT_EQ(runDelivery(program_, run, {"-x"}, errors), 0) << readText(errors);
  EXPECT_TRUE(fs::exists(stray));
  ASSERT_EQ(runDelivery(program_, run, {"-e", "-x"}, errors), 0) << readText(errors);
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::is_regular_file(program_ + "/CACHE/CACHES.IDX"));

  // Both runs loaded the index and wrote it back; the cache and its document are intact.
  fs::current_path(program_);
  UCacheMgr caches;
  XPath dir;
  dir.set(":CACHE", false);
  caches.setDirectory(dir);
  // Read afresh from the disk, so the name and the document below come from the index the children
  // wrote.
  ASSERT_TRUE(caches.LoadSponsors(UCacheMgr::kIndexFileName));
  UCache* cache = caches.getCache(kPackage, false);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->name(), name);
  EXPECT_TRUE(cache->contains(url(kPage)));
}

// The user directory is made before the patch directory, so USER exists although the start failed.
// TEMPLATE must not come into being, and no preferences are saved.
TEST_F(PCApplicationTest, DeliveryReportsAnUncreatableDirectoryOnStandardError) {
  fs::remove(program_ + "/TEMPLATE");
  const std::string errors = dir_.path() + "/stderr.txt";
  EXPECT_NE(runDelivery(program_, dir_.path() + "/run", {"-x"}, errors), 0);
  EXPECT_NE(readText(errors).find("delivery: Can't create template patch directory!\ndelivery: " +
                                  fs::canonical(program_).string() +
                                  "/TEMPLATE/PATCH: No such file or directory\n"),
            std::string::npos)
      << readText(errors);
  EXPECT_TRUE(fs::is_directory(program_ + "/USER"));
  EXPECT_FALSE(fs::exists(program_ + "/TEMPLATE"));
  XRegistry reg;
  EXPECT_FALSE(reg.open(config_.registryPath(), false)) << "nothing is saved";
}

// The lines of `text` that the program wrote itself (the toolkit may add its own).
std::string ownLines(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  // Keeps the lines that begin with the program's own prefix and gives each a line end, so a last
  // line without one compares the same.
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("delivery: ", 0) == 0) {
      out += line + "\n";
    }
  }
  return out;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits count separately: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// What a person reads on standard error after a start: where the proxy listens and how to
// end the engine, or why it does not listen (once, in plain words), or why the configured
// address cannot be used (and the engine does not start).
TEST_F(PCApplicationTest, DeliveryTellsWhereTheProxyListensOrWhyNot) {
  // The engine prints its own path with links resolved, so the expected text needs the canonical
  // form.
  const std::string program = fs::canonical(program_).string();
  const std::string errors = dir_.path() + "/stderr.txt";
  const std::string run = dir_.path() + "/run";
  // Rewrites oem.cfg as a whole, so each start sees the latest address and port and nothing of the
  // previous ones.
  auto configure = [&](const std::string& address, uint16_t port) {
    std::ofstream(program_ + "/TEMPLATE/oem.cfg")
        << "proxyaddress=" << address << "\nproxyport=" << port << "\nshowsplash=no\n";
  };

  for (const char* address : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(address);
    const uint16_t port = test::freeLoopbackPort();
    configure(address, port);
    ASSERT_EQ(runDelivery(program_, run, {"-x"}, errors), 0) << readText(errors);
    // The whole of the program's own output is compared, so an additional line would fail too.
    // Both address forms must be told as 127.0.0.1.
    EXPECT_EQ(ownLines(readText(errors)),
              "delivery: the proxy listens on 127.0.0.1:" + std::to_string(port) +
                  "; end the engine with \"" + program + "/delivery -x\"\n");
  }

  // Another program holds the port.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string busy = std::to_string(ntohs(a.sin_port));
  configure("127.0.0.1", ntohs(a.sin_port));
  // A busy port is reported, but the engine starts and ends normally with 0, unlike the unusable
  // addresses below, which end it with 1.
  EXPECT_EQ(runDelivery(program_, run, {"-x"}, errors), 0) << readText(errors);
  const std::string told = ownLines(readText(errors));
  // Exactly one hit: repeated attempts to listen must not repeat the message.
  EXPECT_EQ(occurrences(told, "delivery: the proxy cannot listen on 127.0.0.1:" + busy +
                                  ": address already in use; browsers pointed at it get no "
                                  "answer\n"),
            1u)
      << told;
  EXPECT_EQ(told.find("socket error"), std::string::npos) << told;
  close(holder);

  configure("255.255.255.255", test::freeLoopbackPort());
  EXPECT_EQ(runDelivery(program_, run, {"-x"}, errors), 1);
  EXPECT_EQ(ownLines(readText(errors)),
            "delivery: Can't use proxyaddress \"255.255.255.255\" of oem.cfg: the broadcast "
            "address is no address to listen on\n");
  configure("no-such-host.invalid", test::freeLoopbackPort());
  EXPECT_EQ(runDelivery(program_, run, {"-x"}, errors), 1);
  // Only the beginning is compared, because the rest is the resolver's own text.
  EXPECT_EQ(ownLines(readText(errors))
                .rfind("delivery: Can't use proxyaddress \"no-such-host.invalid\" of oem.cfg: ", 0),
            0u)
      << readText(errors);
}

// A display that cannot be opened (no X server behind DISPLAY, or a Wayland display that
// this Qt has no plugin for) gives one clear line, and the engine runs offscreen.
TEST_F(PCApplicationTest, DeliveryRunsOffscreenWhenItsDisplayCannotBeOpened) {
  struct Case {
    const char* variable;
    const char* display;
  };

  const Case cases[] = {{"DISPLAY", ":4711"}, {"WAYLAND_DISPLAY", "no-such-wayland-4711"}};
  const std::string errors = dir_.path() + "/stderr.txt";
  std::ofstream(program_ + "/TEMPLATE/oem.cfg")
      << "proxyport=" << test::freeLoopbackPort() << "\nshowsplash=no\n";
  // The environment is put back afterwards.
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    saved[name] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    // QT_QPA_PLATFORM would choose the platform by itself, and a real display would open, so all
    // three go before the one under test is set.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv(c.variable, c.display, 1);
    const int code = runDelivery(program_, dir_.path() + "/run", {"-x"}, errors);
    // Restored right after the run, before any check, so each case starts from and leaves the
    // original environment.
    for (const auto& [name, value] : saved) {
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    EXPECT_EQ(code, 0) << readText(errors);
    const std::string told = ownLines(readText(errors));
    // Position 0 means that this has to be the program's first own line, ahead of the one about
    // the proxy.
    EXPECT_EQ(told.rfind("delivery: the display " + std::string(c.display) +
                             " cannot be opened; running without a window on the screen\n",
                         0),
              0u)
        << told;
    EXPECT_NE(told.find("delivery: the proxy listens on"), std::string::npos) << told;
  }
}

// Pages of the template directory are rendered: the file is found whatever the case of its
// name, the page language runs over the application's lists, and values from outside are
// escaped. Names that are not plain file names, and missing templates, give no page.
TEST_F(PCApplicationTest, RendersTheTemplatesOfTheTemplateDirectory) {
  // Stored as "Page.htm" and asked for as "page.htm" below, to test that case does not matter.
  std::ofstream(program_ + "/TEMPLATE/Page.htm")
      << "<repeat item=category>{?display $category};</repeat>{?set $x:=\"a&lt;b\"}{?$x}";
  // Lies one level above the templates, where a name containing ".." would lead.
  std::ofstream(program_ + "/secret.htm") << "secret";
  PCApplication app;
  app.startup(program_, &config_, false);
  // Returns what was written even when no page was found, marked with "(none) ", so a case can
  // check the result and the text together.
  auto rendered = [&app](const char* name) {
    XMemoryStream out;
    const bool found = app.renderPage(name, out);
    std::string text(static_cast<size_t>(out.size()), '\0');
    out.rewind();
    out.read(text.data(), out.size());
    return found ? text : "(none) " + text;
  };
  // The expected text is built from the application's own list, with the ampersand escaped as a
  // page must show it: "Arts & Entertainment" becomes "Arts &amp; Entertainment;".
  std::string categories;
  for (const char* name : PCApplication::kCategories) {
    std::string escaped(name);
    if (const size_t amp = escaped.find('&'); amp != std::string::npos) {
      escaped.replace(amp, 1, "&amp;");
    }
    categories += escaped + ";";
  }
  EXPECT_EQ(rendered("page.htm"), categories + "&quot;a&lt;b&quot;");
  // Both names give no page, but a name that is no plain file name writes nothing, while a missing
  // template leaves a message in the output.
  EXPECT_EQ(rendered("../secret.htm"), "(none) ");
  EXPECT_EQ(rendered("missing.htm"), "(none) Unable to find template:missing.htm");
}

// "-r name -ro file" renders the template into the file, replacing what it held; without
// "-ro" the file is "report.log"; a name that is no plain file name writes nothing.
TEST_F(PCApplicationTest, TheReportWordsRenderATemplateIntoAFile) {
  std::ofstream(program_ + "/TEMPLATE/report.htm") << "{?display \"&lt;ok&gt;\"}";
  PCApplication app;
  app.startup(program_, &config_, false);
  PCApplicationActions actions(app);
  // Longer than the four characters of the new report, so a file that was not cut would show a
  // rest of the old text.
  std::ofstream(program_ + "/out.txt") << "old contents that are longer";
  runCommandLine("-r report.htm -ro " + RWCString(program_ + "/out.txt"), actions);
  EXPECT_EQ(test::readFileBytes(program_ + "/out.txt"), "<ok>");
  // The default name is relative and lands in the program directory, where start-up has moved the
  // process.
  runCommandLine("-r report.htm", actions);
  EXPECT_EQ(test::readFileBytes(program_ + "/report.log"), "<ok>");
  runCommandLine("-r ../report.htm -ro " + RWCString(program_ + "/bad.txt"), actions);
  EXPECT_FALSE(fs::exists(program_ + "/bad.txt"));
}

// Command texts run on the application itself: the preferences, schedules and subscriptions
// they change are what its shutdown stores.
TEST_F(PCApplicationTest, CommandTextsChangeWhatShutdownStores) {
  {
    PCApplication app;
    app.startup(program_, &config_, false);
    PCApplicationActions actions(app);
    // Taken before the commands run, so that the new schedule is known to be the entry at this
    // index.
    const size_t schedules = app.schedules().entries();
    // One text with four commands, each after its own "-h" and run in turn. Fields within a
    // command are joined by "&", and "%2F" stands for a slash.
    runCommandLine(
        "-h proxycache=pc_setprefs&pc_timestamping=bottom&pc_connectname=jo"
        "&pc_proxy=up.test:3128 "
        "-h proxycache=pc_schedcreate&pc_freqset=daily&pc_schedulehour=7 "
        "-h proxycache=pc_specify&pc_specpage=www.a.test%2F&pc_specname=Mine "
        "-h proxycache=pc_helpenable",
        actions);
    // The command's word "bottom" is held as 2 in memory and stored as the word again, as the
    // registry check below shows.
    EXPECT_EQ(app.preferences().timestamping(), 2);
    EXPECT_TRUE(app.preferences().help());
    ASSERT_EQ(app.schedules().entries(), schedules + 1);
    EXPECT_EQ(app.schedules()[schedules].kind(), USchedule::kEveryDay);
    ASSERT_EQ(app.packageList().entries(), 1u);
    EXPECT_EQ(app.packageList()[0]->packageUrl(), "http://corvia.local/USER/qspec1.htm");
    // Over HTTP the same command needs a token, which no text here carries.
    EXPECT_FALSE(app.commandTokenMatches(""));
    app.shutdown();
  }
  EXPECT_EQ(storedPreference("Timestamping").asString(), "bottom");
  EXPECT_EQ(storedPreference("ConnName").asString(), "jo");
  EXPECT_EQ(storedPreference("httpProxy").asString(), "http://up.test:3128");
  PCApplication again;
  again.startup(program_, &config_, false);
  // Last in the list because the command appended it and the file keeps the order.
  EXPECT_EQ(again.schedules()[again.schedules().entries() - 1].kind(), USchedule::kEveryDay);
  ASSERT_NE(again.siteDb().find("http://corvia.local/USER/qspec1.htm"), nullptr);
  EXPECT_EQ(again.siteDb().find("http://corvia.local/USER/qspec1.htm")->name(), "Mine");
  EXPECT_TRUE(fs::exists(program_ + "/USER/qspec1.htm"));
}

}  // namespace
}  // namespace corvia
