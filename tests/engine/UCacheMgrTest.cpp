#include "engine/UCacheMgr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "foundation/XBlockFile.h"
#include "foundation/XDiskTree.h"
#include "foundation/XFileStream.h"
#include "foundation/XPath.h"
#include "platform/File.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TempDir.h"
#include "transport/UListener.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;

XPath native(const std::string& path) {
  XPath p;
  p.set(path, true);
  return p;
}

XURL url(const std::string& t) {
  XURL u;
  u.set(t, 0);
  return u;
}

std::string readAll(XInStream& in) {
  RWCString s;
  in.readString(s, 1 << 20);
  return s.str();
}

constexpr const char* kPatchSponsor = "http://upd.example/update/index.htm";

// A program directory with CACHE and TEMPLATE/PATCH, and a manager over it whose cache
// letters come from a script.
class UCacheMgrTest : public ::testing::Test {
 protected:
  UCacheMgrTest() {
    fs::create_directories(root() + "/CACHE");
    fs::create_directories(root() + "/TEMPLATE/PATCH");
    setUp(mgr_);
  }

  std::string root() const { return tmp_.path(); }

  std::string cacheDir() const { return root() + "/CACHE/"; }

  void setUp(UCacheMgr& mgr) {
    mgr.setDirectory(native(cacheDir()));
    mgr.setProgramDirectory(root());
    mgr.setPseudoHost("corvia.local");
    mgr.setRandomSource([this] {
      if (draws_.empty()) {
        return next_++;
      }
      const int v = draws_.front();
      draws_.pop_front();
      return v;
    });
    mgr.openPatchCache(native(root() + "/TEMPLATE"), kPatchSponsor);
  }

  // Stores a document with a body in `cache`.
  static void put(UCache& cache, const std::string& u, const std::string& body) {
    RWCString key;
    {
      std::unique_ptr<XFileStream> out = cache.createDataFile(key);
      ASSERT_NE(out, nullptr);
      out->write(body.data(), static_cast<int32_t>(body.size()));
    }
    UCacheEntry e;
    e.url = url(u);
    e.fetchTime = XTime(77);
    e.title = "T";
    cache.store(key, e);
  }

  XScopedClock clock_{[] { return int64_t{1000}; }};
  test::TempDir tmp_;
  std::deque<int> draws_;
  int next_ = 0;
  UCacheMgr mgr_;
};

TEST_F(UCacheMgrTest, SponsorIndexRoundTrip) {
  // The scripted letters give "abc", "def" and "ghi".
  UCache* a = mgr_.getCache("http://one/", true);
  mgr_.getCache("http://two/", true);
  mgr_.getCache("http://three/", true);
  EXPECT_EQ(a->name(), "abc");
  EXPECT_TRUE(platform::pathExists(cacheDir() + "abc/abc.dat"));
  put(*a, "http://one/p.htm", "one");
  a->saveToc();
  ASSERT_TRUE(mgr_.saveSponsors(UCacheMgr::kIndexFileName));
  // "http://three/" hashes to bucket 9, "http://two/" to 32 and "http://one/" to 35.
  EXPECT_EQ(test::readFileBytes(cacheDir() + "CACHES.IDX"),
            test::le32Bytes(3) + test::lengthPrefixed("http://three/") +
                test::lengthPrefixed("ghi") + test::lengthPrefixed("http://two/") +
                test::lengthPrefixed("def") + test::lengthPrefixed("http://one/") +
                test::lengthPrefixed("abc"));

  UCacheMgr again;
  setUp(again);
  EXPECT_TRUE(again.LoadSponsors(UCacheMgr::kIndexFileName));
  EXPECT_EQ(again.sponsors().size(), 4U);
  ASSERT_NE(again.getCache("http://three/", false), nullptr);
  EXPECT_EQ(again.getCache("http://three/", false)->name(), "ghi");
  EXPECT_EQ(again.getCache(kPatchSponsor, false), again.patchCache());
  EXPECT_TRUE(again.findCache(url("http://one/p.htm")));
  EXPECT_EQ(again.cacheNameFor(url("http://one/p.htm")), "http://one/");
  EXPECT_EQ(again.totalEntries(), 1U);
}

