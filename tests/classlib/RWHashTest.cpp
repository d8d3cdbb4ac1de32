#include "classlib/RWHash.h"

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "classlib/RWHashDictionary.h"

namespace corvia {
namespace {

TEST(RWHashTest, HashStringGivesTheFixedValues) {
  struct Case {
    RWCString text;
    uint32_t hash;
  };

  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0x00000041u},
      {"ab", 0x00006122u},
      {"abc", 0x00616203u},
      {"abcd", 0x646362E1u},
      {"abcde", 0x8C6C5849u},
      {"\xE9", 0xFFFFFFC9u},
      {RWCString("\x80\x01", 2), 0xFFFF8041u},
      {RWCString("\x01\x80", 2), 0xFFFFFFC0u},
      {"a\xE9"
       "b",
       0xFFFFE902u},
      {"text/html", 0x4F1C5450u},
      {"http://www.example.com/", 0x08DA09EAu},
      {"sub12345.001", 0x1E659AADu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.str());
    EXPECT_EQ(hashString(c.text), c.hash);
    EXPECT_EQ(c.text.hash(), c.hash);
  }
  EXPECT_EQ(hashString(RWCString("a\0b", 3)), hashString(std::string_view("a\0b", 3)));
  EXPECT_NE(hashString(RWCString("a\0b", 3)), hashString("a"));
  EXPECT_EQ(hashLong(0xFFFFFFFFu), 0xFFFFFFFFu);
}

template <class Dict>
std::vector<RWCString> keysOf(const Dict& d) {
  std::vector<RWCString> out;
  for (const auto& e : d) {
    out.push_back(e.key);
  }
  return out;
}

// With 64 buckets: "a" and "!" share bucket 1, "b" is in bucket 2, "abc" in bucket 3.
TEST(RWHashTest, DictionaryVisitsBucketsAscendingAndInsertionOrderWithin) {
  OrderedHashDict<RWCString, int> d;
  EXPECT_TRUE(d.insertKeyAndValue("abc", 3));
  EXPECT_TRUE(d.insertKeyAndValue("b", 2));
  EXPECT_TRUE(d.insertKeyAndValue("a", 1));
  EXPECT_TRUE(d.insertKeyAndValue("!", 0));
  using Keys = std::vector<RWCString>;
  EXPECT_EQ(keysOf(d), (Keys{"a", "!", "b", "abc"}));
  EXPECT_EQ(d.keys(), keysOf(d));
  EXPECT_EQ(d.entries(), 4u);

  // Replacing a value keeps the key's place.
  EXPECT_FALSE(d.insertKeyAndValue("a", 10));
  EXPECT_EQ(keysOf(d), (Keys{"a", "!", "b", "abc"}));
  ASSERT_NE(d.find("a"), nullptr);
  EXPECT_EQ(*d.find("a"), 10);
  EXPECT_EQ(d.entries(), 4u);

  // A removed key that comes back goes to the end of its bucket.
  EXPECT_TRUE(d.remove("a"));
  EXPECT_FALSE(d.remove("a"));
  EXPECT_EQ(d.find("a"), nullptr);
  EXPECT_TRUE(d.insertKeyAndValue("a", 11));
  EXPECT_EQ(keysOf(d), (Keys{"!", "a", "b", "abc"}));

  d.clear();
  EXPECT_TRUE(d.isEmpty());
  EXPECT_EQ(d.begin(), d.end());
  EXPECT_EQ(d.bucketCount(), 64u);
}

TEST(RWHashTest, DictionaryKeepsMoveOnlyValuesAndHandsThemBack) {
  OrderedHashDict<RWCString, std::unique_ptr<int>> d;
  d.insertKeyAndValue("x", std::make_unique<int>(7));
  std::optional<std::unique_ptr<int>> v = d.take("x");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(**v, 7);
  EXPECT_FALSE(d.take("x").has_value());
  EXPECT_TRUE(d.isEmpty());
}

TEST(RWHashTest, IntegerKeysHashToThemselvesWithoutRehash) {
  OrderedHashDict<uint32_t, int> d(4);
  for (uint32_t k : {5u, 1u, 4u, 0u, 9u, 2u}) {
    d.insertKeyAndValue(k, 0);
  }
  std::vector<uint32_t> order;
  for (const auto& e : d) {
    order.push_back(e.key);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 0, 5, 1, 9, 2}));
  EXPECT_EQ(d.bucketCount(), 4u);
}

