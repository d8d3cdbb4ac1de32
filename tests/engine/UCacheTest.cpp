#include "engine/UCache.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "engine/UMap.h"
#include "foundation/XBlockFile.h"
#include "foundation/XDiskTree.h"
#include "foundation/XFileStream.h"
#include "foundation/XPath.h"
#include "platform/File.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

XPath native(const std::string& path) {
  XPath p;
  p.set(path, true);
  return p;
}

XURL url(const char* t) {
  XURL u;
  u.set(t, 0);
  return u;
}

UCacheEntry entryFor(const char* u, uint32_t fetchTime = 100, const char* type = "text/html") {
  UCacheEntry e;
  e.url = url(u);
  e.fetchTime = XTime(fetchTime);
  e.headers = RWCString("Content-Type: ") + type + "\r\n";
  e.size = 5;
  return e;
}

// A cache "abc" in a temporary directory whose data file names are drawn from a script.
class UCacheTest : public ::testing::Test {
 protected:
  std::string dir() const { return tmp_.path() + "/abc/"; }

  std::unique_ptr<UCache> openCache() {
    auto c = std::make_unique<UCache>();
    c->setRandomSource([this] {
      if (draws_.empty()) {
        return next_++;
      }
      const int v = draws_.front();
      draws_.pop_front();
      return v;
    });
    c->setDirectory(native(tmp_.path() + "/abc"));
    c->setName("abc");
    return c;
  }

  // Stores a document with a body through a new data file; returns its key.
  RWCString storeDoc(UCache& c, UCacheEntry e, const std::string& body = "hello") {
    e.size = static_cast<uint32_t>(body.size());
    RWCString key;
    {
      std::unique_ptr<XFileStream> out = c.createDataFile(key);
      EXPECT_NE(out, nullptr);
      out->write(body.data(), static_cast<int32_t>(body.size()));
    }
    c.store(key, e);
    return key;
  }

  test::TempDir tmp_;
  std::deque<int> draws_;
  int next_ = 1;
};

TEST_F(UCacheTest, NewCacheHoldsOnlyTheVersionKey) {
  auto c = openCache();
  EXPECT_TRUE(platform::pathExists(dir() + "abc.dat"));
  int32_t at = -1;
  ASSERT_TRUE(c->tree()->find(UCache::kVersionKey, nullptr, &at));
  RWFile& f = c->blockFile()->file();
  int32_t v = 0;
  ASSERT_TRUE(f.SeekTo(at) && f.Read(v));
  EXPECT_EQ(v, 4);
  EXPECT_EQ(c->entryCount(), 0U);
  c->loadToc();
  EXPECT_EQ(c->urlMap().entries(), 0U);
  EXPECT_FALSE(platform::pathExists(dir() + "abc.toc")) << "nothing to rebuild";
}

TEST_F(UCacheTest, StoreFindReadRemoveAndClear) {
  auto c = openCache();
  const RWCString k1 = storeDoc(*c, entryFor("http://h/a.htm#frag"), "body-a");
  const RWCString k2 = storeDoc(*c, entryFor("http://h/c.gif?v=2#top", 100, "image/gif"));
  EXPECT_EQ(k1, "abc1.MUD");
  EXPECT_EQ(c->entryCount(), 2U);
  EXPECT_TRUE(c->contains(url("http://h/a.htm")));
  EXPECT_TRUE(c->contains(url("http://h/c.gif?v=2"))) << "the key is the URL a browser asks for";
  EXPECT_EQ(c->dataFileName(url("http://h/a.htm")), k1);

  UCacheEntry e;
  ASSERT_TRUE(c->find(url("http://h/a.htm"), e));
  EXPECT_EQ(e.key, k1);
  EXPECT_EQ(e.contentType(), "text/html");
  EXPECT_TRUE(c->hasData(url("http://h/a.htm")));
  std::unique_ptr<XFileStream> in = c->openDataStream(url("http://h/a.htm"));
  ASSERT_NE(in, nullptr);
  RWCString body;
  in->readString(body, 100);
  EXPECT_EQ(body, "body-a");
  in.reset();
  EXPECT_FALSE(c->find(url("http://h/none"), e));

  c->remove(url("http://h/a.htm"));
  EXPECT_FALSE(c->contains(url("http://h/a.htm")));
  EXPECT_FALSE(c->findKey(k1));
  EXPECT_FALSE(platform::pathExists(dir() + k1.str()));
  EXPECT_EQ(c->entryCount(), 1U);

  c->saveToc();
  c->clear();
  EXPECT_EQ(c->entryCount(), 0U);
  EXPECT_EQ(c->urlMap().entries(), 0U);
  EXPECT_FALSE(platform::pathExists(dir() + k2.str()));
  EXPECT_FALSE(platform::pathExists(dir() + "abc.toc"));
  EXPECT_TRUE(c->findKey(UCache::kVersionKey)) << "a new database has its version key";
}

