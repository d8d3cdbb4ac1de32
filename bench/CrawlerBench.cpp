// A generated site of 2,042 pages in three levels below its index (13, 12 and 12 links a
// page; every page also shows two images and links back to its parent and the index),
// served by nginx on loopback, crawled at dig level 3 through one delivery session, beside
// `wget2 -r -l 3 --max-threads=5` of the same start page in the same run. Each side is timed
// twice over the same run: until its last page is written, and until what it wrote is on the
// device (our session's closing checkpoint; a flush of wget2's file system, the call our
// checkpoint makes for a delivery's worth of files), round after round. Prints pages per
// second of both, the ratio of each pair (and of each round, on the device) and the
// failures. Skipped where nginx or wget2 is missing (a failure
// when CORVIA_REQUIRE_NGINX is set).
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
#include "engine/UCrawler.h"
#include "engine/UDigAgent.h"
#include "engine/UDigSpec.h"
#include "engine/ULinkAttrTable.h"
#include "platform/EventLoop.h"
#include "platform/File.h"
#include "transport/UListener.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::NginxServer;
using bench::workDir;

constexpr const char* kWget2 = "/usr/bin/wget2";
constexpr int kFanOut[] = {13, 12, 12};

// Page names: "index.htm", then "p<path>.htm" with the child numbers joined by '-'.
struct Site {
  Site() {
    bench::makeSiteDirs();
    std::ofstream(bench::siteDir() + "/logo.gif", std::ios::binary) << std::string(600, 'g');
    write("", "index.htm", "", 0);
    nginx = bench::startNginx();
  }

  void write(const std::string& path,
             const std::string& name,
             const std::string& parent,
             int level) {
    ++pages;
    std::string body = "<html><head><title>Page " + path + "</title></head><body>\n";
    const std::string section = path.empty() ? "0" : path.substr(0, path.find('-'));
    body += "<img src=\"logo.gif\"><img src=\"s" + section + ".gif\">\n";
    body += "<a href=\"index.htm\">home</a>";
    if (!parent.empty()) {
      body += " <a href=\"" + parent + "\">up</a>";
    }
    body += "\n<p>" + std::string(1500, 'x') + "</p>\n<ul>\n";
    std::vector<std::string> children;
    if (level < 3) {
      for (int i = 0; i < kFanOut[level]; ++i) {
        const std::string child = path.empty() ? std::to_string(i) : path + "-" + std::to_string(i);
        children.push_back(child);
        body += "<li><a href=\"p" + child + ".htm\">page " + child + "</a></li>\n";
      }
    }
    body += "</ul></body></html>\n";
    std::ofstream(bench::siteDir() + "/" + name, std::ios::binary) << body;
    if (level == 1) {
      std::ofstream(bench::siteDir() + "/s" + path + ".gif", std::ios::binary)
          << std::string(900, 's');
    }
    for (const std::string& child : children) {
      write(child, "p" + child + ".htm", name, level + 1);
    }
  }

  bool ready() const { return nginx != nullptr && nginx->running(); }

  std::unique_ptr<NginxServer> nginx;
  int pages = 0;
};

Site& site() {
  static Site s;
  return s;
}

// What one side did over the rounds.
struct Side {
  double written = 0;    // seconds until the last page is written
  double durable = 0;    // seconds until it is on the device
  double processor = 0;  // processor seconds until written, user and system, every thread
  int64_t pages = 0;
  int failures = 0;

  // Processor microseconds a page.
  double perPage() const { return pages > 0 ? processor * 1e6 / static_cast<double>(pages) : 0; }

  double writtenRate() const { return written > 0 ? static_cast<double>(pages) / written : 0; }

  double durableRate() const { return durable > 0 ? static_cast<double>(pages) / durable : 0; }
};

Side ours;
Side wget;
std::vector<double> roundRatios;  // ours / wget2 on the device, round by round

struct Told : UListener {
  void notify(int, int) override { done = true; }

  bool done = false;
};

