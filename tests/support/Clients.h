// The real clients that tests drive through a proxy (curl, headless Chromium): where each is
// installed, and Chromium's command line. A test whose client is missing is skipped, or
// failed where CORVIA_REQUIRE_CLIENTS is set (CI sets it).
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace corvia::test {

// The full path of `program` on PATH, or empty.
inline std::string findProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

// Sets `path` to the path of `program`; where it is not installed, leaves it empty and marks
// the test skipped, or failed where clients are required.
inline void requireClient(const std::string& program, std::string& path) {
  path = findProgram(program);
  if (!path.empty()) {
    return;
  }
  if (std::getenv("CORVIA_REQUIRE_CLIENTS") != nullptr) {
    ADD_FAILURE() << program << " is not installed";
    return;
  }
  GTEST_SKIP() << program << " is not installed";
}

// Headless Chromium (at `chromium`) with the fresh profile directory `profile` and no
// background traffic, reading `url` through the proxy `proxy` (loopback sites too) and
// printing the page as it shows it.
inline std::vector<std::string> chromiumCommand(const std::string& chromium,
                                                const std::string& proxy,
                                                const std::string& profile,
                                                const std::string& url) {
  std::vector<std::string> argv = {
      chromium,
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + profile,
      "--proxy-server=" + proxy,
      "--proxy-bypass-list=<-loopback>",
      "--dump-dom",
  };
  // Chromium refuses to run as root with its sandbox.
  if (::geteuid() == 0) {
    argv.emplace_back("--no-sandbox");
  }
  argv.push_back(url);
  return argv;
}

}  // namespace corvia::test
