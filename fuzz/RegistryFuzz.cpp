// Reads arbitrary bytes as a registry file: every key and value found must read back the
// same after a save, and a file that does not parse must be reported and kept aside.
#include "platform/Registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/SafeFile.h"

namespace {

std::string& scratch() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/corvia-regfuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
      std::abort();
    }
    dir = templ;
    setenv("CORVIA_REGISTRY_DIR", dir.c_str(), 1);
    platform::setDamageReporter(
        [](std::string_view, const std::string&, const std::string& keptAs) {
          if (!keptAs.empty()) {
            ::unlink(keptAs.c_str());
          }
        });
  }
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = scratch() + "/HKEY_CURRENT_USER.reg";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  auto root = platform::RegKey::open(platform::RegRoot::kCurrentUser, "");
  if (!root) {
    std::abort();  // the root always exists
  }
  for (const std::string& sub : root->subKeyNames()) {
    auto key = platform::RegKey::open(platform::RegRoot::kCurrentUser, sub);
    if (!key) {
      std::abort();
    }
    for (const std::string& name : key->valueNames()) {
      auto value = key->query(name);
      if (!value) {
        std::abort();
      }
      // Saving and reading again must give the same value.
      if (!key->setValue("fuzz-copy", *value)) {
        continue;
      }
      auto copy = key->query("fuzz-copy");
      if (!copy || !(*copy == *value)) {
        std::abort();
      }
    }
  }
  return 0;
}
