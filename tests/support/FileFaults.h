// Faults injected below every file of the program through platform's fault hook: a scope
// that installs a hook, and a plan that fails the N-th matching call with a chosen error
// (once, or from then on, as a full disk stays full).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/File.h"

namespace corvia::test {

// Installs `hook` for the life of the object.
class FileFaultScope {
 public:
  explicit FileFaultScope(platform::FileFaultHook hook) {
    platform::setFileFaultHook(std::move(hook));
  }

  ~FileFaultScope() { platform::setFileFaultHook(nullptr); }

  FileFaultScope(const FileFaultScope&) = delete;
  FileFaultScope& operator=(const FileFaultScope&) = delete;
};

// Counts the calls of `op` on paths containing `pathPart` and fails call number `failAt`
// (0-based; -1 never) with `error`, and with `sticky` every later one too.
struct FaultPlan {
  platform::FileOp op = platform::FileOp::kWrite;
  std::string pathPart;
  int64_t failAt = -1;
  int error = 0;
  bool sticky = false;
  int64_t seen = 0;
  int64_t failed = 0;

  int operator()(platform::FileOp o, const std::string& path, int64_t, size_t) {
    if (o != op || path.find(pathPart) == std::string::npos) {
      return 0;
    }
    const int64_t n = seen++;
    if (failAt >= 0 && (n == failAt || (sticky && n > failAt))) {
      ++failed;
      return error;
    }
    return 0;
  }
};

// A hook that hands every call to `plan`, which must outlive the hook.
inline platform::FileFaultHook hookFor(FaultPlan& plan) {
  return [&plan](platform::FileOp op, const std::string& path, int64_t offset, size_t n) {
    return plan(op, path, offset, n);
  };
}

}  // namespace corvia::test
