/*
 * Converts text between Windows-1252 bytes and QString and checks that nothing is lost both ways.
 */
#include "downloader/Windows1252.h"

#include <string>

#include <gtest/gtest.h>

namespace corvia {
namespace {

TEST(Windows1252Test, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  EXPECT_EQ(toWindows1252(fromWindows1252(all)), all);
}

TEST(Windows1252Test, TypographicCharactersAndOnesTheCodePageLacks) {
  EXPECT_EQ(fromWindows1252("\x84Zitat\x93 \x91x\x92 \x80"), QString::fromUtf8("„Zitat“ ‘x’ €"));
  // The Cyrillic letter has no byte in this code page, so it becomes a question mark.
  EXPECT_EQ(toWindows1252(QString::fromUtf8("„Ä“ ф €")), "\x84\xC4\x93 ? \x80");
}

}  // namespace
}  // namespace corvia
