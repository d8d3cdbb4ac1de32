/*
 * Checks a B-tree kept in the blocks of an XBlockFile, by the bytes on disk as well as through its
 * calls. The fixture opens and closes file and tree as a pair, and helpers build the expected
 * image of a node, read words straight from the file and follow its links to compare the tree's
 * blocks with the store's layout. Small cases fix exact offsets after a split, merge or borrow. A
 * random run is then held against a std::map, and the last tests damage the file or make single
 * reads and writes fail.
 */
#include "foundation/XDiskTree.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classlib/RWExceptions.h"
#include "foundation/XBlockFile.h"
#include "tests/support/FileFaults.h"
#include "tests/support/StoreLayout.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

using test::readAll;
using test::setWord;
using test::wordAt;
using test::writeAll;

// Two digits keep text order equal to number order up to k99; k100 would sort before k11.
std::string key(int i) {
  char b[8];
  std::snprintf(b, sizeof b, "k%02d", i);
  return b;
}

// A node's 488 bytes with keys `first` to `last` (values = key numbers) and `children`.
std::string nodeImage(int first, int last, std::vector<int32_t> children = {}) {
  // The key count is at 0, 21 child links at 4, 20 values at 88 and 20 keys of 16 bytes at 168,
  // which ends at 168 + 320 = 488. Unused links are -1 and other unused slots zero, so comparing a
  // whole node also shows stale entries left behind.
  std::string b(488, '\0');
  const int n = last - first + 1;
  setWord(b, 0, n);
  for (int i = 0; i < 21; ++i) {
    setWord(b, 4 + 4 * i,
            i < static_cast<int>(children.size()) ? children[static_cast<size_t>(i)] : -1);
  }
  for (int i = 0; i < n; ++i) {
    setWord(b, 88 + 4 * i, first + i);
    const std::string k = key(first + i);
    b.replace(static_cast<size_t>(168 + 16 * i), k.size(), k);
  }
  return b;
}

// d is the offset of the node's data; the size word of its block lies 4 bytes before it.
std::string nodeAt(const std::string& file, int32_t d) {
  return file.substr(static_cast<size_t>(d), 488);
}

class XDiskTreeTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path() + "/tree.dat"; }

  // Needs close() before a second call: assigning file_ destroys the old file, on which the old
  // tree_ was built.
  void open() {
    file_ = std::make_unique<XBlockFile>(path());
    tree_ = std::make_unique<XDiskTree>(*file_, 10, 0, 16, 0, -1, 0, 10, 10);
  }

  // The tree goes first, since it was built on the file and must not outlive it.
  void close() {
    tree_.reset();
    file_.reset();
  }

  // A failed ASSERT ends this helper only, and the calling test goes on.
  void insertRange(int first, int last) {
    for (int i = first; i <= last; ++i) {
      ASSERT_TRUE(tree_->insert(key(i), i));
    }
  }

  // Short keys are stored padded with NULs, so each is cut at the first one; a key that fills all
  // 16 bytes has none and is kept whole.
  std::vector<std::string> walk() {
    std::vector<std::string> keys;
    tree_->applyInOrder(tree_->root(), [&](std::string_view k, int32_t) {
      keys.emplace_back(k.substr(0, k.find('\0')));
    });
    return keys;
  }

  // Blocks reachable from the header: the header block and every node block.
  std::vector<test::Extent> treeBlocks(const std::string& b) {
    // An extent starts at the size word, 4 bytes before the data, and that word gives a length
    // that includes itself.
    std::vector<test::Extent> used{{284 - 4, wordAt(b, 280)}};
    std::vector<int32_t> todo;
    if (wordAt(b, 284) != -1) {
      todo.push_back(wordAt(b, 284));
    }
    while (!todo.empty()) {
      const int32_t d = todo.back();
      todo.pop_back();
      used.push_back({d - 4, wordAt(b, d - 4)});
      const int32_t n = wordAt(b, d);
      // A first link of -1 marks a leaf and ends the loop at once; an inner node with n keys has n
      // + 1 children. The links must be free of loops, or this walk never ends.
      for (int i = 0; i <= n && wordAt(b, d + 4) != -1; ++i) {
        todo.push_back(wordAt(b, d + 4 + 4 * i));
      }
    }
    return used;
  }

  // An empty result means that the tree's blocks and the store's layout agree. The bytes come from
  // the file, so changes the tree has not yet written do not show.
  std::string tiling() {
    const std::string b = readAll(path());
    return test::checkTiling(test::readStoreLayout(b), treeBlocks(b));
  }

  // Members are destroyed in reverse order: the tree, then the file, then the directory that holds
  // it.
  test::TempDir dir_;
  std::unique_ptr<XBlockFile> file_;
  std::unique_ptr<XDiskTree> tree_;
};

