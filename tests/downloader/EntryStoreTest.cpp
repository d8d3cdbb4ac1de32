/*
 * Checks the entry store from text dropped on it to the option texts it hands a delivery launcher.
 * An entry's id names its page in the user directory, so the tests follow ids through adding,
 * saving, loading, moving and deleting. The static page builders are pinned to exact bytes first,
 * and the delivery tests then use them as the yardstick for the files written. The fake launcher
 * records option texts, and a temporary directory holds the pages and settings files.
 */
#include "downloader/EntryStore.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/DownloaderPaths.h"
#include "platform/File.h"
#include "platform/Profile.h"
#include "platform/SafeFile.h"
#include "tests/support/FakeDeliveryLauncher.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

std::string sub(const std::string& package) {
  return " -bn -h proxycache=pc_subscribe&pc_package=" + package;
}

std::string del(const std::string& package) {
  return " -bn -h proxycache=pc_deliver&pc_package=" + package;
}

std::string encoded(const std::string& name) {
  return "http%3a%2f%2fcorvia.local%2fuser%2f" + name + ".htm";
}

// One List value as the settings file holds it.
std::string record(const std::string& list,
                   const std::string& title,
                   const std::string& url,
                   const std::string& id) {
  // Each field, the last one included, is followed by the separator, so a record has five fields
  // and five separators. Tests cut or empty single fields to see what load makes of the rest.
  const std::string s(1, EntryStore::kSeparator);
  return list + s + "1" + s + title + s + url + s + id + s;
}

// GoogleTest builds this object anew for each test, so the store starts empty, the first entry
// added gets id 1, and no command or page is carried over.
class EntryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_.programDir = dir_.path();
    ASSERT_TRUE(platform::makeDirectories(paths_.userDir(), 0755));
  }

  std::string page(const std::string& name) const {
    return test::readFileBytes(paths_.userDir() + "/" + name + ".htm");
  }

  test::TempDir dir_;
  DownloaderPaths paths_;
  test::FakeDeliveryLauncher launcher_;
  EntryStore store_;
};

// Each row gives a dropped text and the URL expected from it, with nullopt where it offers none.
// With a "://" mark, the URL starts at the letters right before it: in the "x=" row it starts
// after the '=' and ends at the next blank.
TEST_F(EntryStoreTest, DroppedTextGivesItsUrl) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> url;
  };

  // 9 characters of scheme and host plus 1191 make 1200, so the limit of 1000 cuts off the last
  // 200.
  const std::string longText = "http://h/" + std::string(1191, 'a');
  const Case cases[] = {
      {"between words", "see http://a.b/c here", "http://a.b/c"},
      {"three-letter scheme", "ftp://x", std::nullopt},
      {"no scheme: the first word", "plain words", "plain"},
      {"blanks around", "  http://x/  ", "http://x/"},
      {"ends at the first line break", "http://a\r\nb c", "http://a"},
      {"ends at a TAB", "http://a/\tb", "http://a/"},
      {"https kept whole", "https://h/", "https://h/"},
      {"the scheme after a non-letter", "x=https://h/p q", "https://h/p"},
      {"only the first 1000 characters", longText, longText.substr(0, 1000)},
      {"nothing before the mark", "://x", std::nullopt},
      {"only blanks", "   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EntryStore::droppedUrl(c.text), c.url);
  }
}

