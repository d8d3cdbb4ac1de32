/*
 * Checks that a map of pages, fed as parent and child pairs in any order, lists them as a tree in
 * name order with a depth for each. A page may be added before its parent, and an empty parent
 * name puts it at the top level, at depth 2. The tests read the result through listOf, and the
 * last one compares it with a simple sort over ancestor chains of random trees.
 */
#include "engine/UMap.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvia {
namespace {

struct Node {
  std::string name;
  uint32_t depth;
};

// Does not call sortNodes first, so the tests also show that reading puts the entries in order.
std::vector<Node> listOf(UMap& map) {
  std::vector<Node> out;
  for (size_t i = 0; i < map.entries(); ++i) {
    out.push_back({map.name(i).str(), map.depth(i)});
  }
  return out;
}

bool operator==(const Node& a, const Node& b) {
  return a.name == b.name && a.depth == b.depth;
}

void PrintTo(const Node& n, std::ostream* os) {
  *os << n.name << "(" << n.depth << ")";
}

TEST(UMapTest, ChildrenFollowTheirParentInNameOrder) {
  UMap map;
  map.addChild("B", "D");
  map.addChild("A", "C");
  map.addChild("A", "B");
  map.addChild("", "A");
  // The depth is the length of the ancestor chain with the page itself: D, B, A and the empty top
  // name make 4.
  EXPECT_EQ(listOf(map), (std::vector<Node>{{"A", 2}, {"B", 3}, {"D", 4}, {"C", 3}}));
}

TEST(UMapTest, TopPagesSortByBytesAndDuplicatesStayListed) {
  UMap map;
  map.addChild("", "b");
  map.addChild("", "B");
  map.addChild("", "a");
  map.addChild("B", "x");
  map.addChild("a", "x");  // listed twice, both times under its last parent
  EXPECT_EQ(listOf(map), (std::vector<Node>{{"B", 2}, {"a", 2}, {"x", 3}, {"x", 3}, {"b", 2}}));
}

TEST(UMapTest, EmptyMapListsNothing) {
  UMap map;
  map.sortNodes();
  EXPECT_EQ(map.entries(), 0U);
}

TEST(UMapTest, ParentCycleEndsTheChain) {
  UMap map;
  map.addChild("B", "A");
  map.addChild("A", "B");
  std::vector<RWCString> chain;
  map.ancestors("A", chain);
  EXPECT_EQ(chain, (std::vector<RWCString>{"A", "B"}));
  // A's chain has B on top and B's has A, so B's sorts first.
  EXPECT_EQ(listOf(map), (std::vector<Node>{{"B", 2}, {"A", 2}}));
}

TEST(UMapTest, AddingAfterReadingSortsAgain) {
  UMap map;
  map.addChild("", "b");
  EXPECT_EQ(map.name(0), "b");
  map.addChild("", "a");
  EXPECT_EQ(listOf(map), (std::vector<Node>{{"a", 2}, {"b", 2}}));
}

// The order must equal that of a plain bubble sort by compareChains (neighbours swap only
// when the first is greater), on random trees with shared names, cycles and repeats.
TEST(UMapTest, OrderEqualsReferenceBubbleSort) {
  // The fixed seed gives the same trees on each run, so the traced round number is enough to
  // repeat a failure.
  std::mt19937 gen(12345);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    UMap map;
    // Gets the same pairs as map but serves only for ancestors, so the expected order does not
    // depend on the map being listed.
    UMap probe;
    std::vector<std::pair<std::string, std::string>> adds;
    const int n = static_cast<int>(gen() % 30);
    for (int i = 0; i < n; ++i) {
      const std::string child(1, static_cast<char>('A' + gen() % 12));
      const int p = static_cast<int>(gen() % 14);
      const std::string parent = p >= 12 ? "" : std::string(1, static_cast<char>('A' + p));
      adds.emplace_back(parent, child);
      map.addChild(parent, child);
      probe.addChild(parent, child);
    }
    // Chains are taken after all the pairs are in, because a later pair can give a page another
    // parent.
    std::vector<std::vector<RWCString>> chains;
    for (const auto& a : adds) {
      chains.emplace_back();
      probe.ancestors(a.second, chains.back());
    }
    // Sorting indexes instead of chains keeps each chain tied to its name in adds.
    std::vector<size_t> idx(adds.size());
    for (size_t i = 0; i < idx.size(); ++i) {
      idx[i] = i;
    }
    for (size_t len = idx.size(); len > 1; --len) {
      bool swapped = false;
      for (size_t j = 0; j + 1 < len; ++j) {
        if (UMap::compareChains(chains[idx[j]], chains[idx[j + 1]]) > 0) {
          std::swap(idx[j], idx[j + 1]);
          swapped = true;
        }
      }
      if (!swapped) {
        break;
      }
    }
    std::vector<Node> expected;
    for (size_t i : idx) {
      expected.push_back({adds[i].second, static_cast<uint32_t>(chains[i].size())});
    }
    EXPECT_EQ(listOf(map), expected);
  }
}

}  // namespace
}  // namespace corvia