TEST_F(XDiskTreeTest, NewTreeTakesTheFirstBlockAndTheFirstLeafFollows) {
  open();
  EXPECT_EQ(tree_->headerOffset(), 284);
  EXPECT_EQ(file_->endOfData(), 324);
  std::string b = readAll(path());
  std::string header(40, '\0');
  // Word 0 is the root link, -1 for an empty tree. Word 2 is the form number, word 3 the entry
  // count, word 4 the key length, words 5 and 6 the half order and fill, and word 9 the flag for
  // raw keys.
  const int32_t words[] = {-1, -1, 512, 0, 16, 10, 10, -1, 0, 0};
  for (int i = 0; i < 10; ++i) {
    setWord(header, 4 * i, words[i]);
  }
  EXPECT_EQ(b.substr(284, 40), header);
  ASSERT_TRUE(tree_->insert("k01", 1));
  b = readAll(path());
  // The header block runs from 280 to 324. The leaf's block follows with its size word at 324 and
  // its data at 328, and 324 + 492 = 816 is the new end.
  EXPECT_EQ(tree_->root(), 328);
  EXPECT_EQ(wordAt(b, 284), 328);
  EXPECT_EQ(wordAt(b, 284 + 12), 1);
  EXPECT_EQ(wordAt(b, 324), 492) << "a 492-byte block";
  EXPECT_EQ(nodeAt(b, 328), nodeImage(1, 1));
  EXPECT_EQ(file_->endOfData(), 816);
}

TEST_F(XDiskTreeTest, TwentyOneAscendingKeysSplitTheRootLeaf) {
  open();
  // A node holds at most 20 keys, so the 21st splits the leaf: k01 to k10 stay, k11 moves up as
  // the only key of the new root, and k12 to k21 go to the right leaf.
  insertRange(1, 21);
  const std::string b = readAll(path());
  // The right half takes the next block (data 820), the new root the one after (1312).
  EXPECT_EQ(tree_->root(), 1312);
  EXPECT_EQ(wordAt(b, 284), 1312);
  EXPECT_EQ(wordAt(b, 284 + 12), 21);
  EXPECT_EQ(nodeAt(b, 1312), nodeImage(11, 11, {328, 820}));
  EXPECT_EQ(nodeAt(b, 328), nodeImage(1, 10));
  EXPECT_EQ(nodeAt(b, 820), nodeImage(12, 21));
  EXPECT_EQ(tiling(), "");
}

TEST_F(XDiskTreeTest, RemovingFromAMinimalLeafMergesAndFreesTheRoot) {
  open();
  insertRange(1, 21);
  std::string stored;
  int32_t value = 0;
  // The left leaf drops to 9 keys, below the minimum of 10, and the right one has exactly 10 and
  // can spare none. The 9 keys, k11 from the root and the right 10 therefore join in one full leaf
  // of 20 at 328.
  ASSERT_TRUE(tree_->remove("k01", &stored, &value));
  EXPECT_EQ(stored, "k01");
  EXPECT_EQ(value, 1);
  tree_->flush();
  const std::string b = readAll(path());
  EXPECT_EQ(tree_->root(), 328);
  EXPECT_EQ(wordAt(b, 284), 328);
  EXPECT_EQ(nodeAt(b, 328), nodeImage(2, 21));
  EXPECT_EQ(file_->endOfData(), 1308) << "the root's block was the last one";
  // Words 16 and 144 give the start and length of the free block, 816 to 1308. It stays listed as
  // free although it now lies at the end of the data.
  EXPECT_EQ(wordAt(b, 16), 816) << "the right leaf's block is free";
  EXPECT_EQ(wordAt(b, 16 + 128), 492);
  EXPECT_EQ(tree_->entries(), 20);
  EXPECT_EQ(tiling(), "");
}

