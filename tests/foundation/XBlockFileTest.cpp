#include "foundation/XBlockFile.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FileFaults.h"
#include "tests/support/StoreLayout.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

using test::readAll;
using test::setWord;
using test::wordAt;
using test::writeAll;

std::string le(std::initializer_list<int32_t> words) {
  std::string s;
  for (int32_t w : words) {
    for (int i = 0; i < 4; ++i) {
      s.push_back(static_cast<char>(static_cast<uint32_t>(w) >> (8 * i)));
    }
  }
  return s;
}

// The used blocks of a file, given the data offsets the test still holds.
std::vector<test::Extent> usedBlocks(const std::string& bytes, const std::vector<int32_t>& ds) {
  std::vector<test::Extent> used;
  for (int32_t d : ds) {
    used.push_back({d - 4, wordAt(bytes, d - 4)});
  }
  return used;
}

class XBlockFileTest : public ::testing::Test {
 protected:
  std::string path(const std::string& leaf = "store.dat") const { return dir_.path() + "/" + leaf; }

  std::string bytes() const { return readAll(path()); }

  // A free entry (offset, size) of the head page.
  std::pair<int32_t, int32_t> headEntry(int i, int32_t n = 32) const {
    const std::string b = bytes();
    return {wordAt(b, 16 + 4 * i), wordAt(b, 16 + 4 * n + 4 * i)};
  }

  int32_t headCount(int32_t n = 32) const { return wordAt(bytes(), 16 + 8 * n); }

  test::TempDir dir_;
};

TEST_F(XBlockFileTest, NewFileIsFormattedExactly) {
  {
    XBlockFile f(path());
    ASSERT_TRUE(f.isValid());
    EXPECT_EQ(f.start(), -1);
  }
  std::string expected = le({-1, 280, 268, 0x1235});
  expected.append(256, '\0');
  expected += le({0, 12});
  EXPECT_EQ(bytes(), expected);
}

TEST_F(XBlockFileTest, RequestsRoundToWholeWordsAfterTheSizeWord) {
  struct Case {
    int32_t n;
    int32_t blockSize;
  };

  const Case cases[] = {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 12}, {40, 44}, {264, 268}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    XBlockFile f(path("r" + std::to_string(c.n)));
    EXPECT_EQ(f.allocate(c.n), 284);
    EXPECT_EQ(f.start(), 284);
    EXPECT_EQ(f.endOfData(), 280 + c.blockSize);
    const std::string b = readAll(path("r" + std::to_string(c.n)));
    EXPECT_EQ(wordAt(b, 0), 284);
    EXPECT_EQ(wordAt(b, 4), 280 + c.blockSize);
    EXPECT_EQ(wordAt(b, 280), c.blockSize);
    // The same block with its contents written in the one call.
    XBlockFile g(path("w" + std::to_string(c.n)));
    EXPECT_EQ(g.allocateWith(std::string(static_cast<size_t>(c.n), 'z')), 284);
    EXPECT_EQ(g.start(), 284);
    const std::string w = readAll(path("w" + std::to_string(c.n)));
    EXPECT_EQ(w.substr(0, 284), b.substr(0, 284));
    EXPECT_EQ(w.substr(284, static_cast<size_t>(c.n)), std::string(static_cast<size_t>(c.n), 'z'));
  }
  XBlockFile f(path("big"));
  EXPECT_THROW(f.allocate(-1), RWBoundsErr);
  EXPECT_THROW(f.allocate(XBlockFile::kMaxRequest + 1), RWBoundsErr);
  EXPECT_EQ(f.endOfData(), 280) << "a refused request takes nothing";
}

TEST_F(XBlockFileTest, SmallRemaindersAreAbsorbed) {
  XBlockFile f(path());
  f.allocate(40);                      // 280..324, the first block
  const int32_t b48 = f.allocate(44);  // a 48-byte block at 324
  const int32_t b52 = f.allocate(48);  // a 52-byte block at 372
  f.allocate(4);                       // keeps the others off the end
  f.deallocate(b48);
  f.deallocate(b52);
  // 48 + 52 are adjacent: one entry of 100 bytes.
  EXPECT_EQ(headEntry(0), std::make_pair(324, 100));
  EXPECT_EQ(f.allocate(52), 328) << "56-byte block from the front";
  EXPECT_EQ(headEntry(0), std::make_pair(380, 44));
  EXPECT_EQ(f.allocate(36), 384) << "40 of 44 leaves 4, so the whole 44 is taken";
  EXPECT_EQ(wordAt(bytes(), 380), 44);
  EXPECT_EQ(headCount(), 0);
}

