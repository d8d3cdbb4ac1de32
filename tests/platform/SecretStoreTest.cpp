/*
 * Seals secrets into blobs, opens them again and checks how a missing, refused or foreign key file
 * is handled. The fixture names a key directory that does not exist yet, so the first seal has to
 * create both directory and key. Later tests damage the blob or the key file and expect a failure
 * result with the output cleared. Key problems are also followed through a process-wide reporter.
 * The last tests cover where the key directory is looked for.
 */
#include "platform/SecretStore.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace platform {
namespace {

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { useDirectory(dir_.path() + "/keys"); }

  void TearDown() override { unsetenv("CORVIA_SECRET_DIR"); }

  // Takes effect at once for later calls, which lets one test move to a second key within the same
  // process.
  void useDirectory(const std::string& path) { setenv("CORVIA_SECRET_DIR", path.c_str(), 1); }

  // Names the key in the fixture's first directory, whatever useDirectory was given since.
  std::string keyFile() const { return dir_.path() + "/keys/secret.key"; }

  corvia::test::TempDir dir_;
};

// Includes NUL and bytes above 127, so code treating the secret as a C string or as plain text
// would fail.
std::string everyByte() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<char>(i));
  }
  return bytes;
}

TEST_F(SecretStoreTest, RoundTripCreatesAPrivateKeyFileOnFirstUse) {
  struct stat st {};

  // Confirms that no key exists beforehand; otherwise the modes checked at the end might belong to
  // an older file.
  ASSERT_NE(::stat(keyFile().c_str(), &st), 0);

  for (const std::string& secret : {std::string(), std::string("pass word"), everyByte()}) {
    std::string blob;
    ASSERT_EQ(protectSecret(secret, blob), ProtectResult::kOk);
    EXPECT_TRUE(isProtectedBlob(blob));
    // The overhead is fixed: an empty secret gives 48 bytes, "pass word" 57 and the 256-byte one
    // 304.
    EXPECT_EQ(blob.size(), secret.size() + 48);
    // An empty string is found at position 0 of any blob, so the search says nothing for that
    // case.
    if (!secret.empty()) {
      EXPECT_EQ(blob.find(secret), std::string::npos) << "the secret is not in the blob";
    }
    std::string plain = "stale";
    ASSERT_EQ(unprotectSecret(blob, plain), UnprotectResult::kOk);
    EXPECT_EQ(plain, secret);
  }

  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat((dir_.path() + "/keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SecretStoreTest, TwoSealsOfOneSecretDiffer) {
  std::string a;
  std::string b;
  ASSERT_EQ(protectSecret("same", a), ProtectResult::kOk);
  ASSERT_EQ(protectSecret("same", b), ProtectResult::kOk);
  // Equal blobs would reveal that two stored secrets are the same.
  EXPECT_NE(a, b);
}

TEST_F(SecretStoreTest, TextWithoutTheMarkerIsReportedAsUnprotected) {
  std::string plain = "stale";
  EXPECT_EQ(unprotectSecret("hunter2", plain), UnprotectResult::kNotProtected);
  EXPECT_TRUE(plain.empty());
  // At 256 bytes this is longer than the smallest blob, so it is turned down for its missing
  // marker and not for its length.
  EXPECT_EQ(unprotectSecret(everyByte(), plain), UnprotectResult::kNotProtected);
  EXPECT_EQ(unprotectSecret("", plain), UnprotectResult::kNotProtected);
}

TEST_F(SecretStoreTest, AMarkedBlobThatCannotBeOpenedYieldsNothing) {
  std::string blob;
  ASSERT_EQ(protectSecret("secret", blob), ProtectResult::kOk);

  struct Case {
    const char* name;
    std::string blob;
  };

  std::string flipped = blob;
  // Flipping one bit is the smallest possible change; position 40 lies behind the 32-byte header,
  // position 10 inside it and behind the 8-byte marker.
  flipped[40] = static_cast<char>(flipped[40] ^ 1);
  std::string badNonce = blob;
  badNonce[10] = static_cast<char>(badNonce[10] ^ 1);
  // All five keep the marker, so the answer has to be kFailed and not kNotProtected, which a
  // caller could take for plain text. The cut lengths are 53, 8 and 32 of the 54 bytes.
  const Case cases[] = {
      {"flipped ciphertext byte", flipped},
      {"flipped nonce byte", badNonce},
      {"truncated tag", blob.substr(0, blob.size() - 1)},
      {"marker alone", blob.substr(0, 8)},
      {"header alone", blob.substr(0, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain = "stale";
    EXPECT_EQ(unprotectSecret(c.blob, plain), UnprotectResult::kFailed);
    EXPECT_TRUE(plain.empty());
  }

  // Another key (another user, or a lost key file replaced by a new one).
  useDirectory(dir_.path() + "/other");
  std::string plain;
  EXPECT_EQ(unprotectSecret(blob, plain), UnprotectResult::kFailed);
  std::string other;
  // Sealing here makes sure the second directory has a key, so the next attempt meets a wrong key,
  // whereas the one above ran before anything was sealed there.
  ASSERT_EQ(protectSecret("x", other), ProtectResult::kOk);
  EXPECT_EQ(unprotectSecret(blob, plain), UnprotectResult::kFailed);
  EXPECT_TRUE(plain.empty());
}

TEST_F(SecretStoreTest, AKeyFileOthersCanReadOrOfTheWrongSizeIsRefusedAndKept) {
  std::string blob;
  ASSERT_EQ(protectSecret("secret", blob), ProtectResult::kOk);
  std::string plain;

  ASSERT_EQ(::chmod(keyFile().c_str(), 0644), 0);
  EXPECT_EQ(unprotectSecret(blob, plain), UnprotectResult::kFailed);
  EXPECT_EQ(protectSecret("secret", blob), ProtectResult::kNoKey);
  // The failed seal wiped the earlier blob as well, which is why a new one is made once the mode
  // is restored.
  EXPECT_TRUE(blob.empty());

  ASSERT_EQ(::chmod(keyFile().c_str(), 0600), 0);
  ASSERT_EQ(protectSecret("secret", blob), ProtectResult::kOk);
  if (::geteuid() == 0) {  // only root can give the file to another user
    ASSERT_EQ(::chown(keyFile().c_str(), 65534, 65534), 0);
    EXPECT_EQ(unprotectSecret(blob, plain), UnprotectResult::kFailed);
    // A separate output, because a refused seal clears its target and blob is still needed below.
    std::string sealed;
    EXPECT_EQ(protectSecret("secret", sealed), ProtectResult::kNoKey);
    // Ownership goes back so that the extra byte is the only fault left for the next step.
    ASSERT_EQ(::chown(keyFile().c_str(), 0, 0), 0);
  }
  {
    // The block closes the stream, which puts the byte on disk before the key is read again.
    std::ofstream out(keyFile(), std::ios::binary | std::ios::app);
    out << 'x';
  }
  EXPECT_EQ(unprotectSecret(blob, plain), UnprotectResult::kFailed);
  std::string again;
  EXPECT_EQ(protectSecret("secret", again), ProtectResult::kNoKey);

  struct stat st {};

  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 33) << "a damaged key file is never replaced";
}

// A refused key file is told once per process, with what is wrong with it; a missing one
// is simply made.
TEST_F(SecretStoreTest, ARefusedKeyFileIsToldOnceWithItsFault) {
  std::vector<std::string> told;
  setKeyProblemReporter([&](const std::string& file, const std::string& problem) {
    told.push_back(file + ": " + problem);
  });
  std::string blob;
  ASSERT_EQ(protectSecret("secret", blob), ProtectResult::kOk);
  EXPECT_TRUE(told.empty()) << "a key made on first use is no fault";

  ASSERT_EQ(::chmod(keyFile().c_str(), 0644), 0);
  std::string plain;
  std::string sealed;
  EXPECT_EQ(unprotectSecret(blob, plain), UnprotectResult::kFailed);
  EXPECT_EQ(protectSecret("secret", sealed), ProtectResult::kNoKey);
  EXPECT_EQ(protectSecret("secret", sealed), ProtectResult::kNoKey);
  // Three calls were refused after the chmod, but only the first was told.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], keyFile() + ": others may read or change it (mode 0644, not 0600)");

  struct Case {
    const char* name;
    // Returns void because the ASSERT macros inside use a plain return; a failure there leaves the
    // lambda, not the test.
    std::function<void()> damage;
    const char* problem;
  };

  const std::string aside = dir_.path() + "/keys/other.key";
  // The entries build on each other and must run in this order. The first restores mode 0600 so
  // that only the size is wrong, the second moves that file away and links to it, and the third
  // removes the link and puts a directory in its place.
  const Case cases[] = {
      {"size",
       [&] {
         ASSERT_EQ(::chmod(keyFile().c_str(), 0600), 0);
         std::ofstream(keyFile(), std::ios::binary | std::ios::app) << 'x';
       },
       "it holds 33 bytes, not 32"},
      {"link",
       [&] {
         ASSERT_EQ(::rename(keyFile().c_str(), aside.c_str()), 0);
         ASSERT_EQ(::symlink(aside.c_str(), keyFile().c_str()), 0);
       },
       "it is a symbolic link"},
      {"directory",
       [&] {
         ASSERT_EQ(::unlink(keyFile().c_str()), 0);
         ASSERT_EQ(::mkdir(keyFile().c_str(), 0700), 0);
       },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    told.clear();
    // Installed anew for each case, after the damage is done. Both calls below are refused but one
    // report is expected, and reports from earlier cases must not silence it.
    setKeyProblemReporter(
        [&](const std::string&, const std::string& problem) { told.push_back(problem); });
    EXPECT_EQ(protectSecret("secret", sealed), ProtectResult::kNoKey);
    EXPECT_EQ(unprotectSecret(blob, plain), UnprotectResult::kFailed);
    EXPECT_EQ(told, std::vector<std::string>{c.problem});
  }
  // The callback refers to the local list, so it is removed before that goes out of scope.
  setKeyProblemReporter(nullptr);
}

TEST_F(SecretStoreTest, NoKeyDirectoryMeansNoProtection) {
  // A regular file stands where a parent directory is needed, so creating the key directory fails
  // even for root, which permission bits would not stop.
  std::ofstream(dir_.path() + "/plainfile") << "x";
  useDirectory(dir_.path() + "/plainfile/keys");
  std::string blob = "stale";
  EXPECT_EQ(protectSecret("secret", blob), ProtectResult::kNoKey);
  EXPECT_TRUE(blob.empty());
}

TEST_F(SecretStoreTest, KeyDirectoryFollowsTheEnvironment) {
  // The fixture's own setting takes precedence and would hide the other two sources.
  unsetenv("CORVIA_SECRET_DIR");
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Copied because the setenv calls below may invalidate the pointer from getenv. The pointer
  // itself is used later only to tell unset from empty.
  const std::string savedXdg = xdg != nullptr ? xdg : "";
  setenv("XDG_DATA_HOME", "/x/data/", 1);
  EXPECT_EQ(secretKeyDirectory(), "/x/data/corvia");
  // A relative path is passed over, and the directory under HOME is used instead.
  setenv("XDG_DATA_HOME", "relative", 1);
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    EXPECT_EQ(secretKeyDirectory(), std::string(home) + "/.local/share/corvia");
  }
  // Wins over XDG_DATA_HOME, which is still set, and is used as given apart from the trailing
  // slash, with no subdirectory added.
  setenv("CORVIA_SECRET_DIR", "/t/keys/", 1);
  EXPECT_EQ(secretKeyDirectory(), "/t/keys");
  if (xdg != nullptr) {
    setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace platform
