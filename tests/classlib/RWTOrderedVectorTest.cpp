/*
 * Checks RWTOrderedVector's searches, removals and growth in steps of 64 through one running
 * example, where each count depends on the removals before it.
 */
#include "classlib/RWTOrderedVector.h"

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(RWTOrderedVectorTest, FindsRemovesAndGrowsBySixtyFour) {
  RWTOrderedVector<int> v;
  EXPECT_EQ(v.capacity(), 64u);
  for (int i = 0; i < 64; ++i) {
    v.append(i % 4);
  }
  EXPECT_EQ(v.capacity(), 64u);
  v.append(7);
  EXPECT_EQ(v.capacity(), 128u);
  EXPECT_EQ(v.entries(), 65u);

  EXPECT_EQ(v.index(2), 2);
  EXPECT_EQ(v.index(9), -1);
  EXPECT_EQ(v.occurrencesOf(3), 16u);
  EXPECT_TRUE(v.remove(0));
  EXPECT_EQ(v[0], 1) << "later entries shift down";
  EXPECT_EQ(v.occurrencesOf(0), 15u);
  EXPECT_FALSE(v.remove(9));
  // From 65 entries, one 0 and then sixteen 1s are gone, leaving 48 that start 2, 3, 0.
  EXPECT_EQ(v.removeAll(1), 16u);
  EXPECT_EQ(v.entries(), 48u);
  v.removeAt(0);
  EXPECT_EQ(v[0], 3);

  v.clear();
  EXPECT_TRUE(v.isEmpty());
  EXPECT_EQ(v.capacity(), 64u);
}

}  // namespace
}  // namespace corvia
