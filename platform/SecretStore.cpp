/*
 * Seals secrets into marked blobs and opens them again, under one key kept in a file. Both
 * directions need the key path, a working libsodium and readKey, which takes the key only after
 * checking the file that holds it. Sealing may also create a missing key; opening never does,
 * because a new key could not open an old blob. The key is read afresh for each call and wiped at
 * its end, so the process-wide state is only the reporter and the flag that keeps it to one
 * report.
 */
#include "platform/SecretStore.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

namespace platform {

namespace {

// The literal is split after \x89 because the C that follows is a hex digit and would be drawn
// into the escape.
constexpr std::string_view kMarker(
    "\x89"
    "CVSEC\r\x01",
    8);
constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Offset of the encrypted bytes: 8 + 24 = 32. With the tag, the blob of an empty secret is 48
// bytes long.
constexpr size_t kHeaderSize = 8 + kNonceSize;
static_assert(kKeySize == 32 && kNonceSize == 24 && kTagSize == 16);

// The key, wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};

  Key() = default;
  // Not copyable, so no second copy of the key is made by accident.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::string keyFilePath() {
  std::string dir = secretKeyDirectory();
  return dir.empty() ? std::string() : dir + "/secret.key";
}

KeyProblemReporter& keyProblemReporter() {
  static KeyProblemReporter reporter;
  return reporter;
}

bool& keyProblemTold() {
  static bool told = false;
  return told;
}

// Tells the first refusal of the key file in this process; later ones stay quiet.
void reportKeyProblem(const std::string& path, const std::string& problem) {
  if (keyProblemTold()) {
    return;
  }
  // Set before the reporter runs, so a refusal met while reporting stays quiet too.
  keyProblemTold() = true;
  if (keyProblemReporter()) {
    keyProblemReporter()(path, problem);
    return;
  }
  std::fprintf(stderr,
               "the key file %s is refused: %s; passwords stay unprotected until it is fixed "
               "(a stored one is kept as it is, a new one is not saved)\n",
               path.c_str(), problem.c_str());
}

enum class KeyRead { kOk, kMissing, kRefused };

// Reads the key file. Only a regular file of the right size, owned by this user and closed
// to everyone else, is taken as the key; any other file is refused and told once.
KeyRead readKey(const std::string& path, Key& key) {
  // O_NOFOLLOW makes a link in the last path component fail with ELOOP. The checks below use the
  // open descriptor, so they concern the very file that is read, even if the path is renamed
  // meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return KeyRead::kMissing;
    }
    reportKeyProblem(path, errno == ELOOP
                               ? std::string("it is a symbolic link")
                               : "it cannot be opened (" + std::string(std::strerror(errno)) + ")");
    return KeyRead::kRefused;
  }

  struct stat st {};

  std::string problem;
  // The first test that fails names the problem, and the key bytes are read only after the others
  // pass. For the permission test, 0640 & 077 leaves 040 and is refused, while 0400 leaves 0 and
  // passes.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = "it is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    problem = "it belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    // The mask drops the file type bits, so four octal digits and the terminator fit the buffer.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    problem = std::string("others may read or change it (mode ") + mode + ", not 0600)";
  } else if (st.st_size != static_cast<off_t>(kKeySize)) {
    problem = "it holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(kKeySize);
  } else if (!readFully(fd, key.bytes.data(), kKeySize)) {
    problem = "it cannot be read";
  }
  ::close(fd);
  if (!problem.empty()) {
    reportKeyProblem(path, problem);
    return KeyRead::kRefused;
  }
  return KeyRead::kOk;
}

