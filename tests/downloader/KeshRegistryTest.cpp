/*
 * Checks how the registry wrapper creates its keys and reads numbers and texts, and how a gadget
 * sound depends on one of those numbers. The tests put raw values under a key with the platform's
 * registry calls and then read them back through the wrapper, so both sides must agree on the key
 * path. A temporary directory stands behind the registry for the length of a test.
 */
#include "downloader/KeshRegistry.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "downloader/Common.h"
#include "platform/Registry.h"
#include "tests/support/FakeSoundPlayer.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

class KeshRegistryTest : public ::testing::Test {
 protected:
  // This has to be set before a test touches the registry, or its keys would not land in the
  // temporary directory.
  void SetUp() override { setenv("CORVIA_REGISTRY_DIR", dir_.path().c_str(), 1); }

  void TearDown() override { unsetenv("CORVIA_REGISTRY_DIR"); }

  static void store(const char* key, const char* name, platform::RegValue value) {
    auto opened =
        platform::RegKey::create(platform::RegRoot::kCurrentUser, KeshRegistry::keyPath(key));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->setValue(name, value));
  }

  test::TempDir dir_;
};

TEST_F(KeshRegistryTest, CreatesItsFiveKeys) {
  KeshRegistry registry;
  for (const char* key : {"General", "Internet", "Security", "Quick Access", "Locations"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(platform::RegKey::open(platform::RegRoot::kCurrentUser,
                                       std::string("SOFTWARE\\Ombrix\\Corvia\\") + key));
  }
}

TEST_F(KeshRegistryTest, ReadsNumbersAndTextsWithTheirDefaults) {
  // The bytes are little-endian, so 2a 01 00 00 reads as 0x12a. The explicit length matters:
  // without it the string would stop at the first zero byte.
  store("Internet", "UseLocal", {platform::kRegDword, std::string("\x2a\x01\x00\x00", 4)});
  store("General", "GadgetSounds", {platform::kRegSz, std::string("1\0", 2)});
  store("Internet", "ConnectScript", {platform::kRegSz, std::string("Office line\0", 12)});
  // Stored without a closing NUL. textSize still counts one, giving 4 for three letters, just as
  // "Office line" gives 11 + 1 = 12.
  store("Internet", "Unended", {platform::kRegSz, "abc"});
  store("Internet", "Short", {platform::kRegDword, std::string("\x01\x00", 2)});
  KeshRegistry registry;

  EXPECT_EQ(registry.number("internet", "uselocal"), 0x12a);  // names ignore case
  EXPECT_EQ(registry.number("General", "GadgetSounds"), 0);   // a text is not a number
  EXPECT_EQ(registry.number("Internet", "Short"), 0);         // nor are two bytes
  EXPECT_EQ(registry.number("Internet", "UseAutoConnect"), 0);

  EXPECT_EQ(registry.textSize("Internet", "ConnectScript"), 12u);
  EXPECT_EQ(registry.text("Internet", "ConnectScript"), "Office line");
  EXPECT_EQ(registry.textSize("Internet", "Unended"), 4u);
  EXPECT_EQ(registry.text("Internet", "Unended"), "abc");
  EXPECT_EQ(registry.textSize("Internet", "UseLocal"), 0u);
  EXPECT_EQ(registry.text("Internet", "Missing"), "");
}

TEST_F(KeshRegistryTest, UnknownKeyShowsTheBoxAndReadsAsAbsent) {
  std::vector<std::string> boxes;
  KeshRegistry registry([&boxes](const std::string& text) { boxes.push_back(text); });
  EXPECT_EQ(registry.number("Printers", "UseLocal"), 0);
  EXPECT_EQ(registry.text("", "x"), "");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "An unrecogized Key was passed to the Registry");
}

TEST_F(KeshRegistryTest, GadgetSoundPlaysOnlyWhenSoundsAreOn) {
  test::FakeSoundPlayer player;
  {
    KeshRegistry registry;
    Common::playGadgetSound(registry, player, "/p/resources/TVUpdate.wav");
    EXPECT_TRUE(player.played.empty());
  }
  store("General", "GadgetSounds", {platform::kRegDword, std::string("\0\0\0\0", 4)});
  KeshRegistry registry;
  Common::playGadgetSound(registry, player, "/p/resources/TVUpdate.wav");
  EXPECT_TRUE(player.played.empty());
  // The registry object already exists and has read 0, yet the next call must see this value, so
  // the setting cannot be cached. All bits set counts as on.
  store("General", "GadgetSounds", {platform::kRegDword, std::string("\xff\xff\xff\xff", 4)});
  Common::playGadgetSound(registry, player, "/p/resources/TVUpdate.wav");
  EXPECT_EQ(player.played, std::vector<std::string>{"/p/resources/TVUpdate.wav"});
}

}  // namespace
}  // namespace corvia