// The URL is trimmed and escaped before it goes into the tag. A dig level of 0 leaves the
// attribute out, while 2 writes it with blanks round the sign.
TEST_F(EntryStoreTest, PackagePagesHaveTheirExactBytes) {
  EXPECT_EQ(EntryStore::manualPage("7", "http://host/a.htm", 0),
            "<cachesite name=7>\r\n    <cacheitem href=http://host/a.htm>\r\n</cachesite>\r\n");
  EXPECT_EQ(EntryStore::manualPage("12", " http://host ", 2),
            "<cachesite name=12>\r\n    <cacheitem href=http://host/ diglevel = 2 >\r\n"
            "</cachesite>\r\n")
      << "a bare host gets its '/'";
  EXPECT_EQ(EntryStore::manualPage("3", "http://h/a b\"<x>\x01", 0),
            "<cachesite name=3>\r\n    <cacheitem href=http://h/a%20b%22%3Cx%3E%01>\r\n"
            "</cachesite>\r\n")
      << "nothing in a URL can end the tag";
  EXPECT_EQ(EntryStore::manualPage("4", "http://h/q?a=b", 0),
            "<cachesite name=4>\r\n    <cacheitem href=\"http://h/q?a=b\">\r\n</cachesite>\r\n")
      << "'=' would end an unquoted value";

  const std::vector<Entry> daily = {{"A", "http://a", "1"}, {"B", "http://b/x", "2"}};
  EXPECT_EQ(EntryStore::scheduledPage("Scheduled_Daily", daily),
            "<cachesite name=Scheduled_Daily>\r\n    <cacheitem href=http://a/>\r\n"
            "    <cacheitem href=http://b/x>\r\n</cachesite>\r\n");
  EXPECT_EQ(EntryStore::scheduledPage("Scheduled_Weekly", {}),
            "<cachesite name=Scheduled_Weekly>\r\n</cachesite>\r\n");
}

TEST_F(EntryStoreTest, ListsSurviveASaveAndALoad) {
  const std::string ini = dir_.path() + "/CorviaDownloader.ini";
  // The ids 3, 10 and 7 are out of order and of different lengths: taking the last one gives 7,
  // and comparing them as text also gives 7, so only a numeric maximum yields 10.
  test::writeFileBytes(ini, "[Options]\r\nTime=8:00 am\r\n[List]\r\n" + std::string("1=") +
                                record("0", "A", "http://a/", "3") +
                                "\r\n2=" + record("1", "B", "http://b/", "10") +
                                "\r\n3=" + record("2", "C", "http://c/", "7") + "\r\n");
  store_.load(ini);
  EXPECT_EQ(store_.highestId(), 10);
  EXPECT_EQ(store_.entries(0), (std::vector<Entry>{{"A", "http://a/", "3"}}));
  EXPECT_EQ(store_.entries(1), (std::vector<Entry>{{"B", "http://b/", "10"}}));
  EXPECT_EQ(store_.entries(2), (std::vector<Entry>{{"C", "http://c/", "7"}}));
  const size_t added = store_.addEntry(2, "D", "http://d/");
  EXPECT_EQ(store_.entries(2)[added].id, "11");

  // Far more entries than a fixed buffer of key names would hold, and titles with the
  // typographic quotes of the ANSI code page: „ (the file's separator), ‘ and ’.
  for (int i = 0; i < 1000; ++i) {
    store_.addEntry(i % 3, "Site " + std::to_string(i), "http://s" + std::to_string(i) + "/");
  }
  const size_t quoted = store_.addEntry(1, "\x84Zitat\x93 \x91one\x92", "http://q/\x84");
  ASSERT_TRUE(store_.save(ini));
  EXPECT_EQ(platform::getProfileString(ini, "Options", "Time"), "8:00 am") << "the rest is kept";

  EntryStore loaded;
  loaded.load(ini);
  EXPECT_EQ(loaded.highestId(), store_.highestId());
  for (int list = 0; list < EntryStore::kListCount; ++list) {
    SCOPED_TRACE(list);
    std::vector<Entry> expected = store_.entries(list);
    // The separator cannot stand inside a field, so 0x84 is gone from the loaded title and comes
    // back as %84 in the URL. The other quotes survive, and every other entry must match in full,
    // id included.
    if (list == 1) {
      expected[quoted].title = "Zitat\x93 \x91one\x92";
      expected[quoted].url = "http://q/%84";
    }
    EXPECT_EQ(loaded.entries(list), expected);
  }
  // 3 loaded, 1 added by hand, 1000 from the loop and 1 with quotes make 1005.
  EXPECT_EQ(loaded.entries(0).size() + loaded.entries(1).size() + loaded.entries(2).size(), 1005u);
}