TEST_F(UCacheTest, StoringAUrlAgainReplacesItsEntryAndReusesTheSpace) {
  auto c = openCache();
  storeDoc(*c, entryFor("http://h/a.htm"));
  const RWCString first = c->dataFileName(url("http://h/a.htm"));
  storeDoc(*c, entryFor("http://h/b.htm"));
  storeDoc(*c, entryFor("http://h/a.htm", 150));
  const int64_t size = c->blockFile()->file().size();
  const RWCString second = storeDoc(*c, entryFor("http://h/a.htm", 200));
  EXPECT_EQ(c->entryCount(), 2U);
  EXPECT_FALSE(c->findKey(first));
  EXPECT_FALSE(platform::pathExists(dir() + first.str()));
  // The new record is written before the old one goes, so each replacement takes the
  // block the one before it freed.
  EXPECT_EQ(c->blockFile()->file().size(), size) << "the freed record block is reused";
  UCacheEntry e;
  ASSERT_TRUE(c->find(url("http://h/a.htm"), e));
  EXPECT_EQ(e.fetchTime, XTime(200));
  EXPECT_EQ(e.key, second);
}

TEST_F(UCacheTest, PurgeKeepsAnEntryFetchedAtTheBoundary) {
  auto c = openCache();
  storeDoc(*c, entryFor("http://h/old", 999));
  storeDoc(*c, entryFor("http://h/edge", 1000));
  storeDoc(*c, entryFor("http://h/new", 1001));
  c->purge(XTime(1000));
  EXPECT_FALSE(c->contains(url("http://h/old")));
  EXPECT_TRUE(c->contains(url("http://h/edge")));
  EXPECT_TRUE(c->contains(url("http://h/new")));
  EXPECT_EQ(c->entryCount(), 2U);
}

TEST_F(UCacheTest, PurgeSparesTheGivenUrlsWhateverTheirFragment) {
  auto c = openCache();
  storeDoc(*c, entryFor("http://h/old", 1));
  storeDoc(*c, entryFor("http://h/failed", 1));
  storeDoc(*c, entryFor("http://h/also", 1));
  c->purge(XTime(1000), {url("http://h/failed"), url("http://h/also#part"), url("http://h/none")});
  EXPECT_FALSE(c->contains(url("http://h/old")));
  EXPECT_TRUE(c->contains(url("http://h/failed")));
  EXPECT_TRUE(c->contains(url("http://h/also")));
  EXPECT_EQ(c->entryCount(), 2U);
}

TEST_F(UCacheTest, CountsUseTheMediaType) {
  auto c = openCache();
  storeDoc(*c, entryFor("http://h/a", 1, "Text/HTML; charset=utf-8"));
  storeDoc(*c, entryFor("http://h/b", 1, "text/html"));
  storeDoc(*c, entryFor("http://h/c.gif", 1, "image/gif"));
  EXPECT_EQ(c->unreadPageCount(), 2U);
  EXPECT_EQ(c->totalSize(), 15U);
  UCacheEntry e;
  ASSERT_TRUE(c->find(url("http://h/b"), e));
  e.hitCount = 1;
  c->writeEntry(e);
  EXPECT_EQ(c->unreadPageCount(), 1U);
  c->unfreshAll();
  EXPECT_EQ(c->unreadPageCount(), 0U);
  ASSERT_TRUE(c->find(url("http://h/b"), e));
  EXPECT_EQ(e.hitCount, 2U);
}