TEST(RWHashTest, SetKeepsTheSameOrderAndRefusesDuplicates) {
  OrderedHashSet<RWCString> s;
  EXPECT_TRUE(s.insert("b"));
  EXPECT_TRUE(s.insert("!"));
  EXPECT_TRUE(s.insert("a"));
  EXPECT_FALSE(s.insert("!"));
  std::vector<RWCString> order(s.begin(), s.end());
  EXPECT_EQ(order, (std::vector<RWCString>{"!", "a", "b"}));
  EXPECT_TRUE(s.remove("!"));
  EXPECT_TRUE(s.insert("!"));
  order.assign(s.begin(), s.end());
  EXPECT_EQ(order, (std::vector<RWCString>{"a", "!", "b"}));
  EXPECT_TRUE(s.contains("b"));
  EXPECT_FALSE(s.contains("c"));
  EXPECT_EQ(s.entries(), 3u);
}

// The index beside the buckets must follow every change: a long run of inserts, replacements
// and removals over few buckets is checked against plain per-bucket lists, for the
// dictionary, the set and copies of both. The keys are enough for the index to grow several
// times and to form long probe runs that removals must close up.
TEST(RWHashTest, IndexFollowsTheBucketsThroughEveryChange) {
  constexpr size_t kBuckets = 3;
  constexpr uint32_t kKeys = 3000;
  OrderedHashDict<uint32_t, int> d(kBuckets);
  OrderedHashSet<RWCString> s(kBuckets);
  std::vector<std::vector<std::pair<uint32_t, int>>> model(kBuckets);
  std::minstd_rand g(11);
  for (int step = 0; step < 30000; ++step) {
    const auto k = static_cast<uint32_t>(g() % kKeys);
    auto& bucket = model[k % kBuckets];
    auto at =
        std::find_if(bucket.begin(), bucket.end(), [k](const auto& e) { return e.first == k; });
    if (g() % 3 == 0) {
      EXPECT_EQ(d.remove(k), at != bucket.end());
      EXPECT_EQ(s.remove(RWCString(std::to_string(k))), at != bucket.end());
      if (at != bucket.end()) {
        bucket.erase(at);
      }
    } else {
      EXPECT_EQ(d.insertKeyAndValue(k, step), at == bucket.end());
      (void)s.insert(RWCString(std::to_string(k)));
      if (at == bucket.end()) {
        bucket.emplace_back(k, step);
      } else {
        at->second = step;
      }
    }
  }
  std::vector<std::pair<uint32_t, int>> expected;
  for (const auto& bucket : model) {
    expected.insert(expected.end(), bucket.begin(), bucket.end());
  }
  // Every key, present or not, is found exactly when the model has it.
  for (uint32_t k = 0; k < kKeys; ++k) {
    const auto& bucket = model[k % kBuckets];
    const bool present =
        std::any_of(bucket.begin(), bucket.end(), [k](const auto& e) { return e.first == k; });
    ASSERT_EQ(d.contains(k), present) << k;
    ASSERT_EQ(s.contains(RWCString(std::to_string(k))), present) << k;
  }
  const OrderedHashDict<uint32_t, int> copy = d;
  const OrderedHashSet<RWCString> setCopy = s;
  // A moved-from container is empty and still answers.
  OrderedHashDict<uint32_t, int> moved = std::move(d);
  OrderedHashSet<RWCString> movedSet = std::move(s);
  EXPECT_EQ(moved.entries(), expected.size());
  EXPECT_EQ(movedSet.entries(), expected.size());
  // NOLINTBEGIN(bugprone-use-after-move): the state a move leaves is what is checked
  EXPECT_TRUE(d.isEmpty());
  EXPECT_FALSE(d.contains(expected.front().first));
  EXPECT_FALSE(s.contains(RWCString(std::to_string(expected.front().first))));
  // NOLINTEND(bugprone-use-after-move)
  moved.clear();
  movedSet.clear();
  std::vector<std::pair<uint32_t, int>> walked;
  for (const auto& e : copy) {
    walked.emplace_back(e.key, e.value);
    ASSERT_NE(copy.find(e.key), nullptr);
    EXPECT_EQ(*copy.find(e.key), e.value);
    EXPECT_TRUE(setCopy.contains(RWCString(std::to_string(e.key))));
  }
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(copy.entries(), expected.size());
  EXPECT_EQ(setCopy.entries(), expected.size());
  EXPECT_FALSE(copy.contains(kKeys)) << "never inserted";
}

}  // namespace
}  // namespace corvia
