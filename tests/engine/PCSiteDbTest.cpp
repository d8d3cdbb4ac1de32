/*
 * Exercises the database of subscribed sites: its sorted order and schedules in memory, its
 * records in a keyed file or a text file, and its behaviour when a record or the whole store
 * cannot be read. Many tests fill one database, then open a second on the same file and compare
 * what it restores. Where the file is altered in between, the first database sits in an inner
 * block, so that it is gone by then. setFile() comes before restoreFile() or a storing insert, and
 * damage may surface in either of the first two.
 */
#include "engine/PCSiteDb.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classlib/RWExceptions.h"
#include "engine/USite.h"
#include "foundation/XMemoryStream.h"
#include "platform/File.h"
#include "platform/SafeFile.h"
#include "tests/support/SiteSealer.h"
#include "tests/support/StoreLayout.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

using test::recordOf;

std::unique_ptr<USite> makeSite(const std::string& url, const std::string& name) {
  auto site = std::make_unique<USite>();
  site->init(url, "");
  site->description().setName(name);
  return site;
}

// Lists the sites in database order, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> urls(const PCSiteDb& db) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < db.siteCount(); ++i) {
    out.push_back(db.siteAt(i)->packageUrl().str());
  }
  return out;
}

class PCSiteDbTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_.path() + "/" + name; }

  std::string dat() const { return path(PCSiteDb::kKeyedFileName); }

  test::FakeSealer sealer_;
  test::TempDir dir_;
};

TEST_F(PCSiteDbTest, KeepsSitesSortedByNameIgnoringCaseAndVisitsDueOnesFromTheLast) {
  PCSiteDb db;
  db.insert(makeSite("http://b/", "beta"), false);
  db.insert(makeSite("http://A/", "Alpha"), false);
  db.insert(makeSite("http://a/", "alpha"), false);
  // "Alpha" and "alpha" tie when case is ignored, yet both are kept: the URLs differ in case and
  // so name two different sites.
  EXPECT_EQ(urls(db), (std::vector<std::string>{"http://A/", "http://a/", "http://b/"}));
  EXPECT_EQ(db.indexOf(db.find("http://b/")), 2);

  const XTime past = XTime::now().plusSeconds(-3600);
  EXPECT_FALSE(db.anyDue());
  EXPECT_FALSE(db.nextDeliveryTime().isValid());
  db.find("http://A/")->setSchedule(USchedule(past, USchedule::kOnce));
  // Both times have passed: one lies 3600 seconds back, the other 3540. The next delivery time
  // must be the earlier one, whatever the position in the list.
  db.find("http://b/")->setSchedule(USchedule(past.plusSeconds(60), USchedule::kOnce));
  EXPECT_TRUE(db.anyDue());
  EXPECT_EQ(db.nextDeliveryTime().seconds(), past.seconds());
  std::vector<std::string> queued;
  db.deliverDue([&queued](USite* site) { queued.push_back(site->packageUrl().str()); });
  // The walk goes from index 2 down to index 0; the site between them has no schedule and is
  // passed over.
  EXPECT_EQ(queued, (std::vector<std::string>{"http://b/", "http://A/"}));
  // Delivered once, a schedule of kind once is over.
  EXPECT_FALSE(db.anyDue());
}

TEST_F(PCSiteDbTest, RefusesADuplicateAndAnUnknownSite) {
  PCSiteDb db;
  db.insert(makeSite("http://a/", "A"), false);
  // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
  try {
    db.insert(makeSite("http://a/", "B"), false);
    FAIL() << "no error";
  } catch (const RWInternalErr& e) {
    EXPECT_STREQ(e.what(), "Can't insert subscription because it is already in db.");
  }
  USite stranger;
  EXPECT_THROW(db.remove(&stranger), RWBoundsErr);
  // Neither the refused insert nor the refused removal may change the count.
  EXPECT_EQ(db.siteCount(), 1);
}