// A record that still fits its block is written over where it is; one that grows moves to a
// new block. Either way the neighbouring record stays whole.
TEST_F(UCacheTest, WriteEntryRewritesInPlaceOnlyWhatFitsItsBlock) {
  struct Case {
    const char* name;
    const char* title;
    bool inPlace;
  };

  const Case cases[] = {
      {"a read counted", "", true},
      {"a longer title", "a title much longer than the record had room for", false},
      {"a shorter title again", "short", true},
  };
  auto c = openCache();
  const RWCString a = storeDoc(*c, entryFor("http://h/a"));
  const RWCString b = storeDoc(*c, entryFor("http://h/b"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    UCacheEntry e;
    ASSERT_TRUE(c->find(url("http://h/a"), e));
    int32_t before = -1;
    ASSERT_TRUE(c->tree()->find(a.view(), nullptr, &before));
    ++e.hitCount;
    e.title = k.title;
    c->writeEntry(e);
    int32_t after = -1;
    ASSERT_TRUE(c->tree()->find(a.view(), nullptr, &after));
    EXPECT_EQ(after == before, k.inPlace);
    UCacheEntry back;
    ASSERT_TRUE(c->find(url("http://h/a"), back));
    EXPECT_EQ(back.hitCount, e.hitCount);
    EXPECT_EQ(back.title, RWCString(k.title));
    ASSERT_TRUE(c->find(url("http://h/b"), back));
    EXPECT_EQ(back.key, b);
    EXPECT_EQ(back.hitCount, 0u);
  }
}

TEST_F(UCacheTest, WriteEntrySkipsAnEntryThatIsItsOwnParent) {
  auto c = openCache();
  storeDoc(*c, entryFor("http://h/a"));
  UCacheEntry e;
  ASSERT_TRUE(c->find(url("http://h/a"), e));
  e.parentUrl = e.url;
  e.title = "changed";
  c->writeEntry(e);
  ASSERT_TRUE(c->find(url("http://h/a"), e));
  EXPECT_EQ(e.title, "");
}

TEST_F(UCacheTest, LoadMapPlacesPagesUnderTheirParents) {
  auto c = openCache();
  UCacheEntry top = entryFor("http://h/", 1, "text/html; charset=utf-8");
  UCacheEntry child = entryFor("http://h/b", 1, "text/html");
  child.parentUrl = url("http://h/");
  UCacheEntry self = entryFor("http://h/s", 1, "text/html");
  self.parentUrl = url("http://h/s");
  storeDoc(*c, top);
  storeDoc(*c, child);
  storeDoc(*c, self);
  storeDoc(*c, entryFor("http://h/i.gif", 1, "image/gif"));
  UMap map;
  ASSERT_TRUE(c->loadMap(map));
  ASSERT_EQ(map.entries(), 3U);
  EXPECT_EQ(map.name(0), "http://h/");
  EXPECT_EQ(map.depth(0), 2U);
  EXPECT_EQ(map.name(1), "http://h/b");
  EXPECT_EQ(map.depth(1), 3U);
  EXPECT_EQ(map.name(2), "http://h/s");
  EXPECT_EQ(map.depth(2), 2U);
}

TEST_F(UCacheTest, DataFileNamesAvoidKeysAndFilesAndGiveUp) {
  auto c = openCache();
  draws_ = {7};
  storeDoc(*c, entryFor("http://h/a"));  // key abc7.MUD
  test::writeFileBytes(dir() + "abc8.MUD", "stray");
  // 100007 % 100000 = 7, a key; after a collision two numbers make one wider draw:
  // 0 and 8 give 8, a file; 3051 and 1234 give 3051 * 32768 + 1234.
  draws_ = {100007, 0, 8, 3051, 1234};
  RWCString key;
  EXPECT_NE(c->createDataFile(key), nullptr);
  EXPECT_EQ(key, "abc99976402.MUD");

  // Every draw, narrow or wide, names abc0.MUD once it is taken.
  draws_ = {0};
  storeDoc(*c, entryFor("http://h/b"));
  c->setRandomSource([] { return 0; });
  EXPECT_EQ(c->createDataFile(key), nullptr);
  EXPECT_EQ(key, "");
}

// Names are drawn as the program draws them (a 15-bit generator), so more documents than it
// has numbers need the wider draws; each one is read back, after a reopening too.
TEST(UCacheScaleTest, FortyThousandDocumentsStoreAndReadBack) {
  constexpr int kDocuments = 40000;
  const test::TempDir tmp(test::TempDir::memoryBase());
  auto openCache = [&tmp] {
    auto c = std::make_unique<UCache>();
    c->setRandomSource(
        [g = std::minstd_rand(5)]() mutable { return static_cast<int>(g() & 0x7FFF); });
    c->setDirectory(native(tmp.path() + "/abc"));
    c->setName("abc");
    return c;
  };
  auto text = [](int i) {
    return "http://h/s" + std::to_string(i % 97) + "/p" + std::to_string(i);
  };
  std::set<std::string> keys;
  {
    auto c = openCache();
    for (int i = 0; i < kDocuments; ++i) {
      const std::string body = std::to_string(i);
      RWCString key;
      std::unique_ptr<XFileStream> out = c->createDataFile(key);
      ASSERT_NE(out, nullptr) << i;
      out->write(body.data(), static_cast<int32_t>(body.size()));
      out.reset();
      UCacheEntry e = entryFor(text(i).c_str());
      e.size = static_cast<uint32_t>(body.size());
      c->store(key, e);
      keys.insert(key.str());
    }
    EXPECT_EQ(c->entryCount(), static_cast<uint32_t>(kDocuments));
    c->checkpoint();
  }
  EXPECT_EQ(keys.size(), static_cast<size_t>(kDocuments));
  auto c = openCache();
  c->loadToc();
  ASSERT_EQ(c->urlMap().entries(), static_cast<size_t>(kDocuments));
  int wrong = 0;
  for (int i = 0; i < kDocuments; ++i) {
    UCacheEntry e;
    std::unique_ptr<XFileStream> in;
    RWCString body;
    if (c->find(url(text(i).c_str()), e) && (in = c->openDataStream(e.key)) != nullptr) {
      in->readString(body, 100);
    }
    wrong += body == RWCString(std::to_string(i)) ? 0 : 1;
  }
  EXPECT_EQ(wrong, 0);
}

// Three entries stored and the cache closed without a table of contents: the reopened cache
// rebuilds its maps and writes the table in bucket order (c.gif's URL hashes to bucket 16,
// a.htm's and b.htm's to bucket 26, in key order).
TEST_F(UCacheTest, MissingTocIsRebuiltInBucketOrder) {
  {
    auto c = openCache();
    storeDoc(*c, entryFor("http://h/a.htm"));
    storeDoc(*c, entryFor("http://h/b.htm"));
    storeDoc(*c, entryFor("http://h/c.gif", 100, "image/gif"));
  }
  auto c = openCache();
  c->loadToc();
  EXPECT_EQ(c->urlMap().entries(), 3U);
  const std::string golden =
      std::string("1.0.0") + test::le32Bytes(3) + test::lengthPrefixed("http://h/c.gif") +
      test::lengthPrefixed("abc3.MUD") + test::lengthPrefixed("image/gif") +
      test::lengthPrefixed("http://h/a.htm") + test::lengthPrefixed("abc1.MUD") +
      test::lengthPrefixed("text/html") + test::lengthPrefixed("http://h/b.htm") +
      test::lengthPrefixed("abc2.MUD") + test::lengthPrefixed("text/html") +
      test::le32Bytes(1);  // the stamp the record file now carries too
  EXPECT_EQ(test::readFileBytes(dir() + "abc.toc"), golden);

  // The table now agrees with the records, so the next start reads it as it is.
  auto again = openCache();
  again->loadToc();
  EXPECT_EQ(again->dataFileName(url("http://h/b.htm")), "abc2.MUD");
}

TEST_F(UCacheTest, DamagedTocLeadsToARebuild) {
  const std::string good = std::string("1.0.0") + test::le32Bytes(2) +
                           test::lengthPrefixed("http://h/a") + test::lengthPrefixed("abc1.MUD");

  struct Case {
    const char* name;
    std::string toc;
  };

  const Case cases[] = {
      {"cut short", good},
      {"huge count",
       std::string("1.0.0") + test::le32Bytes(0xFFFFFFFF) + test::lengthPrefixed("x")},
      {"huge text", std::string("1.0.0") + test::le32Bytes(1) + test::le32Bytes(0x7FFFFFFF)},
      {"wrong magic", std::string("2.0.0") + test::le32Bytes(0)},
      {"empty", ""},
  };
  {
    auto c = openCache();
    storeDoc(*c, entryFor("http://h/a"));
    storeDoc(*c, entryFor("http://h/b"));
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::writeFileBytes(dir() + "abc.toc", k.toc);
    auto c = openCache();
    c->loadToc();
    EXPECT_EQ(c->urlMap().entries(), 2U);
    EXPECT_TRUE(c->contains(url("http://h/b")));
  }
}

// A table of contents is trusted only when it was written from the records as they are:
// a data file name freed and drawn again for another URL (names come in the same order in
// every run) never makes one URL's page the answer for another, even when the counts agree.
TEST_F(UCacheTest, AStaleTableIsNeverTrustedAndARecordMustHoldItsUrl) {
  draws_ = {1, 1};
  {
    auto c = openCache();
    storeDoc(*c, entryFor("http://h/a"), "page a");  // abc1.MUD
    c->saveToc();
    c->remove(url("http://h/a"));
    storeDoc(*c, entryFor("http://h/b"), "page b");  // abc1.MUD again
    ASSERT_EQ(c->dataFileName(url("http://h/b")), "abc1.MUD");
    EXPECT_TRUE(c->tableIsStale());
  }  // ends without saving the table, as a killed program would
  {
    auto c = openCache();
    c->loadToc();
    UCacheEntry e;
    EXPECT_FALSE(c->find(url("http://h/a"), e));
    ASSERT_TRUE(c->find(url("http://h/b"), e));
    EXPECT_EQ(e.key, "abc1.MUD");
    EXPECT_FALSE(c->tableIsStale()) << "the rebuilt table was saved";
  }
  // A table that claims the current stamp but maps a URL to another URL's record.
  std::string toc = test::readFileBytes(dir() + "abc.toc");
  const size_t at = toc.find("http://h/b");
  ASSERT_NE(at, std::string::npos);
  toc[at + 9] = 'a';
  test::writeFileBytes(dir() + "abc.toc", toc);
  auto c = openCache();
  c->loadToc();
  ASSERT_TRUE(c->contains(url("http://h/a")));
  testing::internal::CaptureStderr();
  UCacheEntry e;
  EXPECT_FALSE(c->find(url("http://h/a"), e));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("named the record of"), std::string::npos);
  EXPECT_FALSE(c->contains(url("http://h/a"))) << "the wrong mapping is forgotten";
  c->remove(url("http://h/a"));
  EXPECT_TRUE(c->findKey("abc1.MUD")) << "removing a stale URL leaves the other page";
  EXPECT_TRUE(platform::pathExists(dir() + "abc1.MUD"));
}