TEST_F(UCacheMgrTest, SaveCountsOnlyTheRecordsWritten) {
  mgr_.getCache("http://one/", true);
  EXPECT_EQ(mgr_.getCache(kPatchSponsor, true), mgr_.patchCache());
  const mode_t old = umask(022);
  ASSERT_TRUE(mgr_.saveSponsors(UCacheMgr::kIndexFileName));
  umask(old);
  EXPECT_EQ(test::readFileBytes(cacheDir() + "CACHES.IDX"),
            test::le32Bytes(1) + test::lengthPrefixed("http://one/") + test::lengthPrefixed("abc"));

  struct stat st {};

  ASSERT_EQ(stat((cacheDir() + "CACHES.IDX").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the index is the user's alone";
}

TEST_F(UCacheMgrTest, DamagedIndexRecordsAreSkipped) {
  test::writeFileBytes(
      cacheDir() + "CACHES.IDX",
      test::le32Bytes(7) + test::lengthPrefixed("s1") + test::lengthPrefixed("ab") +
          test::lengthPrefixed("s2") + test::lengthPrefixed("../") + test::lengthPrefixed("s3") +
          test::lengthPrefixed("ABC") + test::lengthPrefixed("s4") + test::lengthPrefixed("v") +
          test::lengthPrefixed("s5") + test::lengthPrefixed("xyz") + test::lengthPrefixed("s6") +
          test::lengthPrefixed("xyz") + test::lengthPrefixed("s7") + test::le32Bytes(0x7FFFFFFF));
  EXPECT_TRUE(mgr_.LoadSponsors(UCacheMgr::kIndexFileName));
  // s4 and s5 are sound; s6 would open xyz.dat a second time; s7 is cut short.
  EXPECT_EQ(mgr_.sponsors().size(), 3U);
  EXPECT_TRUE(fs::exists(cacheDir() + "v/v.dat"));
  ASSERT_NE(mgr_.getCache("s5", false), nullptr);
  EXPECT_EQ(mgr_.getCache("s5", false)->name(), "xyz");
  EXPECT_EQ(mgr_.getCache("s6", false), nullptr);
  EXPECT_FALSE(fs::exists(cacheDir() + "../x.dat"));
  EXPECT_EQ(test::readFileBytes(cacheDir() + "CACHES.IDX.bad"),
            test::readFileBytes(cacheDir() + "CACHES.IDX"))
      << "a copy of the damaged index is kept before the next save replaces it";

  // A count larger than the file: the record that is there still loads.
  test::writeFileBytes(
      cacheDir() + "HUGE.IDX",
      test::le32Bytes(0xFFFFFFFF) + test::lengthPrefixed("s") + test::lengthPrefixed("abc"));
  EXPECT_TRUE(mgr_.LoadSponsors("HUGE.IDX"));
  EXPECT_EQ(mgr_.sponsors().size(), 2U);
  ASSERT_NE(mgr_.getCache("s", false), nullptr);
  EXPECT_EQ(mgr_.getCache("s", false)->name(), "abc");
  EXPECT_TRUE(fs::exists(cacheDir() + "HUGE.IDX.bad"));

  // A sound index keeps no copy.
  ASSERT_TRUE(mgr_.saveSponsors("SOUND.IDX"));
  EXPECT_TRUE(mgr_.LoadSponsors("SOUND.IDX"));
  EXPECT_EQ(mgr_.sponsors().size(), 2U);
  EXPECT_FALSE(fs::exists(cacheDir() + "SOUND.IDX.bad"));
}

TEST_F(UCacheMgrTest, IndexThatCannotBeReadIsNeverWrittenOver) {
  const std::string dir = root() + "/locked/";
  const std::string index =
      test::le32Bytes(1) + test::lengthPrefixed("http://one/") + test::lengthPrefixed("abc");
  test::writeFileBytes(dir + "CACHES.IDX", index);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Permission bits bind only an unprivileged user.
    constexpr uid_t kNobody = 65534;
    if (chmod((dir + "CACHES.IDX").c_str(), 0200) != 0) {
      _exit(3);
    }
    if (geteuid() == 0 && (chown(root().c_str(), kNobody, kNobody) != 0 ||
                           chown(dir.c_str(), kNobody, kNobody) != 0 || setgid(kNobody) != 0 ||
                           setuid(kNobody) != 0)) {
      _exit(2);
    }
    UCacheMgr mgr;
    mgr.setDirectory(native(dir));
    if (mgr.LoadSponsors(UCacheMgr::kIndexFileName)) {
      _exit(4);
    }
    _exit(mgr.saveSponsors() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a save over an index that could not be read must fail";
  EXPECT_EQ(test::readFileBytes(dir + "CACHES.IDX"), index);
}

TEST_F(UCacheMgrTest, MissingIndexLeavesThePatchCache) {
  EXPECT_TRUE(mgr_.LoadSponsors(UCacheMgr::kIndexFileName));
  EXPECT_EQ(mgr_.sponsors(), std::vector<RWCString>{kPatchSponsor});
}

TEST_F(UCacheMgrTest, NewCacheNeverReusesARegisteredName) {
  draws_ = {0, 1, 2, 0, 1, 2, 3, 4, 5};
  EXPECT_EQ(mgr_.getCache("s1", true)->name(), "abc");
  EXPECT_EQ(mgr_.getCache("s2", true)->name(), "def");
}

TEST_F(UCacheMgrTest, CacheThatFailsToOpenIsNotKept) {
  test::writeFileBytes(cacheDir() + "abc", "a file where the directory should be");
  draws_ = {0, 1, 2, 3, 4, 5};
  EXPECT_THROW(mgr_.getCache("s1", true), RWExternalErr);
  EXPECT_EQ(mgr_.getCache("s1", false), nullptr);
  EXPECT_EQ(mgr_.sponsors().size(), 1U);
  EXPECT_NE(mgr_.getCache("s1", true), nullptr) << "next draw gives a usable name";
}

TEST_F(UCacheMgrTest, OrphanCachesGoUnlessTheSubscriptionsWereUnreadable) {
  UCache* keep = mgr_.getCache("http://kept/", true);
  mgr_.getCache("http://orphan/", true);
  mgr_.getCache("subscriptions", true);
  put(*keep, "http://kept/a", "x");
  UCache* orphan = mgr_.getCache("http://orphan/", false);
  put(*orphan, "http://orphan/a", "y");
  const std::string orphanDir = cacheDir() + orphan->name().str() + "/";

  auto subscribed = [](const RWCString& s) { return s == "http://kept/"; };
  mgr_.removeOrphanCaches(subscribed, false);
  EXPECT_EQ(mgr_.sponsors().size(), 4U) << "a damaged subscription store removes nothing";

  mgr_.removeOrphanCaches(subscribed, true);
  EXPECT_EQ(mgr_.sponsors().size(), 3U);
  EXPECT_EQ(mgr_.getCache("http://orphan/", false), nullptr);
  EXPECT_NE(mgr_.getCache("subscriptions", false), nullptr);
  EXPECT_NE(mgr_.getCache(kPatchSponsor, false), nullptr);
  EXPECT_TRUE(mgr_.findCache(url("http://kept/a")));
  EXPECT_FALSE(mgr_.findCache(url("http://orphan/a")));
  EXPECT_TRUE(fs::is_directory(orphanDir)) << "the directory stays";
  EXPECT_FALSE(fs::exists(orphanDir + "abc1.MUD"));
}

TEST_F(UCacheMgrTest, CleanUpKeepsTheStoreFilesOfRegisteredCaches) {
  UCache* c = mgr_.getCache("s1", true);  // "abc"
  RWCString key;
  ASSERT_NE(c->createDataFile(key), nullptr);
  c->store(key, [] {
    UCacheEntry e;
    e.url = url("http://s1/a");
    return e;
  }());

  struct Case {
    const char* name;
    bool kept;
  };

  const Case cases[] = {
      {"CACHES.IDX", true}, {"caches.idx", true}, {"abc.dat", true},    {"ABC.Toc", false},
      {"abc.x.dat", true},  {"zzz.dat", false},   {"notes.txt", false}, {"abc.mud", false},
  };
  for (const Case& k : cases) {
    test::writeFileBytes(cacheDir() + k.name, "x");
  }
  test::writeFileBytes(cacheDir() + key.str(), "owned");  // a data file name some cache owns
  fs::create_directories(cacheDir() + "sub");
  mgr_.cleanCacheDirectory();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(fs::exists(cacheDir() + k.name), k.kept);
  }
  EXPECT_TRUE(fs::exists(cacheDir() + key.str()));
  EXPECT_TRUE(fs::is_directory(cacheDir() + "sub"));
  EXPECT_TRUE(fs::exists(cacheDir() + "abc/abc.dat"));
}

TEST_F(UCacheMgrTest, PseudoHostPagesComeFromThePatchCacheFirst) {
  test::writeFileBytes(root() + "/TEMPLATE/home.htm", "local");
  const XURL home = url("http://corvia.local/template/home.htm");
  std::unique_ptr<XInStream> in = mgr_.openDocument(home, true);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(readAll(*in), "local");

  put(*mgr_.patchCache(), "http://upd.example/update/template/home.htm", "patched");
  in = mgr_.openDocument(home, true);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(readAll(*in), "patched");
  EXPECT_TRUE(mgr_.findCache(home));
}

TEST_F(UCacheMgrTest, PseudoHostEntryCarriesTheFileTime) {
  test::writeFileBytes(root() + "/page.htm", "p");
  fs::last_write_time(root() + "/page.htm",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds(std::chrono::seconds(784111777))));
  UCacheEntry e;
  ASSERT_TRUE(mgr_.fetchEntry(url("http://corvia.local/page.htm"), e));
  EXPECT_EQ(e.headers, "Last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
  EXPECT_EQ(e.fetchTime, XTime::fromUnix(1000));

  UCacheEntry refused;
  ASSERT_TRUE(mgr_.fetchEntry(url("http://corvia.local/CACHE/CACHES.IDX"), refused));
  EXPECT_EQ(refused.headers, "") << "a refused file does not show that it exists";
}

TEST_F(UCacheMgrTest, PseudoHostPathsThatLeaveTheServedFilesAreRefused) {
  test::writeFileBytes(root() + "/oem.cfg", "secret");
  test::writeFileBytes(root() + "/USER/subs.dat", "secret");
  test::writeFileBytes(root() + "/USER/pkg.htm", "package");
  test::writeFileBytes(root() + "/CACHE/abc/abc1.MUD", "cached");
  test::writeFileBytes(root() + "/CACHE/page.htm", "cached");
  test::writeFileBytes(root() + "/delivery.log", "log");
  test::writeFileBytes(root() + "/USER/subs.dat.bad", "secret");
  test::writeFileBytes(root() + "/USER/subs.dat.tmp-12", "secret");
  test::writeFileBytes(root() + "/registry/HKEY_LOCAL_MACHINE.reg", "settings");
  fs::create_symlink("/etc", root() + "/etc-link");
  fs::create_symlink(root() + "/oem.cfg", root() + "/innocent.htm");
  // Key files, and the secret store's directory when it lies below the program directory.
  test::writeFileBytes(root() + "/TEMPLATE/secret.key", "key");
  test::writeFileBytes(root() + "/keys/notes.htm", "kept with the key");
  fs::create_symlink(root() + "/keys/notes.htm", root() + "/TEMPLATE/notes.htm");
  setenv("CORVIA_SECRET_DIR", (root() + "/keys").c_str(), 1);
  // The program files: whatever the spelling of the path, an executable is never served.
  test::writeFileBytes(root() + "/delivery", "program");
  test::writeFileBytes(root() + "/tools/helper", "program");
  fs::permissions(root() + "/delivery", fs::perms::owner_all);
  fs::permissions(root() + "/tools/helper", fs::perms::others_exec, fs::perm_options::add);
  fs::create_symlink(root() + "/delivery", root() + "/program.htm");
  const char* refused[] = {
      "/delivery",
      "/./delivery",
      "/.//delivery",
      "/%2e/delivery",
      "/DELIVERY",
      "/tools/./helper",
      "/program.htm",
      "/../oem.cfg",
      "/oem.cfg",
      "/a/../../x",
      "/..%2f..%2fx",
      "/..\\x",
      "/USER/subs.dat",
      "/user/SUBS.DAT",
      "/CACHE/abc/abc1.MUD",
      "/CACHE/page.htm",
      "/delivery.log",
      "/USER/subs.dat.bad",
      "/USER/subs.dat.tmp-12",
      "/registry/HKEY_LOCAL_MACHINE.reg",
      "/etc-link/passwd",
      "/innocent.htm",
      "/TEMPLATE/secret.key",
      "/template/SECRET.KEY",
      "/keys/notes.htm",
      "/TEMPLATE/notes.htm",
      "/USER",
      "/",
      "/nothere.htm",
      "/%00x",
  };
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    const XURL u = url(std::string("http://corvia.local") + path);
    EXPECT_EQ(mgr_.servedLocalFile(u), "");
    EXPECT_EQ(mgr_.openDocument(u, false), nullptr);
  }
  unsetenv("CORVIA_SECRET_DIR");
  const XURL pkg = url("http://corvia.local/USER/pkg.htm");
  std::unique_ptr<XInStream> in = mgr_.openDocument(pkg, false);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(readAll(*in), "package");
}

TEST_F(UCacheMgrTest, DocumentsTitlesAndTimes) {
  UCache* c = mgr_.getCache("s1", true);
  put(*c, "http://s1/a", "body");
  mgr_.getCache("none", false);  // forget the current cache
  std::unique_ptr<XInStream> in = mgr_.openDocument(url("http://s1/a"), true);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(readAll(*in), "body");
  UCacheEntry e;
  ASSERT_TRUE(mgr_.fetchEntry(url("http://s1/a"), e));
  EXPECT_EQ(e.hitCount, 1U) << "a touched read counts";
  EXPECT_EQ(mgr_.openDocument(url("http://s1/none"), true), nullptr);
  EXPECT_EQ(mgr_.pageTitle(url("http://s1/a")), "T");
  EXPECT_EQ(mgr_.pageTitle(url("http://s1/none")), "http://s1/none");
  EXPECT_EQ(mgr_.lastModified(url("http://s1/a")), XTime(77));
  EXPECT_EQ(mgr_.lastModified(url("http://s1/none")), XTime::fromUnix(1000));

  e.headers = "Last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  c->writeEntry(e);
  EXPECT_EQ(mgr_.lastModified(url("http://s1/a")), XTime::fromUnix(784111777));
}

// A record that cannot be read is no entry and no document, and a hit count that cannot be
// written costs only the count: the document is still given. Each is reported once, however
// often it is asked for.
TEST_F(UCacheMgrTest, UnreadableRecordsAndUnwritableCountsAreReportedOnce) {
  UCache* c = mgr_.getCache("s1", true);
  put(*c, "http://s1/bad", "bad body");
  put(*c, "http://s1/good", "good body");
  int32_t at = -1;
  ASSERT_TRUE(c->tree()->find(c->dataFileName(url("http://s1/bad")).view(), nullptr, &at));
  ASSERT_TRUE(c->blockFile()->file().SeekTo(at));
  ASSERT_TRUE(c->blockFile()->file().Write(uint32_t{0x7FFFFFF0}));  // a URL longer than the file

  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    UCacheEntry e;
    EXPECT_FALSE(mgr_.fetchEntry(url("http://s1/bad"), e));
    EXPECT_EQ(mgr_.openDocument(url("http://s1/bad"), true), nullptr);
    EXPECT_EQ(mgr_.pageTitle(url("http://s1/bad")), "http://s1/bad");
  }
  {
    // A full disk: the count cannot be written back.
    test::FaultPlan plan{platform::FileOp::kWrite, ".dat", 0, ENOSPC, true};
    test::FileFaultScope faults(test::hookFor(plan));
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<XInStream> in = mgr_.openDocument(url("http://s1/good"), true);
      ASSERT_NE(in, nullptr);
      EXPECT_EQ(readAll(*in), "good body");
    }
    EXPECT_GT(plan.failed, 0);
  }
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 2) << reported;
  EXPECT_NE(reported.find("http://s1/bad"), std::string::npos) << reported;
  EXPECT_NE(reported.find("http://s1/good"), std::string::npos) << reported;
}