void crawlWithDigAgent(const UDigSpec& rules, const ULinkAttrTable& table, Side& side) {
  bench::CacheSession cache(nullptr);
  UDigAgent dig;
  dig.configure(&cache.session, &rules, &table, nullptr);
  Told told;
  const double processor = bench::processorSeconds();
  const auto begin = Clock::now();
  dig.start(&told, 0);
  bench::runLoopUntil([&] { return told.done; }, begin + std::chrono::seconds(30));
  side.written += bench::secondsSince(begin);
  side.processor += bench::processorSeconds() - processor;
  cache.session.close();  // the checkpoint: every stored document on the device
  side.durable += bench::secondsSince(begin);
  side.failures += told.done ? 0 : 1;
  side.failures += dig.firstFailure() != 0 ? 1 : 0;
  for (const auto& crawler : dig.crawlers()) {
    side.pages += crawler->link().url.hasExtension("htm") ? 1 : 0;
  }
}

void crawlWithWget2(Side& side) {
  const std::string out = workDir() + "/wget2";
  fs::remove_all(out);
  const auto begin = Clock::now();
  if (!bench::runToEnd({kWget2, "-q", "--no-proxy", "-r", "-l", "3", "--max-threads=5", "-P", out,
                        site().nginx->url("/index.htm")},
                       &side.processor)) {
    ++side.failures;
  }
  side.written += bench::secondsSince(begin);
  if (!platform::syncFileSystem(out)) {
    ++side.failures;
  }
  side.durable += bench::secondsSince(begin);
  if (fs::exists(out)) {
    for (const auto& f : fs::recursive_directory_iterator(out)) {
      side.pages += f.path().extension() == ".htm" ? 1 : 0;
    }
  }
}

// Each round crawls with both, one after the other, so that a load that changes while the
// benchmark runs weighs on both alike; the ratio of every round is kept.
void BM_UDigAgent_Crawl2000PagesBesideWget2(benchmark::State& state) {
  if (!site().ready() || ::access(kWget2, X_OK) != 0) {
    state.SkipWithError("nginx or wget2 is not available");
    return;
  }
  platform::EventLoop::reset(false);
  auto board = XWMSwitchboard::create();
  ULinkAttrTable table;
  UDigSpec rules;
  XURL start;
  start.set(RWCString(site().nginx->url("/index.htm")), XURL::kSetText);
  rules.setHref(start);
  rules.setDigLevel(3);
  for (auto _ : state) {
    const Side oursBefore = ours;
    const Side wgetBefore = wget;
    crawlWithDigAgent(rules, table, ours);
    crawlWithWget2(wget);
    const double oursRate =
        static_cast<double>(ours.pages - oursBefore.pages) / (ours.durable - oursBefore.durable);
    const double wgetRate =
        static_cast<double>(wget.pages - wgetBefore.pages) / (wget.durable - wgetBefore.durable);
    roundRatios.push_back(wgetRate > 0 ? oursRate / wgetRate : 0);
  }
  board.reset();
  state.counters["crawl pages/s"] = ours.writtenRate();
  state.counters["crawl durable pages/s"] = ours.durableRate();
  state.counters["wget2 pages/s"] = wget.writtenRate();
  state.counters["wget2 durable pages/s"] = wget.durableRate();
  state.counters["failures"] = ours.failures + wget.failures;
}

BENCHMARK(BM_UDigAgent_Crawl2000PagesBesideWget2)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("site: %d pages\n", corvia::site().pages);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using corvia::ours;
  using corvia::wget;
  if (ours.writtenRate() > 0 && wget.writtenRate() > 0) {
    std::printf(
        "\ncrawl / wget2, pages written: %.0f / %.0f = %.2f; on the device: %.0f / %.0f = "
        "%.2f; failures: %d / %d\non the device, by round:",
        ours.writtenRate(), wget.writtenRate(), ours.writtenRate() / wget.writtenRate(),
        ours.durableRate(), wget.durableRate(), ours.durableRate() / wget.durableRate(),
        ours.failures, wget.failures);
    for (double r : corvia::roundRatios) {
      std::printf(" %.2f", r);
    }
    std::printf(
        "\nprocessor time a page until written (user and system, every thread): crawl "
        "%.0f us, wget2 %.0f us\n",
        ours.perPage(), wget.perPage());
  }
  return corvia::bench::finish("crawl (durable)", ours.durableRate(), "wget2 (durable)",
                               wget.durableRate(), corvia::site().nginx);
}