// A checkpoint forces the stored data files and the record file to the device before the
// table of contents is written: one flush per file for a few, one for the file system for
// a delivery's worth; a flush that fails leaves the table stale.
TEST_F(UCacheTest, ACheckpointFlushesBeforeTheTableIsWritten) {
  auto c = openCache();
  for (const int files : {3, 20}) {
    SCOPED_TRACE(files);
    for (int i = 0; i < files; ++i) {
      storeDoc(*c,
               entryFor(("http://h/" + std::to_string(files) + "/" + std::to_string(i)).c_str()));
    }
    std::vector<std::string> synced;
    {
      test::FileFaultScope faults([&](platform::FileOp op, const std::string& p, int64_t, size_t) {
        if (op == platform::FileOp::kSync) {
          synced.push_back(p);
        }
        return 0;
      });
      c->checkpoint();
    }
    EXPECT_FALSE(c->tableIsStale());
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(synced.size(), files > 16 ? 3u : static_cast<size_t>(files) + 2)
        << "the data files (or their file system), the record file, the table";
    EXPECT_NE(synced[synced.size() - 2].find("abc.dat"), std::string::npos);
    EXPECT_NE(synced.back().find("abc.toc"), std::string::npos);
  }
  storeDoc(*c, entryFor("http://h/late"));
  test::FaultPlan plan{platform::FileOp::kSync, "abc", 0, EIO, true};
  test::FileFaultScope faults(test::hookFor(plan));
  EXPECT_THROW(c->checkpoint(), RWFileErr);
  EXPECT_TRUE(c->tableIsStale());
}