TEST_F(XBlockFileTest, FreedBlocksMergeAndTheEndMovesBack) {
  XBlockFile f(path());
  const int32_t first = f.allocate(40);
  std::vector<int32_t> d;
  for (int i = 0; i < 5; ++i) {
    d.push_back(f.allocate(12));  // 16-byte blocks at 324, 340, 356, 372, 388
  }
  f.deallocate(first);
  EXPECT_EQ(headCount(), 0) << "the first block is never freed";
  f.deallocate(-1);
  f.deallocate(d[4]);
  EXPECT_EQ(f.endOfData(), 388);
  EXPECT_EQ(wordAt(bytes(), 4), 388);
  EXPECT_EQ(headCount(), 0);
  f.deallocate(d[0]);
  f.deallocate(d[1]);
  EXPECT_EQ(headCount(), 1);
  EXPECT_EQ(headEntry(0), std::make_pair(324, 32));
  f.deallocate(d[3]);
  EXPECT_EQ(f.endOfData(), 372) << "the last block again";
  EXPECT_EQ(f.allocate(12), 328) << "reused from the front of the free entry";
  EXPECT_EQ(headEntry(0), std::make_pair(340, 16));
}

TEST_F(XBlockFileTest, TheBlockBetweenTwoFreeBlocksMergesAllThree) {
  XBlockFile f(path());
  f.allocate(40);
  std::vector<int32_t> d;
  for (int i = 0; i < 4; ++i) {
    d.push_back(f.allocate(12));
  }
  f.deallocate(d[0]);
  f.deallocate(d[2]);
  EXPECT_EQ(headCount(), 2);
  f.deallocate(d[1]);
  EXPECT_EQ(headCount(), 1);
  EXPECT_EQ(headEntry(0), std::make_pair(324, 48));
  EXPECT_THROW(f.deallocate(d[1]), RWExternalErr) << "a second free of the same block";
  EXPECT_EQ(headEntry(0), std::make_pair(324, 48));
}

// Page overflow and both unlink cases, then more work on the same file: the cursor must
// never be left on a block that is no longer a page.
TEST_F(XBlockFileTest, PagesOverflowEmptyAndUnlink) {
  XBlockFile f(path());
  std::vector<int32_t> held{f.allocate(40)};
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::string b = bytes();
    EXPECT_EQ(test::checkTiling(test::readStoreLayout(b), usedBlocks(b, held)), "");
  };
  std::vector<int32_t> free16;
  std::vector<int32_t> free8;
  for (int i = 0; i < 32; ++i) {
    free16.push_back(f.allocate(12));
    held.push_back(f.allocate(4));
  }
  for (int i = 0; i < 4; ++i) {
    free8.push_back(f.allocate(4));
    held.push_back(f.allocate(4));
  }
  for (int32_t d : free16) {
    f.deallocate(d);
  }
  EXPECT_EQ(headCount(), 32);
  const int32_t newPage = f.endOfData();
  f.deallocate(free8[0]);
  EXPECT_EQ(wordAt(bytes(), 12 + 264), newPage) << "a second page follows the head";
  EXPECT_EQ(wordAt(bytes(), newPage), 0x1235);
  EXPECT_EQ(wordAt(bytes(), newPage + 264), 12);
  held.push_back(f.allocate(400));  // the page is no longer the last block
  for (size_t i = 1; i < free8.size(); ++i) {
    f.deallocate(free8[i]);
  }
  EXPECT_EQ(wordAt(bytes(), newPage + 260), 4);
  check("two pages");

  // 16-byte requests fit only the head page; the 32nd empties it while the second page
  // still holds entries, so the second page's content moves to the head.
  for (int i = 0; i < 32; ++i) {
    held.push_back(f.allocate(12));
  }
  EXPECT_EQ(wordAt(bytes(), 12 + 264), 12) << "the head is alone again";
  EXPECT_EQ(headCount(), 5) << "four small blocks and the old page's block";
  check("head unlinked");

  // Refill: a third page appears, is emptied and unlinked while not the head.
  std::vector<int32_t> spare;
  for (int i = 0; i < 40; ++i) {
    spare.push_back(f.allocate(20));
    held.push_back(f.allocate(4));
  }
  held.push_back(f.allocate(4));
  for (int32_t d : spare) {
    f.deallocate(d);
  }
  check("refilled");
  for (int i = 0; i < 60; ++i) {
    held.push_back(f.allocate(20));
  }
  check("emptied");
  for (size_t i = 1; i < held.size(); i += 2) {
    f.deallocate(held[i]);
    held[i] = -1;
  }
  std::erase(held, -1);
  for (int i = 0; i < 50; ++i) {
    held.push_back(f.allocate(i % 7 * 4));
  }
  check("after more work");
}

