// 1,000 pages of 10 KB served by nginx on loopback, fetched into a cache through one
// delivery session (the cache manager runs five agents at once; each page is one HTTP/1.0
// connection), beside wget2 with five threads and wget (one kept-alive connection) fetching
// the same list of URLs in the same run. Every side writes every body to a file of its own
// and none forces them to the device (the session's closing checkpoint is not timed). Prints
// pages per second, the ratios and the failures (pages not written). Skipped where nginx or
// a tool is missing (a failure when CORVIA_REQUIRE_NGINX is set).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/NginxBench.h"
#include "platform/EventLoop.h"
#include "transport/UListener.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {
namespace {

using bench::Clock;
using bench::NginxServer;
using bench::workDir;

constexpr int kPages = 1000;
constexpr size_t kPageBytes = 10 * 1024;

// The site, nginx and the URL list, made once.
struct Site {
  Site() {
    bench::makeSiteDirs();
    const std::string body = "<html>" + std::string(kPageBytes - 13, 'x') + "</html>";
    for (int i = 0; i < kPages; ++i) {
      std::ofstream(bench::siteDir() + "/p" + std::to_string(i) + ".htm") << body;
    }
    nginx = bench::startNginx();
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
int sessionFailures = 0;
double wget2Rate = 0;
int wget2Failures = 0;
double wgetRate = 0;
int wgetFailures = 0;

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
    UFetchRequest options;
    options.pageTypes.add("text/*");
    bench::CacheSession cache(&options);
    Counter counter;
    state.ResumeTiming();
    const auto start = Clock::now();
    for (const std::string& u : site().urls) {
      XURL url;
      url.set(RWCString(u), XURL::kSetText);
      cache.session.request(ULink(ULink::kLink, url), &counter, 0);
    }
    // Every fetch ends (the agents have a watchdog).
    bench::runLoopUntil([&] { return counter.told >= kPages; }, start + std::chrono::minutes(5));
    failures += kPages - counter.told;
    seconds += bench::secondsSince(start);
    failures += counter.failures;
    state.PauseTiming();
    cache.session.close();
    state.ResumeTiming();
  }
  board.reset();
  sessionRate = kPages * static_cast<double>(state.iterations()) / seconds;
  sessionFailures = failures;
  state.counters["pages/s"] = sessionRate;
  state.counters["failures"] = failures;
}

BENCHMARK(BM_USession_Fetch1000Pages)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// One run of a fetching tool over the URL list, writing each body into a fresh directory;
// a page whose file is missing counts as a failure.
void fetchWithTool(benchmark::State& state,
                   const char* tool,
                   std::vector<std::string> options,
                   double& rate,
                   int& failuresOut) {
  if (!site().ready() || ::access(tool, X_OK) != 0) {
    state.SkipWithError("nginx or the tool is not available");
    return;
  }
  double seconds = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = workDir() + "/fetched";
    std::filesystem::remove_all(out);
    std::vector<std::string> args = {tool, "-q", "--no-proxy", "-nd", "-P", out};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-i", Site::listFile()});
    state.ResumeTiming();
    const auto start = Clock::now();
    (void)bench::runToEnd(args);  // the files written decide
    seconds += bench::secondsSince(start);
    state.PauseTiming();
    int written = 0;
    if (std::filesystem::exists(out)) {
      for (const auto& f : std::filesystem::directory_iterator(out)) {
        written += f.file_size() == kPageBytes ? 1 : 0;
      }
    }
    failures += kPages - written;
    state.ResumeTiming();
  }
  rate = kPages * static_cast<double>(state.iterations()) / seconds;
  failuresOut = failures;
  state.counters["pages/s"] = rate;
  state.counters["failures"] = failures;
}

void BM_Wget2_Fetch1000Pages(benchmark::State& state) {
  fetchWithTool(state, "/usr/bin/wget2", {"--max-threads=5"}, wget2Rate, wget2Failures);
}

BENCHMARK(BM_Wget2_Fetch1000Pages)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Wget_Fetch1000Pages(benchmark::State& state) {
  fetchWithTool(state, "/usr/bin/wget", {}, wgetRate, wgetFailures);
}

BENCHMARK(BM_Wget_Fetch1000Pages)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  namespace c = corvia;
  if (c::sessionRate > 0 && c::wget2Rate > 0 && c::wgetRate > 0) {
    std::printf(
        "\npages/s: session %.0f (%d failed), wget2 -5 threads %.0f (%d failed), wget %.0f "
        "(%d failed); session / wget2 = %.2f, session / wget = %.2f\n",
        c::sessionRate, c::sessionFailures, c::wget2Rate, c::wget2Failures, c::wgetRate,
        c::wgetFailures, c::sessionRate / c::wget2Rate, c::sessionRate / c::wgetRate);
  }
  return c::bench::finish("session", c::sessionRate, "wget2", c::wget2Rate, c::site().nginx);
}