TEST_F(EntryStoreTest, LoadSkipsWhatNoListCanHoldAndMendsIds) {
  const std::string ini = dir_.path() + "/CorviaDownloader.ini";
  // Lists 5 and -1 do not exist, so those records vanish, as does the line without a separator.
  // The last record is cut after 14 characters, which leaves its list, its title and "http" but no
  // id.
  test::writeFileBytes(ini, "[List]\r\n1=" + record("5", "far", "http://f/", "2") +
                                "\r\n2=no separator\r\n3=" + record("-1", "neg", "http://n/", "3") +
                                "\r\n4=" + record("1", "  padded  ", "http://p/", "4") +
                                "\r\n5=" + record("0", "no id", "http://x/", "") +
                                "\r\n6=" + record("0", "word id", "http://y/", "abc") + "\r\n7=" +
                                record("2", "short", "http://s/", "9").substr(0, 14) + "\r\n");
  store_.load(ini);
  EXPECT_EQ(store_.entries(1), (std::vector<Entry>{{"padded", "http://p/", "4"}}));
  // The highest id among the records kept is 4, so the empty id and "abc" are replaced by 5 and 6,
  // and the cut record gets 7.
  EXPECT_EQ(store_.entries(0),
            (std::vector<Entry>{{"no id", "http://x/", "5"}, {"word id", "http://y/", "6"}}))
      << "entries without an id of their own get fresh ones, never a shared page";
  ASSERT_EQ(store_.entries(2).size(), 1u);
  EXPECT_EQ(store_.entries(2)[0].title, "short");
  EXPECT_EQ(store_.entries(2)[0].id, "7");
  EXPECT_EQ(store_.highestId(), 7);

  store_.load(dir_.path() + "/missing.ini");
  EXPECT_TRUE(store_.entries(1).empty());
  EXPECT_EQ(store_.highestId(), 0);
}

TEST_F(EntryStoreTest, TextsThatWouldBreakTheFileAreStoredSafely) {
  const std::string ini = dir_.path() + "/CorviaDownloader.ini";
  // A raw line break would end the record's line in the settings file. In the title CR and LF each
  // come back as a blank, in the URL as %0D and %0A. The second entry shows that the record after
  // it is still read.
  store_.addEntry(0, "two\r\nlines", "http://a/\r\nb");
  store_.addEntry(0, "next", "http://n/");
  ASSERT_TRUE(store_.save(ini));
  EntryStore loaded;
  loaded.load(ini);
  EXPECT_EQ(loaded.entries(0), (std::vector<Entry>{{"two  lines", "http://a/%0D%0Ab", "1"},
                                                   {"next", "http://n/", "2"}}));
}

TEST_F(EntryStoreTest, EntriesMoveBetweenLists) {
  store_.addEntry(0, "A", "http://a/");
  store_.addEntry(0, "B", "http://b/");
  store_.addEntry(1, "C", "http://c/");
  // The moved entry goes to the end of list 1, behind C, so the returned index is 1. It keeps its
  // id, and setEntry below changes title and URL but not the id, so the entry stays tied to the
  // same page name.
  EXPECT_EQ(store_.moveEntry(0, 0, 1), 1u);
  EXPECT_EQ(store_.entries(0), (std::vector<Entry>{{"B", "http://b/", "2"}}));
  EXPECT_EQ(store_.entries(1),
            (std::vector<Entry>{{"C", "http://c/", "3"}, {"A", "http://a/", "1"}}));
  store_.setEntry(1, 1, "A2", "http://a2/");
  EXPECT_EQ(store_.entries(1)[1], (Entry{"A2", "http://a2/", "1"}));
}

TEST_F(EntryStoreTest, DeletingUnsubscribesOnlyPagesThatExist) {
  store_.addEntry(0, "A", "http://a/");
  store_.addEntry(0, "B", "http://b/");
  store_.addEntry(0, "C", "http://c/");
  test::writeFileBytes(paths_.userDir() + "/1.htm", "page");
  test::writeFileBytes(paths_.userDir() + "/3.htm", "page");
  // Entries 1 and 2 go, but only 1 has a page, so a single unsubscribe starts. Entry 3 stays, and
  // so does its file.
  store_.removeEntries(0, {0, 1}, paths_, launcher_);
  EXPECT_EQ(store_.entries(0), (std::vector<Entry>{{"C", "http://c/", "3"}}));
  EXPECT_EQ(
      launcher_.started,
      (std::vector<std::string>{" -bn -h proxycache=pc_unsubscribe&pc_package=" + encoded("1")}));
  EXPECT_FALSE(platform::pathExists(paths_.userDir() + "/1.htm"));
  EXPECT_TRUE(platform::pathExists(paths_.userDir() + "/3.htm"));

  store_.removeEntries(0, {0}, paths_, launcher_);
  EXPECT_TRUE(store_.entries(0).empty());
  EXPECT_EQ(launcher_.started.size(), 2u);
  EXPECT_FALSE(platform::pathExists(paths_.userDir() + "/3.htm"));
}