// A data file of another length than its record says is never served as the whole page,
// and the cache says it is not there, so that the next delivery fetches it again.
TEST_F(UCacheMgrTest, ADataFileOfTheWrongLengthIsNotServed) {
  UCache* c = mgr_.getCache("s1", true);
  RWCString key;
  {
    std::unique_ptr<XFileStream> out = c->createDataFile(key);
    ASSERT_NE(out, nullptr);
    out->write("0123456789", 10);
  }
  UCacheEntry e;
  e.url = url("http://s1/cut");
  e.size = 10;
  c->store(key, e);
  ASSERT_TRUE(c->hasData(url("http://s1/cut")));
  test::writeFileBytes(c->directory() + key.str(), "01234");
  testing::internal::CaptureStderr();
  EXPECT_EQ(mgr_.openDocument(url("http://s1/cut"), true), nullptr);
  EXPECT_EQ(mgr_.openDocument(url("http://s1/cut"), true), nullptr);
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
  EXPECT_FALSE(c->hasData(url("http://s1/cut")));
}

// At shutdown the manager writes every table that no longer matches its records, so that
// the next start reads it instead of rebuilding.
TEST_F(UCacheMgrTest, ShutdownSavesTheTablesThatAreStale) {
  std::string dir;
  {
    UCacheMgr mgr;
    setUp(mgr);
    UCache* c = mgr.getCache("s1", true);
    put(*c, "http://s1/a", "body");
    dir = c->directory();
    EXPECT_TRUE(c->tableIsStale());
    ASSERT_TRUE(mgr.saveSponsors(UCacheMgr::kIndexFileName));
  }
  const std::string toc = test::readFileBytes(dir + "abc.toc");
  ASSERT_FALSE(toc.empty());
  UCacheMgr again;
  setUp(again);
  ASSERT_TRUE(again.LoadSponsors(UCacheMgr::kIndexFileName));
  EXPECT_EQ(test::readFileBytes(dir + "abc.toc"), toc) << "trusted, not rebuilt";
  UCacheEntry e;
  EXPECT_TRUE(again.fetchEntry(url("http://s1/a"), e));
}

