// A process table and program starter for tests of launched programs: installed for its
// lifetime, it answers with `table` and records what would have been started. Also a helper
// that sets an environment variable for one scope.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "browsers/XLaunchedApp.h"

namespace corvia::test {

class FakeProcessSource : public XProcessSource {
 public:
  FakeProcessSource() { setProcessSource(this); }

  ~FakeProcessSource() override { setProcessSource(nullptr); }

  FakeProcessSource(const FakeProcessSource&) = delete;
  FakeProcessSource& operator=(const FakeProcessSource&) = delete;

  std::optional<std::vector<platform::ProcessInfo>> processes() override {
    ++listed;
    return table;
  }

  bool spawn(const std::string& path, const std::vector<std::string>& argv) override {
    spawned.push_back({path, argv});
    return spawnSucceeds;
  }

  struct Spawn {
    std::string path;
    std::vector<std::string> argv;
  };

  std::optional<std::vector<platform::ProcessInfo>> table = std::vector<platform::ProcessInfo>{};
  std::vector<Spawn> spawned;
  bool spawnSucceeds = true;
  int listed = 0;
};

// Sets `name` to `value` until the end of the scope, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }

  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace corvia::test