TEST_F(XDiskTreeTest, RemovingNextToARichSiblingBorrowsFromIt) {
  open();
  insertRange(1, 22);
  // The right leaf holds 11 keys and can spare one: k11 comes down from the root into the left
  // leaf, and k12 goes up in its place.
  ASSERT_TRUE(tree_->remove("k01", nullptr, nullptr));
  const std::string b = readAll(path());
  EXPECT_EQ(nodeAt(b, 1312), nodeImage(12, 12, {328, 820}));
  EXPECT_EQ(nodeAt(b, 328), nodeImage(2, 11));
  EXPECT_EQ(nodeAt(b, 820), nodeImage(13, 22));
}

TEST_F(XDiskTreeTest, RemovingTheOnlyKeyEmptiesTheTree) {
  open();
  ASSERT_TRUE(tree_->insert("only", 7));
  int32_t value = 0;
  EXPECT_TRUE(tree_->remove("only", nullptr, &value));
  EXPECT_EQ(value, 7);
  EXPECT_EQ(tree_->root(), -1);
  EXPECT_EQ(wordAt(readAll(path()), 284), -1);
  // The leaf's block was the last one, so freeing it moves the end back from 816 to 324.
  EXPECT_EQ(file_->endOfData(), 324);
  EXPECT_FALSE(tree_->find("only", nullptr, &value));
  // A miss overwrites the 7 with -1.
  EXPECT_EQ(value, -1);
}

TEST_F(XDiskTreeTest, DuplicatesAndAbsentKeysWriteNoNode) {
  open();
  insertRange(1, 30);
  std::vector<int64_t> writes;
  // The hook returns 0, so no operation fails; it just records where writes to the tree's file
  // land.
  test::FileFaultScope faults(
      [&](platform::FileOp op, const std::string& p, int64_t offset, size_t) {
        if (op == platform::FileOp::kWrite && p == path()) {
          writes.push_back(offset);
        }
        return 0;
      });
  const std::string before = readAll(path());
  EXPECT_FALSE(tree_->insert("k07", 99));
  EXPECT_EQ(writes, std::vector<int64_t>{284}) << "only the header is written";
  EXPECT_EQ(readAll(path()), before);
  EXPECT_EQ(tree_->entries(), 30);
  writes.clear();
  int32_t value = 0;
  EXPECT_FALSE(tree_->remove("k99", nullptr, &value));
  EXPECT_EQ(value, -1);
  // k00 and k31 lie just outside the stored range, so the two searches miss at opposite ends.
  EXPECT_FALSE(tree_->find("k00", nullptr, &value));
  EXPECT_FALSE(tree_->replaceValue("k31", 5, &value));
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(tree_->replaceValue("k07", 70, &value));
  EXPECT_EQ(value, 7);
  ASSERT_TRUE(tree_->find("k07", nullptr, &value));
  EXPECT_EQ(value, 70);
}