class Owner : public UListener {
 public:
  void notify(int event, int argument) override {
    EXPECT_EQ(event, 9);
    EXPECT_EQ(argument, 0);
    ++notices;
  }

  int notices = 0;
};

// A session with waiting agents; starting one moves it to running. `onStart` runs inside the
// start, to finish work synchronously.
class FakeSession : public UAgentQueue {
 public:
  FakeSession(UCacheMgr& mgr, int waiting) : mgr_(mgr), waiting_(waiting) {
    for (int i = 0; i < waiting; ++i) {
      mgr_.moveAgent(UCacheMgr::kCreated, UCacheMgr::kWaiting);
    }
  }

  bool startWaitingAgent() override {
    if (waiting_ == 0) {
      return false;
    }
    --waiting_;
    ++started;
    if (order != nullptr) {
      order->push_back(this);
    }
    mgr_.moveAgent(UCacheMgr::kWaiting, UCacheMgr::kRunning);
    if (onStart) {
      onStart();
    }
    return true;
  }

  void finishOne() { mgr_.moveAgent(UCacheMgr::kRunning, UCacheMgr::kFetched); }

  int started = 0;
  std::vector<FakeSession*>* order = nullptr;
  std::function<void()> onStart;

 private:
  UCacheMgr& mgr_;
  int waiting_;
};

