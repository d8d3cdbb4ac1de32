/*
 * Both functions follow symbolic links, so a link whose target is missing gives nothing and false.
 */
#include "platform/FileKind.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace platform {

std::optional<std::string> canonicalPath(const std::string& path) {
  // realpath allocates its result with malloc, so free has to release it.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (real == nullptr) {
    return std::nullopt;
  }
  return std::string(real.get());
}

bool isRegularFile(const std::string& path) {
  struct stat st {};

  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
