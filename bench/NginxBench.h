// What the benchmarks that fetch from nginx on loopback share: a scratch directory for the
// program, nginx serving a site written there, a cache and a delivery session over a fresh
// cache directory, a run of the event loop to a deadline, a run of a command-line tool to
// its end, and the closing line that compares two rates.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/UCacheMgr.h"
#include "engine/USession.h"
#include "foundation/XPath.h"
#include "platform/EventLoop.h"
#include "tests/support/NginxServer.h"

extern char** environ;

namespace corvia::bench {

using Clock = std::chrono::steady_clock;
using test::NginxServer;

// The program's scratch directory below the system's temporary one, made on first use.
inline const std::string& workDir() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvia-bench-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return dir;
}

// Where the site's files go.
inline std::string siteDir() {
  return workDir() + "/site";
}

// Makes the site directory (empty, for the caller to fill) and nginx's own one.
inline void makeSiteDirs() {
  std::filesystem::create_directories(siteDir());
  std::filesystem::create_directories(workDir() + "/nginx");
}

// nginx serving the site directory; null where nginx is not installed. Check running().
inline std::unique_ptr<NginxServer> startNginx() {
  if (!NginxServer::available()) {
    return nullptr;
  }
  return std::make_unique<NginxServer>(siteDir(), workDir() + "/nginx");
}

// A cache manager over a fresh, empty CACHE directory and one delivery session on it that
// takes no cached copy as fresh. The caller closes the session (outside the timed part).
struct CacheSession {
  explicit CacheSession(const UFetchRequest* options) {
    const std::string cacheDir = workDir() + "/CACHE/";
    std::filesystem::remove_all(cacheDir);
    std::filesystem::create_directories(cacheDir);
    XPath dir;
    dir.set(cacheDir, true);
    manager.setDirectory(dir);
    session.configure("http://127.0.0.1/package.htm", USession::kNeverFresh, options);
    session.open(&manager, 0, 0, 0);
  }

  UCacheMgr manager;
  USession session;
};

// Turns the event loop until `done()` holds or the deadline has passed. The deadline only
// keeps a broken build from holding CI.
template <typename Done>
void runLoopUntil(Done done, Clock::time_point deadline) {
  while (!done() && Clock::now() < deadline) {
    platform::EventLoop::instance().runOnce(std::chrono::milliseconds(100));
  }
}

inline double secondsSince(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

inline double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Processor time (user and system) this process has used so far.
inline double processorSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// Runs the program `args[0]` with `args` and waits for it; true where it exited with 0.
// Adds the processor time (user and system, all its threads) it used to `*processor`.
inline bool runToEnd(std::vector<std::string> args, double* processor = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  rusage use{};
  const bool ended = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
                     ::wait4(pid, &status, 0, &use) == pid;
  if (ended && processor != nullptr) {
    *processor += seconds(use.ru_utime) + seconds(use.ru_stime);
  }
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Prints the two rates and their ratio where both ran, stops nginx and removes the scratch
// directory. Returns the program's exit status: where nginx is required (CI), a benchmark
// that could not run is a failure.
inline int finish(const char* ours,
                  double ourRate,
                  const char* theirs,
                  double theirRate,
                  std::unique_ptr<NginxServer>& nginx) {
  const bool ran = ourRate > 0 && theirRate > 0;
  if (ran) {
    std::printf("\npages/s: %s %.0f, %s %.0f; %s / %s = %.2f\n", ours, ourRate, theirs, theirRate,
                ours, theirs, ourRate / theirRate);
  }
  nginx.reset();
  std::filesystem::remove_all(workDir());
  return ran || !NginxServer::required() ? 0 : 1;
}

}  // namespace corvia::bench