// Data files that no record names (a fetch cut off, a replaced page's old copy) go when the
// cache opens, and their number is reported; other files stay.
TEST_F(UCacheTest, DataFilesThatNoRecordNamesAreRemovedAtOpening) {
  {
    auto c = openCache();
    storeDoc(*c, entryFor("http://h/a"));  // abc1.MUD
  }
  for (const char* name : {"abc77.MUD", "abc12345678.MUD", "abc01.MUD", "abc123456789.MUD",
                           "abc7x.MUD", "xyz5.MUD", "notes.txt"}) {
    test::writeFileBytes(dir() + name, "left over");
  }
  auto c = openCache();
  testing::internal::CaptureStderr();
  c->loadToc();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("3 data files"), std::string::npos);
  EXPECT_FALSE(platform::pathExists(dir() + "abc77.MUD"));
  EXPECT_FALSE(platform::pathExists(dir() + "abc12345678.MUD")) << "a wide draw's name";
  EXPECT_FALSE(platform::pathExists(dir() + "abc01.MUD")) << "not abc1.MUD's file";
  for (const char* name : {"abc1.MUD", "abc123456789.MUD", "abc7x.MUD", "xyz5.MUD", "notes.txt"}) {
    EXPECT_TRUE(platform::pathExists(dir() + name)) << name;
  }
}