TEST_F(XDiskTreeTest, TextKeysAreBoundedAndCompareAsUnsignedBytes) {
  open();
  ASSERT_TRUE(tree_->insert("abcdefghijklmnop", 16));
  EXPECT_FALSE(tree_->insert("abcdefghijklmnopX", 1)) << "the 17th character is dropped";
  std::string stored;
  int32_t value = 0;
  ASSERT_TRUE(tree_->find("abcdefghijklmnopY", &stored, &value));
  EXPECT_EQ(stored, "abcdefghijklmnop");
  EXPECT_EQ(value, 16);
  const std::string b = readAll(path());
  EXPECT_EQ(b.substr(328 + 168, 16), "abcdefghijklmnop") << "no NUL";
  ASSERT_TRUE(tree_->insert("abcd", 4));
  ASSERT_TRUE(tree_->insert("abc", 3));
  // 0xE9 is above z as an unsigned byte but negative where char is signed; a signed comparison
  // would put this key first instead of last.
  ASSERT_TRUE(tree_->insert("\xE9t\xE9", 9));
  ASSERT_TRUE(tree_->insert("z", 26));
  ASSERT_TRUE(tree_->insert(std::string("ab\0zz", 5), 2));
  EXPECT_EQ(walk(),
            (std::vector<std::string>{"ab", "abc", "abcd", "abcdefghijklmnop", "z", "\xE9t\xE9"}));
}

// A node whose block is too small for a node (its size word says so) is damage: reading it
// would run into the blocks after it.
TEST_F(XDiskTreeTest, ANodeLargerThanItsBlockIsDamage) {
  open();
  ASSERT_TRUE(tree_->insert("only", 1));
  const int32_t root = tree_->root();
  close();
  std::string bytes = readAll(path());
  // Edited while the tree is closed, so nothing it holds in memory can hide or overwrite the
  // change.
  setWord(bytes, root - 4, 16);
  writeAll(path(), bytes);
  file_ = std::make_unique<XBlockFile>(path());
  // The constructor itself raises, so the root node is checked on opening, before a first search.
  EXPECT_THROW(XDiskTree(*file_, 10, 0, 16, 0, -1, 0, 10, 10), RWExternalErr);
}

TEST_F(XDiskTreeTest, RawKeysCompareEveryByte) {
  file_ = std::make_unique<XBlockFile>(path());
  tree_ = std::make_unique<XDiskTree>(*file_, 10, 0, 4, 1, -1, 0, 10, 10);
  ASSERT_TRUE(tree_->insert(std::string("a\0b\0", 4), 1));
  // The two keys differ only after a NUL. Compared as text both would be a, and this insert would
  // be refused as a duplicate.
  ASSERT_TRUE(tree_->insert(std::string("a\0a\0", 4), 2));
  std::string stored;
  ASSERT_TRUE(tree_->find(std::string("a\0b\0", 4), &stored, nullptr));
  EXPECT_EQ(stored, std::string("a\0b\0", 4));
  close();
  file_ = std::make_unique<XBlockFile>(path());
  EXPECT_THROW(XDiskTree(*file_, 10, 0, 16, 0, -1, 0, 10, 10), RWExternalErr)
      << "the header cannot change the caller's key length";
  tree_ = std::make_unique<XDiskTree>(*file_, 10, 0, 4, 0, -1, 0, 10, 10);
  EXPECT_TRUE(tree_->find(std::string("a\0b\0", 4), nullptr, nullptr))
      << "raw keys, as the file says";
  EXPECT_EQ(wordAt(readAll(path()), 284 + 36), 1);
  EXPECT_EQ(tree_->entries(), 2);
}

// Version 0 in a full-size header block, and a header block of the older size: the tree
// counts by walking and writes only the root word.
TEST_F(XDiskTreeTest, OlderHeaderFormIsReadAndKept) {
  for (const bool smallBlock : {false, true}) {
    SCOPED_TRACE(smallBlock);
    std::remove(path().c_str());
    file_ = std::make_unique<XBlockFile>(path());
    // The argument 1 gives a header block of 8 bytes: the size word and the root link, with no
    // room for a count.
    tree_ = std::make_unique<XDiskTree>(*file_, 10, 0, 16, 0, -1, smallBlock ? 1 : 0, 10, 10);
    insertRange(1, 25);
    close();
    std::string b = readAll(path());
    if (!smallBlock) {
      setWord(b, 284 + 8, 0);
      // A false count shows whether this word is used; the tree must still report 25.
      setWord(b, 284 + 12, 12345);
      writeAll(path(), b);
    } else {
      EXPECT_EQ(wordAt(b, 280), 8);
    }
    open();
    EXPECT_TRUE(tree_->oldForm());
    EXPECT_EQ(tree_->entries(), 25);
    insertRange(26, 60);
    EXPECT_EQ(tree_->entries(), 60);
    close();
    const std::string after = readAll(path());
    if (!smallBlock) {
      EXPECT_EQ(after.substr(288, 36), b.substr(288, 36)) << "only the root word is written";
    }
    open();
    EXPECT_EQ(walk().size(), 60u);
    EXPECT_EQ(tiling(), "");
    close();
  }
}

