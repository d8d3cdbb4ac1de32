/*
 * Finds the settings directory by trying environment variables in turn, with unset and empty ones
 * treated alike.
 */
#include "platform/UserDirs.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {

std::string environmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::string();
  }
  std::string path(value);
  // "/a//" becomes "/a"; the size test keeps "/" whole.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

std::string userConfigDirectory() {
  std::string dir = environmentPath("CORVIA_CONFIG_DIR");
  if (!dir.empty()) {
    return dir;
  }
  dir = environmentPath("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is skipped, as the XDG rules ask, and HOME decides.
  if (!dir.empty() && dir.front() == '/') {
    return dir + "/corvia";
  }
  dir = environmentPath("HOME");
  if (dir.empty()) {
    const struct passwd* pw = ::getpwuid(::getuid());
    dir = pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/tmp";
  }
  return dir + "/.config/corvia";
}

}  // namespace platform