TEST(UCacheMgrSchedulerTest, AtMostFiveRunAndSessionsTakeTurns) {
  UCacheMgr mgr;
  Owner owner;
  mgr.setOwner(&owner, 9);
  std::vector<FakeSession*> order;
  FakeSession a(mgr, 12);
  FakeSession b(mgr, 3);
  a.order = &order;
  b.order = &order;
  // Counted, but nothing starts before a session is registered.
  EXPECT_EQ(mgr.agentCount(UCacheMgr::kWaiting), 15);
  mgr.addSession(&a);
  mgr.addSession(&b);
  mgr.startWaitingAgents();
  EXPECT_EQ(mgr.agentCount(UCacheMgr::kRunning), 5);
  EXPECT_EQ(mgr.agentCount(UCacheMgr::kWaiting), 10);
  for (int i = 0; i < 15; ++i) {
    a.finishOne();
    EXPECT_LE(mgr.agentCount(UCacheMgr::kRunning), 5);
  }
  EXPECT_EQ(a.started + b.started, 15);
  EXPECT_EQ(mgr.agentCount(UCacheMgr::kFetched), 15);
  // The first six starts alternate between the sessions.
  ASSERT_GE(order.size(), 6U);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(order[i], i % 2 == 0 ? &b : &a) << i;
  }
  EXPECT_GT(owner.notices, 30);
  mgr.removeSession(&a);
  mgr.removeSession(&b);
}

