// Reads arbitrary bytes as an INI file, then writes one key: the write must read back, and
// writing the same value again must leave the file as it is.
#include "platform/Profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string& scratch() {
  static std::string dir;
  if (dir.empty()) {
    char templ[] = "/tmp/corvia-inifuzz-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
      std::abort();
    }
    dir = templ;
  }
  return dir;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = scratch() + "/fuzz.ini";
  const std::string before(reinterpret_cast<const char*>(data), size);
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(before.data(), 1, before.size(), f);
    std::fclose(f);
  }
  platform::getProfileString(file, "Main", "Home Page");
  for (const std::string& key : platform::getProfileKeys(file, "main")) {
    platform::getProfileString(file, "MAIN", key);
  }
  if (!platform::writeProfileString(file, "Main", "Home Page", "http://h/")) {
    return 0;
  }
  if (platform::getProfileString(file, "main", "home page") != "http://h/") {
    std::abort();
  }
  // Writing the same value again changes nothing.
  const std::string after = readAll(file);
  if (!platform::writeProfileString(file, "Main", "Home Page", "http://h/") ||
      readAll(file) != after) {
    std::abort();
  }
  // Deletions of whatever the input holds must not crash; their results are not checked.
  (void)platform::deleteProfileKey(file, "Main", "Home Page");
  (void)platform::deleteProfileSection(file, "Main");
  return 0;
}
