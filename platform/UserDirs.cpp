#include "platform/UserDirs.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::string();
  }
  std::string path(value);
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

std::string userConfigDirectory() {
  std::string dir = fromEnvironment("CORVIA_CONFIG_DIR");
  if (!dir.empty()) {
    return dir;
  }
  dir = fromEnvironment("XDG_CONFIG_HOME");
  if (!dir.empty() && dir.front() == '/') {
    return dir + "/corvia";
  }
  dir = fromEnvironment("HOME");
  if (dir.empty()) {
    const struct passwd* pw = ::getpwuid(::getuid());
    dir = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/tmp";
  }
  return dir + "/.config/corvia";
}

}  // namespace platform