// Thousands of random allocations and frees against a set of held blocks, with the file
// closed and re-opened at random points. Every held block keeps its own fill byte.
TEST_F(XBlockFileTest, RandomWorkKeepsTheFileTiledAndTheDataIntact) {
  std::mt19937 rng(5);
  std::map<int32_t, std::pair<int32_t, unsigned char>> held;  // data offset -> (n, fill)
  auto f = std::make_unique<XBlockFile>(path());
  held[f->allocate(40)] = {40, 0};
  for (int step = 0; step < 6000; ++step) {
    const auto r = static_cast<unsigned>(rng() % 100);
    if (r < 1) {
      f.reset();
      f = std::make_unique<XBlockFile>(path());
    } else if (r < 55 || held.size() < 2) {
      const auto n = static_cast<int32_t>(rng() % (r < 10 ? 700 : 60));
      const auto fill = static_cast<unsigned char>(rng());
      const std::vector<unsigned char> data(static_cast<size_t>(n), fill);
      int32_t d = 0;
      if (rng() % 2 == 0) {
        d = f->allocate(n);
        f->writeAt(d, data.data(), data.size());
      } else {
        d = f->allocateWith(std::string(data.begin(), data.end()));
      }
      ASSERT_EQ(held.count(d), 0u);
      held[d] = {n, fill};
    } else {
      auto it = std::next(held.begin(), static_cast<long>(1 + rng() % (held.size() - 1)));
      f->deallocate(it->first);
      held.erase(it);
    }
    if (step % 500 == 499) {
      const std::string b = bytes();
      std::vector<int32_t> ds;
      for (const auto& [d, v] : held) {
        ds.push_back(d);
        for (int32_t k = 0; k < v.first; ++k) {
          ASSERT_EQ(static_cast<unsigned char>(b[static_cast<size_t>(d + k)]), v.second);
        }
      }
      ASSERT_EQ(test::checkTiling(test::readStoreLayout(b), usedBlocks(b, ds)), "") << step;
    }
  }
}

std::string oldLayoutFile() {
  std::string b = le({-1, 104, 92, static_cast<int32_t>(0xABCD1234)});
  b.append(80, '\0');
  b += le({0, 12});
  return b;
}

TEST_F(XBlockFileTest, OlderLayoutIsReadAndKept) {
  writeAll(path(), oldLayoutFile());
  std::vector<int32_t> held;
  std::vector<int32_t> gaps;
  {
    XBlockFile f(path());
    EXPECT_EQ(f.pageSize(), 92);
    held.push_back(f.allocate(40));
    EXPECT_EQ(held[0], 108);
    for (int i = 0; i < 12; ++i) {
      gaps.push_back(f.allocate(8));
      held.push_back(f.allocate(8));
    }
  }
  {
    XBlockFile f(path());
    for (int32_t d : gaps) {
      f.deallocate(d);
    }
  }
  const std::string b = bytes();
  EXPECT_EQ(wordAt(b, 8), 92);
  EXPECT_EQ(wordAt(b, 12 + 84), 10) << "the head page holds ten entries";
  const int32_t page = wordAt(b, 12 + 88);
  EXPECT_NE(page, 12);
  EXPECT_EQ(wordAt(b, page), 0x1234);
  EXPECT_EQ(wordAt(b, page + 84), 2);
  const test::StoreLayout layout = test::readStoreLayout(b);
  ASSERT_EQ(layout.pages.size(), 1u);
  EXPECT_EQ(test::checkTiling(layout, usedBlocks(b, held)), "");
  XBlockFile f(path());
  EXPECT_EQ(f.allocate(8), gaps[0]);
}

