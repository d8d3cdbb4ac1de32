// 1,000 pages of 10 KB served by nginx on loopback, fetched into a cache through one
// delivery session (the cache manager runs five agents at once; each page is one HTTP/1.0
// connection), beside wget fetching the same list of URLs in the same run (one process,
// one kept-alive connection, bodies thrown away). Prints pages per second of both and the
// ratio. Skipped where nginx or wget is missing (a failure when CORVIA_REQUIRE_NGINX is set).
#include <chrono>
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
    const auto start = Clock::now();
    if (!bench::runToEnd(
            {"/usr/bin/wget", "-q", "--no-proxy", "-O", "/dev/null", "-i", Site::listFile()})) {
      ++failures;
    }
    seconds += bench::secondsSince(start);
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
  benchmark::Shutdown();
  return corvia::bench::finish("session", corvia::sessionRate, "wget", corvia::wgetRate,
                               corvia::site().nginx);
}