// Makes a new key file. It is written aside and linked into place, so a reader never sees
// a partial key, and a key that another process made first is kept (link does not replace).
bool createKey(const std::string& path) {
  if (!makeDirectories(directoryOf(path), 0700)) {
    return false;
  }
  Key key;
  randombytes_buf(key.bytes.data(), kKeySize);
  std::string aside = path + ".tmp-" + std::to_string(::getpid());
  ::unlink(aside.c_str());
  // O_EXCL refuses an existing name, hence the unlink of any leftover just before.
  int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  // The umask can clear bits of the mode given to open; fchmod sets exactly 0600. The flush comes
  // before the link, so the final name is not given to unflushed bytes.
  bool ok =
      ::fchmod(fd, 0600) == 0 && writeFully(fd, key.bytes.data(), kKeySize) && ::fsync(fd) == 0;
  // close stands first so that it runs even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  // EEXIST counts as success: the caller reads the key back from the path and so gets the other
  // process's key.
  if (ok && ::link(aside.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    ok = false;
  }
  ::unlink(aside.c_str());
  return ok;
}

bool initialised() {
  // sodium_init gives 1 when already initialised and -1 on failure; the outcome is kept for the
  // whole process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::string secretKeyDirectory() {
  std::string dir = environmentPath("CORVIA_SECRET_DIR");
  if (!dir.empty()) {
    return dir;
  }
  dir = environmentPath("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over and HOME is used instead.
  if (!dir.empty() && dir.front() == '/') {
    return dir + "/corvia";
  }
  dir = environmentPath("HOME");
  return dir.empty() ? std::string() : dir + "/.local/share/corvia";
}

void setKeyProblemReporter(KeyProblemReporter reporter) {
  keyProblemReporter() = std::move(reporter);
  keyProblemTold() = false;
}

bool isProtectedBlob(std::string_view blob) {
  // A blob shorter than the marker yields a shorter view, which compares unequal.
  return blob.substr(0, kMarker.size()) == kMarker;
}

ProtectResult protectSecret(std::string_view plain, std::string& blob) {
  blob.clear();
  std::string path = keyFilePath();
  if (!initialised() || path.empty()) {
    return ProtectResult::kNoKey;
  }
  Key key;
  const KeyRead read = readKey(path, key);
  // A refused key file ends here without reaching createKey.
  if (read == KeyRead::kRefused ||
      (read == KeyRead::kMissing && !(createKey(path) && readKey(path, key) == KeyRead::kOk))) {
    return ProtectResult::kNoKey;
  }
  // Sized in full first because encryption writes straight into it: 5 secret bytes need 32 + 5 +
  // 16 = 53.
  blob.resize(kHeaderSize + plain.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  kMarker.copy(blob.data(), kMarker.size());
  unsigned char* nonce = out + kMarker.size();
  // Each blob needs its own nonce, since repeating one under the same key breaks the cipher's
  // protection.
  randombytes_buf(nonce, kNonceSize);
  unsigned long long sealed = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      out + kHeaderSize, &sealed, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), reinterpret_cast<const unsigned char*>(kMarker.data()), kMarker.size(), nullptr,
      nonce, key.bytes.data());
  blob.resize(kHeaderSize + static_cast<size_t>(sealed));
  return ProtectResult::kOk;
}

UnprotectResult unprotectSecret(std::string_view blob, std::string& plain) {
  plain.clear();
  if (!isProtectedBlob(blob)) {
    return UnprotectResult::kNotProtected;
  }
  std::string path = keyFilePath();
  // The length check also keeps the subtraction that sizes the plain text from wrapping below
  // zero.
  if (!initialised() || path.empty() || blob.size() < kHeaderSize + kTagSize) {
    return UnprotectResult::kFailed;
  }
  Key key;
  if (readKey(path, key) != KeyRead::kOk) {
    return UnprotectResult::kFailed;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  plain.resize(blob.size() - kHeaderSize - kTagSize);
  unsigned long long opened = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &opened, nullptr, in + kHeaderSize,
          blob.size() - kHeaderSize, reinterpret_cast<const unsigned char*>(kMarker.data()),
          kMarker.size(), in + kMarker.size(), key.bytes.data()) != 0) {
    // Nothing written before the failure may reach the caller, so the buffer is wiped and then
    // emptied.
    sodium_memzero(plain.data(), plain.size());
    plain.clear();
    return UnprotectResult::kFailed;
  }
  plain.resize(static_cast<size_t>(opened));
  return UnprotectResult::kOk;
}

void randomBytes(void* out, size_t size) {
  (void)initialised();  // the random source works without the library's other parts
  randombytes_buf(out, size);
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
  // Unequal lengths return at once, so the length itself is not hidden.
  return a.size() == b.size() && (a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace platform