TEST_F(XBlockFileTest, DamagedFilesRaise) {
  std::string valid;
  int32_t secondPage = 0;
  {
    XBlockFile f(path("valid"));
    f.allocate(40);
    std::vector<int32_t> gaps;
    for (int i = 0; i < 34; ++i) {
      gaps.push_back(f.allocate(8));
      f.allocate(8);
    }
    for (int32_t d : gaps) {
      f.deallocate(d);
    }
    valid = readAll(path("valid"));
    secondPage = wordAt(valid, 12 + 264);
  }
  ASSERT_NE(secondPage, 12);

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::string text;  // exact text, or empty for the damage error
    bool atOpen;
  };

  const Case cases[] = {
      {"tag 100", [](std::string& b) { setWord(b, 8, 100); },
       "[FLIST] Free list size error: expected 268, got 100", true},
      {"head magic", [](std::string& b) { setWord(b, 12, 0x9999); },
       "[MAGIC] Bad magic number: 39321 (should be 4661)", true},
      {"older layout magic",
       [](std::string& b) {
         b = oldLayoutFile();
         setWord(b, 12, 0x1235);
       },
       "[MAGIC] Bad magic number: 4661 (should be 4660)", true},
      {"short header", [](std::string& b) { b.resize(11); }, "[READERR] Read error", true},
      {"short head page", [](std::string& b) { b.resize(200); }, "[READERR] Read error", true},
      {"count 33", [](std::string& b) { setWord(b, 12 + 260, 33); }, "", true},
      {"negative count", [](std::string& b) { setWord(b, 12 + 260, -1); }, "", true},
      {"end before the blocks", [](std::string& b) { setWord(b, 4, 100); }, "", true},
      {"first block past the end", [](std::string& b) { setWord(b, 0, 1 << 30); }, "", true},
      {"entry past the end", [](std::string& b) { setWord(b, 16 + 128, 1 << 20); }, "", true},
      {"entries overlap", [](std::string& b) { setWord(b, 20, wordAt(b, 16)); }, "", true},
      {"link past the end", [](std::string& b) { setWord(b, 12 + 264, 1 << 30); }, "", true},
      {"page linked to itself",
       [secondPage](std::string& b) { setWord(b, secondPage + 264, secondPage); }, "", false},
      {"second page magic", [secondPage](std::string& b) { setWord(b, secondPage, 7); },
       "[MAGIC] Bad magic number: 7 (should be 4661)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = valid;
    c.damage(b);
    writeAll(path(), b);
    try {
      XBlockFile f(path());
      ASSERT_FALSE(c.atOpen) << "opened";
      f.allocate(400);
      FAIL() << "no error";
    } catch (const RWxmsg& e) {
      if (c.text.empty()) {
        EXPECT_EQ(std::string(e.why()).rfind("[DAMAGED] ", 0), 0u) << e.why();
      } else {
        EXPECT_EQ(std::string(e.why()), c.text);
      }
    }
  }
  // The high half of the magic is not significant.
  std::string b = valid;
  setWord(b, 12, static_cast<int32_t>(0xFFFF1235));
  writeAll(path(), b);
  EXPECT_NO_THROW(XBlockFile{path()});
}

TEST_F(XBlockFileTest, DamagedSizeWordsAreRefusedAtFree) {
  XBlockFile f(path());
  f.allocate(40);
  const int32_t a = f.allocate(8);
  const int32_t c = f.allocate(8);
  f.allocate(8);
  const int32_t words[] = {0, 4, 13, -12, 1 << 20};
  for (int32_t w : words) {
    SCOPED_TRACE(w);
    f.writeWord(a - 4, w);
    EXPECT_THROW(f.deallocate(a), RWExternalErr);
  }
  EXPECT_THROW(f.deallocate(100), RWExternalErr) << "inside the header";
  EXPECT_THROW(f.deallocate(f.endOfData() + 8), RWExternalErr);
  EXPECT_EQ(headCount(), 0);
  f.deallocate(c);
  EXPECT_EQ(headCount(), 1);
}