// 10,000 mixed operations against a model that truncates keys to 16 characters, with the
// file closed and re-opened every few hundred operations.
TEST_F(XDiskTreeTest, RandomWorkMatchesAModel) {
  // The fixed seed makes each run repeat the same operations.
  std::mt19937 rng(108);
  std::map<std::string, int32_t> model;
  auto randomKey = [&] {
    // Three letters make short keys collide often, and lengths of 17 to 20 exercise the cut to 16.
    std::string k(1 + rng() % 20, 'a');
    for (char& c : k) {
      c = static_cast<char>('a' + rng() % 3);
    }
    return k;
  };
  open();
  for (int step = 1; step <= 10000; ++step) {
    const std::string k = randomKey();
    const std::string m = k.substr(0, 16);
    const auto v = static_cast<int32_t>(rng() % 100000);
    const auto op = rng() % 10;
    if (op < 4) {
      // emplace leaves an existing entry alone and returns false, which is what insert must do
      // with a duplicate.
      ASSERT_EQ(tree_->insert(k, v), model.emplace(m, v).second) << step;
    } else if (op < 7) {
      std::string stored;
      int32_t got = 0;
      const bool present = model.count(m) != 0;
      ASSERT_EQ(tree_->remove(k, &stored, &got), present) << step;
      if (present) {
        EXPECT_EQ(stored, m);
        EXPECT_EQ(got, model[m]);
        model.erase(m);
      }
    } else if (op < 9) {
      int32_t got = 0;
      ASSERT_EQ(tree_->find(k, nullptr, &got), model.count(m) != 0);
      EXPECT_EQ(got, model.count(m) != 0 ? model[m] : -1);
    } else {
      int32_t old = 0;
      ASSERT_EQ(tree_->replaceValue(k, v, &old), model.count(m) != 0);
      if (model.count(m) != 0) {
        EXPECT_EQ(old, model[m]);
        model[m] = v;
      }
    }
    if (step % 400 == 0) {
      std::vector<std::string> expected;
      for (const auto& [mk, mv] : model) {
        expected.push_back(mk);
      }
      ASSERT_EQ(walk(), expected) << step;
      ASSERT_EQ(tree_->entries(), static_cast<int32_t>(model.size()));
      // Flushed first, because tiling() looks at the file and not at the tree's memory.
      tree_->flush();
      ASSERT_EQ(tiling(), "") << step;
      if (rng() % 2 == 0) {
        close();
        open();
        ASSERT_EQ(tree_->entries(), static_cast<int32_t>(model.size()));
      }
    }
  }
  EXPECT_EQ(tree_->entries(true), static_cast<int32_t>(model.size()));
  close();
  EXPECT_EQ(wordAt(readAll(path()), 284 + 8), 512) << "a recount keeps the full form";
}

