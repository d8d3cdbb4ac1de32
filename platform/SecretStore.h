// The per-user secret store: credentials kept between runs (the dial-up password, the
// passwords and login data of subscriptions) are sealed under a key that only the current
// user can read before they are written anywhere. The key is 32 random bytes in the file
// "secret.key" (mode 0600) of secretKeyDirectory(), created on the first protect.
//
// A protected blob is laid out as follows (the cipher is XChaCha20-Poly1305 with the marker
// as associated data, so a blob cannot be moved under another marker version):
//   offset  size  meaning
//   0       8     marker "\x89" "CVSEC" "\r" "\x01"
//   8       24    random nonce
//   32      n+16  the n secret bytes, encrypted, followed by the 16-byte tag
// Text that does not begin with the marker was stored before protection existed; unprotect
// says so and leaves its use to the caller. A blob that carries the marker but cannot be
// opened (another user's key, a lost key file, damage) is an error and yields nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The directory of the key file, without a trailing '/': $CORVIA_SECRET_DIR when set (tests
// point it at a temporary directory), else $XDG_DATA_HOME/corvia, else
// $HOME/.local/share/corvia. Read on every call. Not created here.
std::string secretKeyDirectory();

enum class ProtectResult { kOk, kNoKey };

// Seals `plain` for the current user into `blob` (replaced). Creates the key file (and its
// directory, mode 0700) when it does not exist yet. kNoKey when the key can neither be read
// nor created; `blob` is then empty.
[[nodiscard]] ProtectResult protectSecret(std::string_view plain, std::string& blob);

enum class UnprotectResult {
  kOk,            // `plain` holds the secret
  kNotProtected,  // `blob` carries no marker: it is text stored before protection existed
  kFailed,        // a marked blob that cannot be opened; `plain` is empty
};

// Opens a blob made by protectSecret into `plain` (replaced).
[[nodiscard]] UnprotectResult unprotectSecret(std::string_view blob, std::string& plain);

// A key file that exists but is refused (a link, not a regular file, another user's, open
// to others, of the wrong size) is never used and never replaced; its first refusal in a
// process goes to the reporter: (key file, what is wrong with it). The default writes one
// line to standard error that also says the passwords stay unprotected until it is fixed.
// Setting a reporter (an empty one restores the default) lets the next refusal be told.
using KeyProblemReporter = std::function<void(const std::string& file, const std::string& problem)>;

void setKeyProblemReporter(KeyProblemReporter reporter);

// True when `blob` begins with the marker of a protected blob.
bool isProtectedBlob(std::string_view blob);

// Fills `out` with `size` bytes of the system's cryptographic random source.
void randomBytes(void* out, size_t size);

// True when `a` equals `b`; for texts of one length the time taken does not depend on where
// they differ.
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace platform