TEST_F(UCacheTest, RebuildGoesOnWhenTheTocCannotBeWritten) {
  {
    auto c = openCache();
    storeDoc(*c, entryFor("http://h/a"));
    storeDoc(*c, entryFor("http://h/b"));
  }
  // A directory in the table's place: no table can be read, and none can be written.
  std::filesystem::create_directories(dir() + "abc.toc/in-the-way");
  auto c = openCache();
  ASSERT_NO_THROW(c->loadToc());
  EXPECT_EQ(c->urlMap().entries(), 2U);
  EXPECT_TRUE(c->contains(url("http://h/a")));
}

TEST_F(UCacheTest, RebuildKeepsTheFirstKeyOfADuplicatedUrl) {
  {
    auto c = openCache();
    storeDoc(*c, entryFor("http://h/a", 1));  // abc1.MUD
    storeDoc(*c, entryFor("http://h/b", 1));  // abc2.MUD
    // A second record of http://h/a under a later key, as a crash could leave it.
    UCacheEntry dup = entryFor("http://h/a", 2);
    const int32_t at = c->blockFile()->allocate(static_cast<int32_t>(dup.storedSize()));
    ASSERT_TRUE(c->blockFile()->file().SeekTo(at));
    dup.saveOn(c->blockFile()->file());
    ASSERT_TRUE(c->tree()->insert("abc5.MUD", at));
    test::writeFileBytes(dir() + "abc5.MUD", "dup");
  }
  auto c = openCache();
  c->loadToc();
  EXPECT_EQ(c->entryCount(), 2U);
  EXPECT_FALSE(c->findKey("abc5.MUD"));
  EXPECT_FALSE(platform::pathExists(dir() + "abc5.MUD")) << "the duplicate's file goes too";
  UCacheEntry e;
  ASSERT_TRUE(c->find(url("http://h/a"), e));
  EXPECT_EQ(e.key, "abc1.MUD");
  EXPECT_EQ(e.fetchTime, XTime(1));
}

