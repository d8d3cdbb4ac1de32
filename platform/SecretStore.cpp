#include "platform/SecretStore.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

namespace platform {

namespace {

constexpr std::string_view kMarker(
    "\x89"
    "CVSEC\r\x01",
    8);
constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kHeaderSize = 8 + kNonceSize;
static_assert(kKeySize == 32 && kNonceSize == 24 && kTagSize == 16);

// The key, wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};

  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::string keyFilePath() {
  std::string dir = secretKeyDirectory();
  return dir.empty() ? std::string() : dir + "/secret.key";
}

// Reads the key file. Only a regular file of the right size, owned by this user and closed
// to everyone else, is taken as the key.
bool readKey(const std::string& path, Key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }

  struct stat st {};

  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(kKeySize) &&
            readFully(fd, key.bytes.data(), kKeySize);
  ::close(fd);
  return ok;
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
  int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  bool ok =
      ::fchmod(fd, 0600) == 0 && writeFully(fd, key.bytes.data(), kKeySize) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::link(aside.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    ok = false;
  }
  ::unlink(aside.c_str());
  return ok;
}

bool initialised() {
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
  if (!dir.empty() && dir.front() == '/') {
    return dir + "/corvia";
  }
  dir = environmentPath("HOME");
  return dir.empty() ? std::string() : dir + "/.local/share/corvia";
}

bool isProtectedBlob(std::string_view blob) {
  return blob.substr(0, kMarker.size()) == kMarker;
}

ProtectResult protectSecret(std::string_view plain, std::string& blob) {
  blob.clear();
  std::string path = keyFilePath();
  if (!initialised() || path.empty()) {
    return ProtectResult::kNoKey;
  }
  Key key;
  if (!readKey(path, key) && !(createKey(path) && readKey(path, key))) {
    return ProtectResult::kNoKey;
  }
  blob.resize(kHeaderSize + plain.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  kMarker.copy(blob.data(), kMarker.size());
  unsigned char* nonce = out + kMarker.size();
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
  if (!initialised() || path.empty() || blob.size() < kHeaderSize + kTagSize) {
    return UnprotectResult::kFailed;
  }
  Key key;
  if (!readKey(path, key)) {
    return UnprotectResult::kFailed;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  plain.resize(blob.size() - kHeaderSize - kTagSize);
  unsigned long long opened = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &opened, nullptr, in + kHeaderSize,
          blob.size() - kHeaderSize, reinterpret_cast<const unsigned char*>(kMarker.data()),
          kMarker.size(), in + kMarker.size(), key.bytes.data()) != 0) {
    sodium_memzero(plain.data(), plain.size());
    plain.clear();
    return UnprotectResult::kFailed;
  }
  plain.resize(static_cast<size_t>(opened));
  return UnprotectResult::kOk;
}

}  // namespace platform