TEST_F(PCSiteDbTest, StoresOneKeyPerSiteAndReadsThemBack) {
  {
    PCSiteDb db;
    int next = 0;
    // Site A takes 5. Site B draws 5, then 100005, which is 5 again modulo 100000, and settles on
    // 7. The two saves of A use 9 and 11, since each save writes under a new key and drops the old
    // one; A therefore ends as "sub11.001".
    const int draws[] = {5, 5, 100005, 7, 9, 11};
    db.setRandomSource([&] { return draws[next++]; });
    db.setFile(dat(), true);
    db.restoreFile();
    db.insert(makeSite("http://a/", "A"), true);
    // 5 is taken, so is 100005 % 100000: the next draw is used.
    db.insert(makeSite("http://b/", "B"), true);
    EXPECT_EQ(db.keyOf("http://a/"), "sub5.001");
    EXPECT_EQ(db.keyOf("http://b/"), "sub7.001");
    db.find("http://a/")->setError("changed");
    db.save(db.find("http://a/"));
    db.save(db.find("http://a/"));
    EXPECT_EQ(db.keyOf("http://a/"), "sub11.001");
    // Keys are ordered as text, so "sub11.001" comes before "sub7.001".
    EXPECT_EQ(db.storedKeys(), (std::vector<RWCString>{"sub11.001", "sub7.001"}));
    db.remove(db.find("http://b/"));
    EXPECT_EQ(db.storedKeys(), (std::vector<RWCString>{"sub11.001"}));
  }
  PCSiteDb again;
  again.setFile(dat(), true);
  again.restoreFile();
  ASSERT_EQ(urls(again), (std::vector<std::string>{"http://a/"}));
  EXPECT_EQ(again.find("http://a/")->error(), "changed");
  EXPECT_EQ(again.keyOf("http://a/"), "sub11.001");
  EXPECT_FALSE(again.storeWasRecreated());
}

TEST_F(PCSiteDbTest, ARecordOverTheBlockLimitIsRefusedAndTheOldOneSurvives) {
  {
    PCSiteDb db;
    db.setFile(dat(), true);
    db.insert(makeSite("http://a/", "A"), true);
    USite* site = db.find("http://a/");
    // Too long for one record, so the save below must fail. The empty error read back at the end
    // shows that the record written by insert() was still in place.
    site->setError(RWCString('x', 40000));
    try {
      db.save(site);
      FAIL() << "no error";
    } catch (const RWFileErr& e) {
      EXPECT_STREQ(e.what(), "[READERR] Read error");
    }
  }
  PCSiteDb again;
  again.setFile(dat(), true);
  again.restoreFile();
  ASSERT_EQ(again.siteCount(), 1);
  EXPECT_EQ(again.siteAt(0)->error(), "");
}

TEST_F(PCSiteDbTest, ARecordThatNoLongerReadsIsDroppedAndTheOthersLoad) {
  {
    PCSiteDb db;
    db.setFile(dat(), true);
    db.insert(makeSite("http://a/", "A"), true);
    db.insert(makeSite("http://b/", "B"), true);
  }
  std::string bytes;
  ASSERT_EQ(platform::readWholeFile(dat(), bytes), platform::ReadResult::kOk);
  const size_t at = bytes.find("sponsor=http://a/");
  ASSERT_NE(at, std::string::npos);
  // The search starts at the sponsor line of the first site, so only that site's record is
  // damaged.
  const size_t site = bytes.find("<cachesite", at);
  // Both strings are ten characters long, so no offset in the file moves: the store itself stays
  // sound and only this record's text stops reading.
  bytes.replace(site, 10, "<xxxxxxxxx");
  ASSERT_TRUE(platform::replaceFileAtomically(dat(), bytes, 0600));
  {
    PCSiteDb db;
    db.setFile(dat(), true);
    db.restoreFile();
    EXPECT_EQ(urls(db), (std::vector<std::string>{"http://b/"}));
    // The unreadable record has also left the file, but the store was not begun anew.
    EXPECT_EQ(db.storedKeys().size(), 1U);
    EXPECT_FALSE(db.storeWasRecreated());
  }
}

TEST_F(PCSiteDbTest, ARecordThatCannotBeReadNowStaysInTheFile) {
  {
    PCSiteDb db;
    db.setFile(dat(), true);
    db.insert(makeSite("http://a/", "A"), true);
    db.insert(makeSite("http://b/", "B"), true);
    // A record over several pages of the file, so that one of them can fail alone.
    db.find("http://a/")->setError(RWCString('x', 20000));
    db.save(db.find("http://a/"));
  }
  std::string bytes;
  ASSERT_EQ(platform::readWholeFile(dat(), bytes), platform::ReadResult::kOk);
  const size_t at = bytes.find(std::string(12000, 'x'));
  ASSERT_NE(at, std::string::npos);
  // An offset well inside the run of 12000 characters, and so inside the large record, away from
  // its start.
  const auto record = static_cast<int64_t>(at + 10000);
  {
    PCSiteDb db;
    // The bytes of the first record cannot be read: an I/O error, not damage.
    bool failed = false;
    // Fails each read of the store that covers the chosen byte, that is offset <= record < offset
    // + n. Returning 0 lets other operations go on as usual. The hook is set before setFile(), so
    // it also covers the opening.
    platform::setFileFaultHook(
        [&](platform::FileOp op, const std::string& file, int64_t offset, size_t n) {
          if (op == platform::FileOp::kRead && file == dat() && offset <= record &&
              record < offset + static_cast<int64_t>(n)) {
            failed = true;
            return EIO;
          }
          return 0;
        });
    db.setFile(dat(), true);
    db.restoreFile();
    // Removed before the checks, so that later reads succeed; the hook also refers to local
    // variables of this block.
    platform::setFileFaultHook({});
    ASSERT_TRUE(failed);
    EXPECT_EQ(db.siteCount(), 1);
    // One site was loaded but two keys remain: a record that fails with an I/O error is kept,
    // whereas one whose text is damaged is dropped.
    EXPECT_EQ(db.storedKeys().size(), 2U) << "the unread record stays";
    EXPECT_FALSE(db.storeWasRecreated());
    EXPECT_FALSE(db.vouchesForCaches()) << "no cache may be removed as an orphan now";
  }
  PCSiteDb again;
  again.setFile(dat(), true);
  again.restoreFile();
  EXPECT_EQ(urls(again), (std::vector<std::string>{"http://a/", "http://b/"}));
  // Once all records can be read again, the database vouches for the caches again.
  EXPECT_TRUE(again.vouchesForCaches());
}

