// Points the per-user places (the channel directory, the settings directory with the phone
// book, the registry, the Windows directory and the secret store) below `root` while the
// object lives, so that a test that runs the engine neither asks nor changes the user's own.
#pragma once

#include <cstdlib>
#include <string>

namespace corvia::test {

class PerUserPlaces {
 public:
  explicit PerUserPlaces(const std::string& root) {
    setenv("CORVIA_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("CORVIA_CONFIG_DIR", (root + "/config").c_str(), 1);
    setenv("CORVIA_REGISTRY_DIR", (root + "/config").c_str(), 1);
    setenv("CORVIA_WINDOWS_DIR", (root + "/windows").c_str(), 1);
    setenv("CORVIA_SECRET_DIR", (root + "/secret").c_str(), 1);
  }

  ~PerUserPlaces() {
    unsetenv("CORVIA_RUNTIME_DIR");
    unsetenv("CORVIA_CONFIG_DIR");
    unsetenv("CORVIA_REGISTRY_DIR");
    unsetenv("CORVIA_WINDOWS_DIR");
    unsetenv("CORVIA_SECRET_DIR");
  }

  PerUserPlaces(const PerUserPlaces&) = delete;
  PerUserPlaces& operator=(const PerUserPlaces&) = delete;
};

}  // namespace corvia::test