TEST_F(XDiskTreeTest, DamagedTreesRaise) {
  open();
  insertRange(1, 45);
  const int32_t root = tree_->root();
  close();
  const std::string valid = readAll(path());
  // With 45 keys the root cannot be a leaf, so these are its first two children. Their offsets are
  // read from the file so that the cases hit real nodes.
  const int32_t left = wordAt(valid, root + 4);
  const int32_t right = wordAt(valid, root + 8);

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };

  const Case cases[] = {
      {"leaf count 30", [&](std::string& b) { setWord(b, left, 30); }},
      {"root count 30", [&](std::string& b) { setWord(b, root, 30); }},
      {"negative count", [&](std::string& b) { setWord(b, right, -2); }},
      {"child links to itself", [&](std::string& b) { setWord(b, root + 8, root); }},
      {"two nodes link to each other",
       [&](std::string& b) {
         // Every link from 0 to the key count is set, so the former leaf looks like a complete
         // inner node that leads back to the root.
         setWord(b, left + 4, root);
         for (int i = 1; i <= wordAt(b, left); ++i) {
           setWord(b, left + 4 + 4 * i, left == root ? right : root);
         }
       }},
      {"child outside the file", [&](std::string& b) { setWord(b, root + 4, 1 << 30); }},
      {"child in the header", [&](std::string& b) { setWord(b, root + 4, 20); }},
      {"leaf with a child", [&](std::string& b) { setWord(b, left + 8, right); }},
      {"inner node without keys", [&](std::string& b) { setWord(b, root, 0); }},
      {"all children shared",
       [&](std::string& b) {
         for (int i = 0; i <= wordAt(b, root); ++i) {
           setWord(b, root + 4 + 4 * i, left);
         }
       }},
      {"root outside the file", [&](std::string& b) { setWord(b, 284, 1 << 30); }},
      {"key length 0", [&](std::string& b) { setWord(b, 284 + 16, 0); }},
      {"key length huge", [&](std::string& b) { setWord(b, 284 + 16, 1 << 30); }},
      {"half order 0", [&](std::string& b) { setWord(b, 284 + 20, 0); }},
      {"fill above the order", [&](std::string& b) { setWord(b, 284 + 24, 11); }},
      {"cut in a node", [&](std::string& b) { b.resize(static_cast<size_t>(right + 100)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = valid;
    c.damage(b);
    const std::function<void(XDiskTree&)> ops[] = {
        [](XDiskTree& t) { t.find("k44", nullptr, nullptr); },
        [](XDiskTree& t) { t.insert("k99", 1); },
        [](XDiskTree& t) {
          for (int i = 1; i <= 45; ++i) {
            t.remove(key(i), nullptr, nullptr);
          }
        },
        [](XDiskTree& t) { t.entries(true); },
    };
    bool raised = false;
    for (const auto& op : ops) {
      // Each operation gets a freshly damaged file, since the one before it may have written to
      // it.
      writeAll(path(), b);
      try {
        XBlockFile f(path());
        XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
        op(t);
      } catch (const RWExternalErr&) {
        raised = true;
      }
    }
    // One raising operation is enough: the search for k44 need not pass the damaged node, while
    // removing every key or recounting reaches more of the tree.
    EXPECT_TRUE(raised);
  }
  // A count word that is merely wrong is no damage: it is kept and moves by one.
  std::string b = valid;
  setWord(b, 284 + 12, INT32_MAX);
  writeAll(path(), b);
  open();
  EXPECT_TRUE(tree_->insert("k99", 1));
  // INT32_MAX plus one wraps to INT32_MIN, while the recount finds the 45 keys and k99.
  EXPECT_EQ(tree_->entries(), INT32_MIN);
  EXPECT_EQ(tree_->entries(true), 46);
}

// The same work with its N-th write or read of the file failing, for every N, with the
// outcome accepted for each: the operation under way raises a file error (a write error
// for a write; a read error, or a write error when the read kept bytes for the journal) and
// is undone, so the tree, in memory and on the file when opened again, holds exactly the
// keys of the operations that returned.
TEST_F(XDiskTreeTest, TheNthIoFailing) {
  struct Outcome {
    std::map<std::string, int32_t> model;
    bool raised = false;
    RWFileErr::ErrorType error{};
  };

  int64_t seenBeforeClose = 0;
  const test::FaultPlan* counting = nullptr;
  auto work = [&](XBlockFile& f, Outcome& out) {
    // Built outside the try, so a failure while the header is made reaches the caller, with the
    // model still empty and no tree to walk.
    XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
    try {
      for (int i = 1; i <= 50; ++i) {
        // The model changes only after the call has returned, so an operation that throws is left
        // out of it, just as the tree must undo it.
        if (t.insert(key(i), i)) {
          out.model[key(i)] = i;
        }
      }
      for (int i = 1; i <= 50; i += 2) {
        if (t.remove(key(i), nullptr, nullptr)) {
          out.model.erase(key(i));
        }
      }
      // Keys 2, 6 and so on to 50 are even, so they are still present after the odd ones were
      // removed.
      for (int i = 2; i <= 50; i += 4) {
        if (t.replaceValue(key(i), -i, nullptr)) {
          out.model[key(i)] = -i;
        }
      }
      t.flush();
      if (counting != nullptr) {
        // Taken before the tree and file are destroyed, so each operation counted is one whose
        // failure can still be caught.
        seenBeforeClose = counting->seen;
      }
    } catch (const RWFileErr& e) {
      out.raised = true;
      out.error = e.errorType();
      // What the tree says now is what the file holds.
      int32_t count = 0;
      t.applyInOrder(t.root(), [&](std::string_view k, int32_t v) {
        ++count;
        EXPECT_EQ(out.model.at(std::string(k.substr(0, k.find('\0')))), v);
      });
      EXPECT_EQ(count, static_cast<int32_t>(out.model.size()));
    }
  };
  for (const platform::FileOp op : {platform::FileOp::kWrite, platform::FileOp::kRead}) {
    int64_t total = 0;
    {
      // Each pass starts from an empty file without a journal, since one left by another pass
      // would not belong to this file.
      std::filesystem::remove(XBlockFile::journalName(path()));
      writeAll(path(), "");
      // The position -1 matches no operation, so this pass fails nothing and only counts.
      test::FaultPlan count{op, path(), -1, 0, false};
      test::FileFaultScope faults(test::hookFor(count));
      counting = &count;
      XBlockFile f(path());
      // Set alike in the counting and the failing runs, so that operation n is the same one in
      // both.
      f.file().DisableReadCache();
      Outcome out;
      work(f, out);
      ASSERT_FALSE(out.raised);
      counting = nullptr;
      // A failure while closing is dropped by the destructors; the header was written by
      // the last flush.
      total = seenBeforeClose;
    }
    ASSERT_GT(total, 50);
    for (int64_t n = 0; n < total; ++n) {
      SCOPED_TRACE(testing::Message() << (op == platform::FileOp::kRead ? "read " : "write ") << n);
      std::filesystem::remove(XBlockFile::journalName(path()));
      writeAll(path(), "");
      Outcome out;
      {
        // The plan is declared before the scope that uses it and so outlives it. Both end with
        // this block, and the file is opened again below without failures.
        test::FaultPlan plan{op, path(), n, EIO, false};
        test::FileFaultScope faults(test::hookFor(plan));
        try {
          XBlockFile f(path());
          f.file().DisableReadCache();
          work(f, out);
        } catch (const RWFileErr& e) {
          out.raised = true;  // the file's own header or the tree's could not be made
          out.error = e.errorType();
        }
        ASSERT_TRUE(out.raised);
      }
      if (op == platform::FileOp::kWrite) {
        EXPECT_EQ(out.error, RWFileErr::ErrorType::kWriteErr);
      } else {
        // A read that keeps old bytes for the journal fails as the write it guards.
        EXPECT_NE(out.error, RWFileErr::ErrorType::kSeekErr);
      }
      // Opened again, the file holds the same keys.
      try {
        XBlockFile f(path());
        XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
        std::map<std::string, int32_t> found;
        t.applyInOrder(t.root(), [&](std::string_view k, int32_t v) {
          found[std::string(k.substr(0, k.find('\0')))] = v;
        });
        EXPECT_EQ(found, out.model);
        EXPECT_EQ(t.entries(), static_cast<int32_t>(out.model.size()));
      } catch (const RWxmsg& e) {
        // Only a file that never got its header may fail to open.
        EXPECT_TRUE(out.model.empty()) << e.why();
      }
    }
  }
}

}  // namespace
}  // namespace corvia