TEST_F(EntryStoreTest, DeliveriesWritePagesAndStartCommandsInOrder) {
  store_.addEntry(0, "A", "http://a");
  store_.addEntry(0, "skipped", "http://s/");
  store_.addEntry(0, "B", "http://b/x");
  store_.addEntry(1, "D", "http://d/");
  // Kind -1 delivers the selected indexes of one list: 0 and 2 are the entries with ids 1 and 3.
  // Subscribe and deliver come as a pair for one entry before the next entry's pair.
  DeliveryRequest manual;
  manual.kind = -1;
  manual.list = 0;
  manual.selected = {0, 2};
  manual.digLevel = 2;
  store_.deliver(manual, paths_, launcher_);
  EXPECT_EQ(launcher_.started, (std::vector<std::string>{sub(encoded("1")), del(encoded("1")),
                                                         sub(encoded("3")), del(encoded("3"))}));
  EXPECT_EQ(page("1"), EntryStore::manualPage("1", "http://a/", 2));
  EXPECT_EQ(page("3"), EntryStore::manualPage("3", "http://b/x", 2));
  EXPECT_FALSE(platform::pathExists(paths_.userDir() + "/2.htm"));

  struct Case {
    const char* name;
    int kind;
    std::string pageName;
    std::vector<std::string> started;
  };

  // Weekly starts its pair even with no entries. Search and a named page pass their URL unencoded,
  // so the page name goes straight into the option text; names with '&', a blank or ".." start
  // nothing, and neither do kinds 0 and 3.
  const Case cases[] = {
      {"daily", 1, "", {sub(encoded("Daily")), del(encoded("Daily"))}},
      {"weekly, empty", 2, "", {sub(encoded("Weekly")), del(encoded("Weekly"))}},
      {"search",
       4,
       "",
       {sub("http://corvia.local/user/Search.htm"), del("http://corvia.local/user/Search.htm")}},
      {"a named page",
       5,
       "NEWS",
       {sub("http://corvia.local/user/NEWS.htm"), del("http://corvia.local/user/NEWS.htm")}},
      {"a name with a query", 5, "X&PC_ABORT=1", {}},
      {"a name with a blank", 5, "a b", {}},
      {"a name climbing up", 5, "..", {}},
      {"follow only", 0, "", {}},
      {"unknown", 3, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launcher_.started.clear();
    DeliveryRequest request;
    request.kind = c.kind;
    request.pageName = c.pageName;
    store_.deliver(request, paths_, launcher_);
    EXPECT_EQ(launcher_.started, c.started);
  }
  EXPECT_EQ(page("Daily"), EntryStore::scheduledPage("Scheduled_Daily", store_.entries(1)));
  EXPECT_EQ(page("Weekly"), "<cachesite name=Scheduled_Weekly>\r\n</cachesite>\r\n");
  EXPECT_EQ(EntryStore::abortOptions(), " -bn -h proxycache=pc_abort&pc_package=alldeliveries");
}

TEST_F(EntryStoreTest, PagesAreWrittenBeforeDeliveryMadeItsDirectory) {
  // Nothing has created this program directory, so deliver must make the user directory itself
  // before it writes 1.htm. The request leaves digLevel unset, and the page expected is the one
  // for 0.
  DownloaderPaths fresh;
  fresh.programDir = dir_.path() + "/fresh";
  store_.addEntry(0, "A", "http://a/");
  DeliveryRequest manual;
  manual.kind = -1;
  manual.selected = {0};
  store_.deliver(manual, fresh, launcher_);
  EXPECT_EQ(test::readFileBytes(fresh.userDir() + "/1.htm"),
            EntryStore::manualPage("1", "http://a/", 0));
  EXPECT_EQ(launcher_.started.size(), 2u);
}

}  // namespace
}  // namespace corvia
