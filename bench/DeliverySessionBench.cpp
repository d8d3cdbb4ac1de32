// 1,000 pages of 10 KB served by nginx on loopback, fetched into a cache through one
// delivery session (the cache manager runs five agents at once; each page is one HTTP/1.0
// connection), beside wget fetching the same list of URLs in the same run (one process,
// one kept-alive connection, bodies thrown away). Prints pages per second of both and the
// ratio. Skipped where nginx or wget is missing (a failure when CORVIA_REQUIRE_NGINX is set).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/UCacheMgr.h"
#include "engine/USession.h"
#include "foundation/XPath.h"
#include "platform/EventLoop.h"
#include "tests/support/NginxServer.h"
#include "transport/UListener.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;
using test::NginxServer;

constexpr int kPages = 1000;
constexpr size_t kPageBytes = 10 * 1024;

const std::string& workDir() {
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "delivery-bench-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return dir;
}

// The site, nginx and the URL list, made once.
struct Site {
  Site() {
    fs::create_directories(workDir() + "/site");
    fs::create_directories(workDir() + "/nginx");
    const std::string body = "<html>" + std::string(kPageBytes - 13, 'x') + "</html>";
    for (int i = 0; i < kPages; ++i) {
      std::ofstream(workDir() + "/site/p" + std::to_string(i) + ".htm") << body;
    }
    if (NginxServer::available()) {
      nginx = std::make_unique<NginxServer>(workDir() + "/site", workDir() + "/nginx");
    }
    std::ofstream list(listFile());
    for (int i = 0; i < kPages; ++i) {
      const std::string u = url(i);
      urls.push_back(u);
      list << u << "\n";
    }
  }

  bool ready() const { return nginx != nullptr && nginx->running(); }

  std::string url(int i) const {
    return nginx != nullptr ? nginx->url("/p" + std::to_string(i) + ".htm") : std::string();
  }

  static std::string listFile() { return workDir() + "/urls.txt"; }

  std::unique_ptr<NginxServer> nginx;
  std::vector<std::string> urls;
};

Site& site() {
  static Site s;
  return s;
}

double sessionRate = 0;
double wgetRate = 0;

struct Counter : UListener {
  void notify(int, int result) override {
    ++told;
    failures += result == 0 ? 0 : 1;
  }

  int told = 0;
  int failures = 0;
};

void BM_USession_Fetch1000Pages(benchmark::State& state) {
  if (!site().ready()) {
    state.SkipWithError("nginx is not available");
    return;
  }
  platform::EventLoop::reset(false);
  auto board = XWMSwitchboard::create();
  int failures = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string cacheDir = workDir() + "/CACHE/";
    fs::remove_all(cacheDir);
    fs::create_directories(cacheDir);
    UCacheMgr manager;
    XPath dir;
    dir.set(cacheDir, true);
    manager.setDirectory(dir);
    UFetchRequest options;
    options.pageTypes.add("text/*");
    USession session;
    session.configure("http://127.0.0.1/package.htm", USession::kNeverFresh, &options);
    session.open(&manager, 0, 0, 0);
    Counter counter;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& u : site().urls) {
      XURL url;
      url.set(RWCString(u), XURL::kSetText);
      session.request(ULink(ULink::kLink, url), &counter, 0);
    }
    // Every fetch ends (the agents have a watchdog); the deadline only keeps a broken
    // build from holding CI.
    const auto deadline = start + std::chrono::minutes(5);
    while (counter.told < kPages && std::chrono::steady_clock::now() < deadline) {
      platform::EventLoop::instance().runOnce(std::chrono::milliseconds(100));
    }
    failures += kPages - counter.told;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    failures += counter.failures;
    state.PauseTiming();
    session.close();
    state.ResumeTiming();
  }
  board.reset();
  sessionRate = kPages * static_cast<double>(state.iterations()) / seconds;
  state.counters["pages/s"] = sessionRate;
  state.counters["failures"] = failures;
}

BENCHMARK(BM_USession_Fetch1000Pages)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Wget_Fetch1000Pages(benchmark::State& state) {
  if (!site().ready() || ::access("/usr/bin/wget", X_OK) != 0) {
    state.SkipWithError("nginx or wget is not available");
    return;
  }
  double seconds = 0;
  int failures = 0;
  for (auto _ : state) {
    std::string a0 = "/usr/bin/wget";
    std::string a1 = "-q";
    std::string a2 = "--no-proxy";
    std::string a3 = "-O";
    std::string a4 = "/dev/null";
    std::string a5 = "-i";
    std::string a6 = Site::listFile();
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(),
                    a4.data(), a5.data(), a6.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failures;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  wgetRate = kPages * static_cast<double>(state.iterations()) / seconds;
  state.counters["pages/s"] = wgetRate;
  state.counters["failures"] = failures;
}

BENCHMARK(BM_Wget_Fetch1000Pages)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (corvia::sessionRate > 0 && corvia::wgetRate > 0) {
    std::printf("\npages/s: session %.0f, wget %.0f; session / wget = %.2f\n", corvia::sessionRate,
                corvia::wgetRate, corvia::sessionRate / corvia::wgetRate);
  }
  benchmark::Shutdown();
  corvia::site().nginx.reset();
  std::filesystem::remove_all(corvia::workDir());
  // Where nginx is required (CI), a benchmark that could not run is a failure.
  const bool ran = corvia::sessionRate > 0 && corvia::wgetRate > 0;
  return ran || !corvia::test::NginxServer::required() ? 0 : 1;
}