TEST_F(PCSiteDbTest, ADamagedStoreIsKeptAsideAndBegunAnew) {
  ASSERT_TRUE(platform::replaceFileAtomically(dat(), std::string(600, '\x7f'), 0600));
  PCSiteDb db;
  db.setFile(dat(), true);
  db.restoreFile();
  EXPECT_TRUE(db.storeWasRecreated());
  EXPECT_EQ(db.siteCount(), 0);
  EXPECT_TRUE(platform::pathExists(dat() + ".bad"));
  db.insert(makeSite("http://a/", "A"), true);
  EXPECT_EQ(db.storedKeys().size(), 1U);
}

// A store that cannot be opened, or opens and cannot be walked, is kept under the first free
// ".bad" name and begun anew; when every name is taken it is left exactly as it was and
// the database refuses to go on. Nothing ever deletes it, nor an older kept copy.
TEST_F(PCSiteDbTest, ADamagedStoreIsKeptUnderAFreeNameOrLeftAsItIsNeverDeleted) {
  struct Case {
    const char* name;
    bool walk;       // a sound header and root over a damaged leaf; else junk
    int namesTaken;  // ".bad", ".bad1" ... that exist already
  };

  const Case cases[] = {
      {"junk, one name taken", false, 1},
      {"junk, every name taken", false, 100},
      {"unwalkable, no name taken", true, 0},
      {"unwalkable, every name taken", true, 100},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so the kept copies of one do not take names from another.
    const std::string dir = path("case") + std::to_string(n++);
    ASSERT_TRUE(platform::makeDirectories(dir, 0700));
    const std::string store = dir + "/" + PCSiteDb::kKeyedFileName;
    // Index 0 gives ".bad", index 1 gives ".bad1" and so on; with 100 names taken the last is
    // ".bad99".
    const auto keptName = [&store](int i) {
      return store + ".bad" + (i == 0 ? std::string() : std::to_string(i));
    };
    std::string damaged(600, '\x7f');
    if (c.walk) {
      {
        PCSiteDb db;
        db.setFile(store, true);
        // Forty records make the tree outgrow a single node, so there is a leaf below the root to
        // damage.
        for (int i = 0; i < 40; ++i) {
          db.insert(makeSite("http://s" + std::to_string(i) + "/", "S"), true);
        }
      }
      ASSERT_EQ(platform::readWholeFile(store, damaged), platform::ReadResult::kOk);
      // The tree's header is the file's first block; a leaf that claims 30 keys is damage.
      const int32_t root = test::wordAt(damaged, 284);
      // The word at 284 gives the offset of the root, the word at root + 4 that of the leaf, and
      // the leaf's first word is its key count. Header and root stay intact, so the store still
      // opens.
      test::setWord(damaged, test::wordAt(damaged, root + 4), 30);
    }
    ASSERT_TRUE(platform::replaceFileAtomically(store, damaged, 0600));
    for (int i = 0; i < c.namesTaken; ++i) {
      ASSERT_TRUE(platform::replaceFileAtomically(keptName(i), "older", 0600));
    }
    std::vector<std::string> reports;
    // Set only after the case has been prepared, so that exactly one report is expected: the name
    // the damaged store was kept under, or an empty one if it was not kept.
    platform::setDamageReporter([&](std::string_view, const std::string&, const std::string& as) {
      reports.push_back(as);
    });
    const bool all = c.namesTaken == 100;
    PCSiteDb db;
    // Junk is noticed on opening, by setFile(), but a damaged leaf only when restoreFile() walks
    // the tree; the exception is expected from the matching call.
    if (!c.walk && all) {
      EXPECT_THROW(db.setFile(store, true), RWFileErr);
    } else {
      db.setFile(store, true);
      if (c.walk && all) {
        EXPECT_THROW(db.restoreFile(), RWFileErr);
      } else {
        db.restoreFile();
      }
    }
    // The reporter refers to the vector of this round, which ends with the loop body.
    platform::setDamageReporter({});
    ASSERT_EQ(reports.size(), 1U);
    for (int i = 0; i < c.namesTaken; ++i) {
      std::string older;
      ASSERT_EQ(platform::readWholeFile(keptName(i), older), platform::ReadResult::kOk);
      EXPECT_EQ(older, "older") << "an older kept copy is never replaced";
    }
    std::string now;
    ASSERT_EQ(platform::readWholeFile(store, now), platform::ReadResult::kOk);
    if (all) {
      EXPECT_EQ(reports[0], "");
      EXPECT_EQ(now, damaged) << "a store that cannot be kept aside is left as it was";
      EXPECT_FALSE(db.storeWasRecreated());
      continue;
    }
    // Names are taken from index 0 upwards, so the first free one has the index namesTaken:
    // ".bad1" when one is taken, ".bad" when none is.
    EXPECT_EQ(reports[0], keptName(c.namesTaken));
    std::string kept;
    ASSERT_EQ(platform::readWholeFile(keptName(c.namesTaken), kept), platform::ReadResult::kOk);
    EXPECT_EQ(kept, damaged);
    EXPECT_TRUE(db.storeWasRecreated());
    db.insert(makeSite("http://new/", "N"), true);
    // Compared with siteCount() rather than 1, because the walk may have read some sites before it
    // met the damaged leaf.
    EXPECT_EQ(db.storedKeys().size(), static_cast<size_t>(db.siteCount()))
        << "the new store holds what was read and what came after";
  }
}