TEST(UCacheMgrSchedulerTest, SessionsLeavingDuringTheLoopEndIt) {
  UCacheMgr mgr;
  FakeSession a(mgr, 3);
  FakeSession b(mgr, 3);
  std::vector<FakeSession*> order;
  a.order = &order;
  b.order = &order;
  // Each session completes at once and goes away inside its first start.
  a.onStart = [&] {
    a.finishOne();
    mgr.removeSession(&a);
  };
  b.onStart = [&] {
    b.finishOne();
    mgr.removeSession(&b);
  };
  mgr.addSession(&a);
  mgr.addSession(&b);
  mgr.startWaitingAgents();
  EXPECT_EQ(a.started + b.started, 2);
  EXPECT_EQ(mgr.agentCount(UCacheMgr::kWaiting), 4);
}

TEST(UCacheMgrSchedulerTest, DroppedAgentsLeaveTheCounts) {
  UCacheMgr mgr;
  FakeSession a(mgr, 7);
  mgr.addSession(&a);
  mgr.startWaitingAgents();
  ASSERT_EQ(mgr.agentCount(UCacheMgr::kRunning), 5);
  for (int i = 0; i < 5; ++i) {
    mgr.dropAgent(UCacheMgr::kRunning);
  }
  mgr.dropAgent(UCacheMgr::kWaiting);
  EXPECT_EQ(mgr.agentCount(UCacheMgr::kRunning), 0) << "nothing starts inside the drops";
  EXPECT_EQ(mgr.agentCount(UCacheMgr::kFailed), 6);
  mgr.startWaitingAgents();
  EXPECT_EQ(mgr.agentCount(UCacheMgr::kRunning), 1);
  mgr.moveAgent(static_cast<UAgentState>(42), UCacheMgr::kWaiting);  // out of range: ignored
  EXPECT_EQ(mgr.agentCount(static_cast<UAgentState>(42)), 0);
  mgr.removeSession(&a);
}

}  // namespace
}  // namespace corvia
