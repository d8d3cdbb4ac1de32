/*
 * Pins the exact numbers rand() gives after srand(0) and srand(1), so a changed generator or a
 * seed that fails to restart it shows.
 */
#include "classlib/Rand.h"

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(RandTest, FollowsTheFixedSequence) {
  srand(0);
  const int fromZero[] = {38, 7719, 21238, 2437, 8855};
  for (int expected : fromZero) {
    EXPECT_EQ(rand(), expected);
  }
  srand(1);
  const int fromOne[] = {41, 18467, 6334};
  for (int expected : fromOne) {
    EXPECT_EQ(rand(), expected);
  }
}

}  // namespace
}  // namespace corvia