TEST_F(XBlockFileTest, NoFileIsCreatedOverOneThatCannotBeOpened) {
  const std::string name = path("sub");
  ASSERT_TRUE(std::filesystem::create_directory(name));
  XBlockFile f(name);
  EXPECT_FALSE(f.isValid());
  EXPECT_TRUE(std::filesystem::is_directory(name));
}

// The same work with its N-th read or write of the file failing, for every N, with the
// outcome accepted for each. Outside an update: the failing call's own error is raised
// (inside one, a read that keeps old bytes for the journal fails as the write it guards),
// and after a failed write the file is broken (later writes fail) until it is opened
// again. Inside one update: the error is raised and the update is undone, so the file
// holds to the byte what it held before, and opens again as it was.
TEST_F(XBlockFileTest, TheNthIoFailing) {
  auto work = [&](XBlockFile& f) {
    std::vector<int32_t> gaps;
    f.allocate(40);
    for (int i = 0; i < 34; ++i) {
      gaps.push_back(f.allocate(8));
      f.allocate(12);
    }
    for (int32_t d : gaps) {
      f.deallocate(d);
    }
    for (int i = 0; i < 36; ++i) {
      f.allocate(8);
    }
  };
  // A file with some blocks already, so that the update overwrites as well as extends.
  writeAll(path(), "");
  {
    XBlockFile f(path());
    std::vector<int32_t> blocks;
    for (int i = 0; i < 40; ++i) {
      blocks.push_back(f.allocate(4 * (i % 7)));
    }
    for (size_t i = 1; i < blocks.size(); i += 3) {
      f.deallocate(blocks[i]);
    }
  }
  const std::string before = readAll(path());
  for (const bool inUpdate : {false, true}) {
    for (const platform::FileOp op : {platform::FileOp::kWrite, platform::FileOp::kRead}) {
      int64_t total = 0;
      {
        test::FaultPlan count{op, path(), -1, 0, false};
        test::FileFaultScope faults(test::hookFor(count));
        writeAll(path(), before);
        XBlockFile f(path());
        f.file().DisableReadCache();
        std::unique_ptr<XBlockFile::Update> update;
        if (inUpdate) {
          update = std::make_unique<XBlockFile::Update>(f);
        }
        work(f);
        total = count.seen;
      }
      ASSERT_GT(total, 30);
      for (int64_t n = 0; n < total; ++n) {
        SCOPED_TRACE(testing::Message() << (inUpdate ? "update, " : "") << n);
        writeAll(path(), before);
        test::FaultPlan plan{op, path(), n, EIO, false};
        {
          test::FileFaultScope faults(test::hookFor(plan));
          std::unique_ptr<XBlockFile> file;
          try {
            file = std::make_unique<XBlockFile>(path());
            XBlockFile& f = *file;
            f.file().DisableReadCache();
            std::unique_ptr<XBlockFile::Update> update;
            if (inUpdate) {
              update = std::make_unique<XBlockFile::Update>(f);
            }
            work(f);
            ADD_FAILURE() << "no error";
          } catch (const RWFileErr& e) {
            // A read that keeps old bytes for the journal fails the write it guards.
            if (op == platform::FileOp::kWrite || !inUpdate) {
              EXPECT_EQ(e.errorType(), op == platform::FileOp::kRead
                                           ? RWFileErr::ErrorType::kReadErr
                                           : RWFileErr::ErrorType::kWriteErr);
            }
          }
          if (file != nullptr && op == platform::FileOp::kWrite) {
            EXPECT_EQ(file->broken(), !inUpdate);
          }
          if (inUpdate) {
            EXPECT_EQ(readAll(path()), before) << "undone to the byte";
          }
        }
        if (inUpdate) {
          XBlockFile again(path());
          EXPECT_EQ(again.endOfData(), wordAt(before, 4));
        } else {
          try {
            XBlockFile again(path());
          } catch (const RWxmsg&) {
            // Outside an update a torn change may be damage; it is reported as such.
          }
        }
      }
    }
  }
}

