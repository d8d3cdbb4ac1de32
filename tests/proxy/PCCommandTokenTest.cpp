/*
 * Checks that a PCCommandToken holds 32 lowercase hex digits, differs from a second token, and
 * matches only its own full text, not a 31-digit prefix, empty text or another token.
 */
#include "proxy/PCCommandToken.h"

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(PCCommandTokenTest, EachRunHasItsOwnTokenThatMatchesOnlyItself) {
  const PCCommandToken a;
  const PCCommandToken b;
  EXPECT_EQ(a.text().length(), 32u);
  EXPECT_EQ(a.text().view().find_first_not_of("0123456789abcdef"), std::string_view::npos);
  EXPECT_NE(a.text(), b.text());
  EXPECT_TRUE(a.matches(a.text().view()));
  for (const std::string_view other : {b.text().view(), a.text().view().substr(0, 31),
                                       std::string_view(), std::string_view("x")}) {
    EXPECT_FALSE(a.matches(other)) << other;
  }
}

}  // namespace
}  // namespace corvia
