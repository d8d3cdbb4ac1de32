// 1,000 pages of 10 KB served by nginx on loopback, fetched into a cache through one
// delivery session (the cache manager runs five agents at once; each page is one HTTP/1.0
// connection), beside wget2 with five threads and wget (one kept-alive connection) fetching
// the same list of URLs, round after round in the same run. Every side writes every body to
// a file of its own and none forces them to the device (the session's closing checkpoint is
// not timed). Prints pages per second, the ratios (overall and of each round), the failures
// (pages not written) and each side's processor time a page. Skipped where nginx or a tool is
// missing (a failure when CORVIA_REQUIRE_NGINX is set).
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
constexpr const char* kWget2 = "/usr/bin/wget2";
constexpr const char* kWget = "/usr/bin/wget";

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

// What one side did over the rounds.
struct Side {
  double seconds = 0;
  double processor = 0;  // processor seconds, user and system, every thread
  int pages = 0;
  int failures = 0;

  double rate() const { return seconds > 0 ? pages / seconds : 0; }

  // Processor microseconds a page.
  double perPage() const { return pages > 0 ? processor * 1e6 / pages : 0; }
};

Side session;
Side wget2;
Side wget;
std::vector<double> roundRatios;  // session / wget2, round by round

struct Counter : UListener {
  void notify(int, int result) override {
    ++told;
    failures += result == 0 ? 0 : 1;
  }

  int told = 0;
  int failures = 0;
};

// One delivery session fetching every URL into a fresh cache; the closing checkpoint is not
// timed.
void fetchWithSession(Side& side) {
  UFetchRequest options;
  options.pageTypes.add("text/*");
  bench::CacheSession cache(&options);
  Counter counter;
  const double processor = bench::processorSeconds();
  const auto start = Clock::now();
  for (const std::string& u : site().urls) {
    XURL url;
    url.set(RWCString(u), XURL::kSetText);
    cache.session.request(ULink(ULink::kLink, url), &counter, 0);
  }
  // Every fetch ends (the agents have a watchdog).
  bench::runLoopUntil([&] { return counter.told >= kPages; }, start + std::chrono::minutes(5));
  side.seconds += bench::secondsSince(start);
  side.processor += bench::processorSeconds() - processor;
  side.pages += kPages;
  side.failures += kPages - counter.told + counter.failures;
  cache.session.close();
}

// One run of a fetching tool over the URL list, writing each body into a fresh directory;
// a page whose file is missing counts as a failure.
void fetchWithTool(const char* tool, const std::vector<std::string>& options, Side& side) {
  const std::string out = workDir() + "/fetched";
  std::filesystem::remove_all(out);
  std::vector<std::string> args = {tool, "-q", "--no-proxy", "-nd", "-P", out};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-i", Site::listFile()});
  const auto start = Clock::now();
  (void)bench::runToEnd(args, &side.processor);  // the files written decide
  side.seconds += bench::secondsSince(start);
  int written = 0;
  if (std::filesystem::exists(out)) {
    for (const auto& f : std::filesystem::directory_iterator(out)) {
      written += f.file_size() == kPageBytes ? 1 : 0;
    }
  }
  side.pages += kPages;
  side.failures += kPages - written;
}

// Each round runs the three sides one after the other, so that a load that changes while
// the benchmark runs weighs on all of them alike; the ratio of every round is kept.
void BM_USession_Fetch1000PagesBesideWget2AndWget(benchmark::State& state) {
  if (!site().ready() || ::access(kWget2, X_OK) != 0 || ::access(kWget, X_OK) != 0) {
    state.SkipWithError("nginx, wget2 or wget is not available");
    return;
  }
  platform::EventLoop::reset(false);
  auto board = XWMSwitchboard::create();
  for (auto _ : state) {
    const double before = session.seconds;
    const double beforeWget2 = wget2.seconds;
    fetchWithSession(session);
    fetchWithTool(kWget2, {"--max-threads=5"}, wget2);
    fetchWithTool(kWget, {}, wget);
    roundRatios.push_back((wget2.seconds - beforeWget2) / (session.seconds - before));
  }
  board.reset();
  state.counters["session pages/s"] = session.rate();
  state.counters["wget2 pages/s"] = wget2.rate();
  state.counters["wget pages/s"] = wget.rate();
  state.counters["failures"] = session.failures + wget2.failures + wget.failures;
}

BENCHMARK(BM_USession_Fetch1000PagesBesideWget2AndWget)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  namespace c = corvia;
  if (c::session.rate() > 0 && c::wget2.rate() > 0 && c::wget.rate() > 0) {
    std::printf(
        "\npages/s: session %.0f (%d failed), wget2 -5 threads %.0f (%d failed), wget %.0f "
        "(%d failed); session / wget2 = %.2f, session / wget = %.2f\nsession / wget2 by round:",
        c::session.rate(), c::session.failures, c::wget2.rate(), c::wget2.failures, c::wget.rate(),
        c::wget.failures, c::session.rate() / c::wget2.rate(), c::session.rate() / c::wget.rate());
    for (double r : c::roundRatios) {
      std::printf(" %.2f", r);
    }
    std::printf(
        "\nprocessor time a page (user and system, every thread): session %.0f us, "
        "wget2 %.0f us, wget %.0f us\n",
        c::session.perPage(), c::wget2.perPage(), c::wget.perPage());
  }
  return c::bench::finish("session", c::session.rate(), "wget2", c::wget2.rate(), c::site().nginx);
}