TEST_F(UCacheTest, RebuildDropsOnlyTheRecordThatCannotBeRead) {
  {
    auto c = openCache();
    storeDoc(*c, entryFor("http://h/a"));  // abc1.MUD
    storeDoc(*c, entryFor("http://h/b"));  // abc2.MUD, damaged below
    storeDoc(*c, entryFor("http://h/c"));  // abc3.MUD
    int32_t at = -1;
    ASSERT_TRUE(c->tree()->find("abc2.MUD", nullptr, &at));
    ASSERT_TRUE(c->blockFile()->file().SeekTo(at));
    ASSERT_TRUE(c->blockFile()->file().Write(uint32_t{0}));  // empty URL
  }
  auto c = openCache();
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(c->loadToc());
  const std::string reported = testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("abc2.MUD"), std::string::npos) << reported;
  EXPECT_TRUE(c->contains(url("http://h/a")));
  EXPECT_TRUE(c->contains(url("http://h/c")));
  EXPECT_FALSE(c->contains(url("http://h/b")));
  EXPECT_FALSE(c->findKey("abc2.MUD"));
  EXPECT_EQ(c->entryCount(), 2U);
  EXPECT_FALSE(platform::pathExists(dir() + "abc.dat.bad")) << "the file itself is sound";

  // What is stored now reads back after a restart, with the documents that were kept.
  storeDoc(*c, entryFor("http://h/new", 9));
  c.reset();
  auto again = openCache();
  again->loadToc();
  UCacheEntry e;
  ASSERT_TRUE(again->find(url("http://h/new"), e));
  EXPECT_EQ(e.fetchTime, XTime(9));
  EXPECT_TRUE(again->find(url("http://h/a"), e));
  EXPECT_EQ(again->entryCount(), 3U);
}

TEST_F(UCacheTest, DamagedRecordFileStartsAgainEmpty) {
  std::filesystem::create_directories(dir());
  std::string junk;
  for (int i = 0; i < 2000; ++i) {
    junk += static_cast<char>((i * 7919 + 13) & 0xFF);
  }
  test::writeFileBytes(dir() + "abc.dat", junk);
  std::unique_ptr<UCache> c;
  ASSERT_NO_THROW(c = openCache());
  EXPECT_EQ(c->entryCount(), 0U);
  EXPECT_EQ(c->formatVersion(), 4);
  EXPECT_EQ(test::readFileBytes(dir() + "abc.dat.bad"), junk);

  // Damaged again: the copy kept the first time stays.
  c.reset();
  test::writeFileBytes(dir() + "abc.dat", junk + "2");
  ASSERT_NO_THROW(c = openCache());
  EXPECT_EQ(test::readFileBytes(dir() + "abc.dat.bad"), junk);
  EXPECT_EQ(test::readFileBytes(dir() + "abc.dat.bad1"), junk + "2");
}