TEST_F(PCSiteDbTest, ConvertsTheTextFileOnceAndAgainAfterAnInterruptedConversion) {
  std::string text;
  // Written out of order, with the URL as the name, so the order after the conversion shows that
  // the sites were sorted.
  for (const char* url : {"http://c/", "http://a/", "http://b/"}) {
    text += recordOf(*makeSite(url, url));
  }
  const std::string cfg = path(PCSiteDb::kTextFileName);
  ASSERT_TRUE(platform::replaceFileAtomically(cfg, text, 0600));
  // What a conversion that was killed half-way left behind.
  ASSERT_TRUE(platform::replaceFileAtomically(dat() + ".tmp", "partial", 0600));
  {
    PCSiteDb db;
    db.openUserDirectory(dir_.path());
    EXPECT_EQ(db.filePath(), dat());
    EXPECT_TRUE(db.usesBTree());
    EXPECT_EQ(db.storedKeys().size(), 3U);
    EXPECT_EQ(urls(db), (std::vector<std::string>{"http://a/", "http://b/", "http://c/"}));
  }
  EXPECT_FALSE(platform::pathExists(dat() + ".tmp"));
  // The converted text file, which may hold older unsealed credentials, is gone.
  EXPECT_FALSE(platform::pathExists(cfg));
  // A text file that turns up again is not read while "subs.dat" exists.
  ASSERT_TRUE(platform::replaceFileAtomically(cfg, recordOf(*makeSite("http://d/", "d")), 0600));
  PCSiteDb again;
  again.openUserDirectory(dir_.path());
  // The site from the new text file must not appear.
  EXPECT_EQ(urls(again), (std::vector<std::string>{"http://a/", "http://b/", "http://c/"}));
}

TEST_F(PCSiteDbTest, TheTextFormRewritesTheWholeFile) {
  const std::string cfg = path(PCSiteDb::kTextFileName);
  PCSiteDb db;
  db.setFile(cfg, false);
  db.insert(makeSite("http://b/", "B"), true);
  db.insert(makeSite("http://a/", "A"), true);
  db.save(nullptr);
  std::string bytes;
  ASSERT_EQ(platform::readWholeFile(cfg, bytes), platform::ReadResult::kOk);
  // The file is exactly the two records one after the other in sorted order, although B was
  // inserted first.
  EXPECT_EQ(bytes, recordOf(*db.find("http://a/")) + recordOf(*db.find("http://b/")));
  PCSiteDb again;
  again.setFile(cfg, false);
  again.restoreFile();
  EXPECT_EQ(urls(again), (std::vector<std::string>{"http://a/", "http://b/"}));
}

}  // namespace
}  // namespace corvia