// The journal keeps the records of earlier updates behind the end of the current one. A run
// killed during its first update must undo only that update, never put back what an
// earlier run's update had kept, whatever number each run gave its updates.
TEST_F(XBlockFileTest, AKilledUpdateUndoesOnlyItselfNotAnEarlierRunsUpdate) {
  const std::string journal = XBlockFile::journalName(path());
  const auto text = [](char c) { return std::string(16, c); };
  const auto put = [](XBlockFile& f, int32_t at, const std::string& s) {
    f.writeAt(at, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  int32_t a = 0;
  int32_t b = 0;
  {
    XBlockFile f(path());
    XBlockFile::Update u(f);
    a = f.allocate(16);
    b = f.allocate(16);
    put(f, a, text('A'));
    put(f, b, text('B'));
    u.commit();
  }
  for (int run = 0; run < 3; ++run) {
    XBlockFile f(path());
    XBlockFile::Update u(f);
    put(f, a, text(static_cast<char>('a' + run)));
    put(f, b, text(static_cast<char>('p' + run)));
    u.commit();
  }
  const std::string before = bytes();
  std::string killedFile;
  std::string killedJournal;
  {
    // The next run changes only `a`, and is killed before its update ends.
    XBlockFile f(path());
    XBlockFile::Update u(f);
    put(f, a, text('x'));
    killedFile = bytes();
    killedJournal = readAll(journal);
    u.commit();
  }
  writeAll(path(), killedFile);
  writeAll(journal, killedJournal);
  testing::internal::CaptureStderr();
  XBlockFile f(path());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(bytes(), before);
}

// An update whose only write is an overwriteAlone writes just the bytes that differ. When
// they lie inside one page the journal is left as it was: a process killed after that write
// leaves the new bytes whole. When they span two pages they are journalled, and a process
// killed before the update ends has them undone at the next opening.
TEST_F(XBlockFileTest, AnOverwriteAloneIsJournalledOnlyWhenItsChangeSpansTwoPages) {
  constexpr int64_t kPage = XBlockFile::kAtomicPage;
  const std::string journal = XBlockFile::journalName(path());
  int32_t at = 0;
  {
    XBlockFile f(path());
    XBlockFile::Update u(f);
    at = f.allocate(static_cast<int32_t>(3 * kPage));
    const std::string old(static_cast<size_t>(3 * kPage), 'o');
    f.writeAt(at, reinterpret_cast<const unsigned char*>(old.data()), old.size());
    u.commit();
  }
  // A record of 64 bytes that starts 32 bytes before a page boundary.
  const int64_t record = (at / kPage + 2) * kPage - 32;

  struct Case {
    const char* name;
    std::vector<int> changed;  // offsets in the record of the bytes that change
    bool journalled;
  };

  const Case cases[] = {
      {"before the boundary", {0, 3, 31}, false},
      {"after the boundary", {32, 40, 63}, false},
      {"on both sides", {30, 33}, true},
      {"nothing", {}, false},
  };
  char next = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string start = bytes();
    std::string rec = start.substr(static_cast<size_t>(record), 64);
    for (int i : c.changed) {
      rec[static_cast<size_t>(i)] = next;
    }
    ++next;
    std::string expected = start;
    expected.replace(static_cast<size_t>(record), rec.size(), rec);
    const std::string journalBefore = readAll(journal);
    std::string killedFile;
    std::string killedJournal;
    {
      XBlockFile f(path());
      XBlockFile::Update u(f);
      f.overwriteAlone(record, rec.data(), rec.size());
      killedFile = bytes();
      killedJournal = readAll(journal);
      u.commit();
    }
    EXPECT_EQ(bytes(), expected);
    EXPECT_EQ(killedFile, expected);
    EXPECT_EQ(killedJournal != journalBefore, c.journalled);
    // Killed before the update ended: the next opening keeps a write inside one page and
    // undoes a journalled one.
    writeAll(path(), killedFile);
    writeAll(journal, killedJournal);
    testing::internal::CaptureStderr();
    { XBlockFile f(path()); }
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(bytes(), c.journalled ? start : expected);
    writeAll(path(), expected);
  }
}

}  // namespace
}  // namespace corvia
