// Stand-ins for the secret store in subscription tests: FakeSealer seals a value as
// "SEALED:" + the value (so records have fixed bytes) and refuses blobs that begin with
// "BROKEN:", as the real store refuses another user's blob; ScopedSecretDir points the real
// store at a temporary key directory.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/USite.h"
#include "foundation/XMemoryStream.h"
#include "tests/support/TempDir.h"
#include "transport/HttpUtil.h"

namespace corvia::test {

class FakeSealer {
 public:
  FakeSealer() {
    USite::setSealer(USiteSealer{[](std::string_view plain, std::string& blob) {
                                   blob = "SEALED:" + std::string(plain);
                                   return platform::ProtectResult::kOk;
                                 },
                                 [](std::string_view blob, std::string& plain) {
                                   plain.clear();
                                   if (blob.substr(0, 7) == "SEALED:") {
                                     plain = std::string(blob.substr(7));
                                     return platform::UnprotectResult::kOk;
                                   }
                                   return blob.substr(0, 7) == "BROKEN:"
                                              ? platform::UnprotectResult::kFailed
                                              : platform::UnprotectResult::kNotProtected;
                                 }});
  }

  ~FakeSealer() { USite::setSealer(USiteSealer{}); }

  FakeSealer(const FakeSealer&) = delete;
  FakeSealer& operator=(const FakeSealer&) = delete;

  // The value as a record holds it: base64 of the sealed blob, quoted when it holds "=".
  static std::string sealed(const std::string& plain, bool openable = true) {
    RWCString out;
    base64Encode(RWCString((openable ? "SEALED:" : "BROKEN:") + plain), out);
    return out.str().find('=') == std::string::npos ? out.str() : "\"" + out.str() + "\"";
  }
};

// The bytes of the site's record.
inline std::string recordOf(const USite& site) {
  XMemoryStream out;
  site.write(out);
  std::string bytes(static_cast<size_t>(out.size()), '\0');
  out.seek(0);
  out.read(bytes.data(), out.size());
  return bytes;
}

class ScopedSecretDir {
 public:
  ScopedSecretDir() { setenv("CORVIA_SECRET_DIR", (dir_.path() + "/keys").c_str(), 1); }

  ~ScopedSecretDir() { unsetenv("CORVIA_SECRET_DIR"); }

  ScopedSecretDir(const ScopedSecretDir&) = delete;
  ScopedSecretDir& operator=(const ScopedSecretDir&) = delete;

 private:
  TempDir dir_;
};

}  // namespace corvia::test