// A record file that exists but cannot be opened (out of descriptors, no permission) may be
// sound: it is reported and left as it is, never kept aside or replaced by an empty one.
TEST_F(UCacheTest, ARecordFileThatCannotBeOpenedIsLeftInPlace) {
  {
    auto c = openCache();
    storeDoc(*c, entryFor("http://h/a"));
  }
  const std::string before = test::readFileBytes(dir() + "abc.dat");
  for (const int error : {EMFILE, EACCES}) {
    SCOPED_TRACE(error);
    test::FaultPlan plan{platform::FileOp::kOpen, "abc.dat", 0, error, true};
    test::FileFaultScope faults(test::hookFor(plan));
    testing::internal::CaptureStderr();
    try {
      openCache();
      ADD_FAILURE() << "no exception";
    } catch (const RWExternalErr& e) {
      // The text, then the file and the system's reason on a line of their own.
      EXPECT_EQ(std::string(e.why()), std::string("Unable to open UCache database.\n") + dir() +
                                          "abc.dat: " + std::strerror(error));
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be opened"), std::string::npos);
  }
  EXPECT_EQ(test::readFileBytes(dir() + "abc.dat"), before);
  EXPECT_FALSE(platform::pathExists(dir() + "abc.dat.bad"));
  auto c = openCache();
  c->loadToc();
  EXPECT_TRUE(c->contains(url("http://h/a")));
}

// The store's files are the user's alone, whatever the umask lets others read.
TEST_F(UCacheTest, NewStoreFilesAreReadableByTheUserAlone) {
  const mode_t old = umask(022);
  auto c = openCache();
  storeDoc(*c, entryFor("http://h/a"));
  c->saveToc();
  umask(old);
  for (const char* name : {"abc.dat", "abc.toc"}) {
    SCOPED_TRACE(name);

    struct stat st {};

    ASSERT_EQ(stat((dir() + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(UCacheTest, DamagedRecordFileThatCannotBeKeptAsideIsNeverDeleted) {
  const std::string junk(2000, '\x5A');
  test::writeFileBytes(dir() + "abc.dat", junk);
  test::writeFileBytes(dir() + "abc.dat.bad", "kept");
  for (int i = 1; i < 100; ++i) {
    test::writeFileBytes(dir() + "abc.dat.bad" + std::to_string(i), "kept");
  }
  EXPECT_THROW(openCache(), RWxmsg) << "the cache cannot be opened";
  EXPECT_EQ(test::readFileBytes(dir() + "abc.dat"), junk) << "and its file is still there";
}

TEST_F(UCacheTest, UnopenableRecordFileRaises) {
  test::writeFileBytes(tmp_.path() + "/abc", "a file where the directory should be");
  try {
    openCache();
    ADD_FAILURE() << "no exception";
  } catch (const RWExternalErr& e) {
    // The text, then the record file and the system's reason on a line of their own.
    const std::string why = e.why();
    EXPECT_EQ(why.substr(0, why.find('\n')), "Unable to open UCache database.");
    EXPECT_EQ(why.substr(why.find('\n') + 1), tmp_.path() + "/abc/abc.dat: Not a directory");
  }
}

// A record file of an older format, built with that format's writer: every document is
// still there after the upgrade, and the file says version 4.
TEST_F(UCacheTest, UpgradeOfAnOlderFileKeepsEveryEntry) {
  for (int32_t version = 1; version <= 3; ++version) {
    SCOPED_TRACE(version);
    test::TempDir tmp;
    const std::string d = tmp.path() + "/abc/";
    std::filesystem::create_directories(d);
    {
      XBlockFile file(d + "abc.dat");
      XDiskTree tree(file, 10, 0, 16, 0, -1, 0, 10, 10);
      if (version > 1) {
        const int32_t at = file.allocate(4);
        ASSERT_TRUE(file.file().SeekTo(at) && file.file().Write(version));
        ASSERT_TRUE(tree.insert(UCache::kVersionKey, at));
      }
      for (int i = 0; i < 30; ++i) {
        UCacheEntry e = entryFor(("http://h/p" + std::to_string(i)).c_str(), 50);
        e.version = version;
        e.parentUrl = url("http://h/");
        e.linkDepth = 2;
        if (i == 0) {
          e.redirectUrl = url("http://h/elsewhere");
        }
        const int32_t at = file.allocate(static_cast<int32_t>(e.storedSize()));
        ASSERT_TRUE(file.file().SeekTo(at));
        e.saveOn(file.file());
        ASSERT_TRUE(tree.insert("abc" + std::to_string(i) + ".MUD", at));
      }
    }
    UCache c;
    c.setDirectory(native(d));
    c.setName("abc");
    EXPECT_EQ(c.formatVersion(), 4);
    EXPECT_EQ(c.entryCount(), 30U);
    c.loadToc();
    ASSERT_EQ(c.urlMap().entries(), 30U);
    for (int i = 0; i < 30; ++i) {
      UCacheEntry e;
      ASSERT_TRUE(c.find(url(("http://h/p" + std::to_string(i)).c_str()), e)) << i;
      EXPECT_EQ(e.fetchTime, XTime(50));
      EXPECT_EQ(e.parentUrl.text(0), version > 1 ? "http://h/" : "");
      EXPECT_EQ(e.linkDepth, version > 2 ? 2 : -1);
      EXPECT_EQ(e.kind, i == 0 ? UCacheEntry::Kind::kRedirect : UCacheEntry::Kind::kDocument);
    }
  }
}

}  // namespace
}  // namespace corvia
