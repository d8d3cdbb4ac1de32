// A generated site of 2,042 pages in three levels below its index (13, 12 and 12 links a
// page; every page also shows two images and links back to its parent and the index),
// served by nginx on loopback, crawled at dig level 3 through one delivery session, beside
// `wget2 -r -l 3 --max-threads=5` of the same start page in the same run. Each side is timed
// twice over the same run: until its last page is written, and until what it wrote is on the
// device (our session's closing checkpoint; a flush of wget2's file system, the call our
// checkpoint makes for a delivery's worth of files). Prints pages per second of both, the
// ratio of each pair and the failures. Skipped where nginx or wget2 is missing (a failure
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

struct Rates {
  double written = 0;  // pages per second until the last page is written
  double durable = 0;  // pages per second until it is on the device
  int failures = 0;
};

Rates ours;
Rates wget;

void count(benchmark::State& state,
           Rates& r,
           int64_t pages,
           double written,
           double durable,
           int failures) {
  r.written = static_cast<double>(pages) / written;
  r.durable = static_cast<double>(pages) / durable;
  r.failures = failures;
  state.counters["pages/s"] = r.written;
  state.counters["durable pages/s"] = r.durable;
  state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
  state.counters["failures"] = failures;
}

struct Told : UListener {
  void notify(int, int) override { done = true; }

  bool done = false;
};

void BM_UDigAgent_Crawl2000Pages(benchmark::State& state) {
  if (!site().ready()) {
    state.SkipWithError("nginx is not available");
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
  double seconds = 0;
  double durableSeconds = 0;
  int64_t pages = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::CacheSession cache(nullptr);
    UDigAgent dig;
    dig.configure(&cache.session, &rules, &table, nullptr);
    Told told;
    state.ResumeTiming();
    const auto begin = Clock::now();
    dig.start(&told, 0);
    bench::runLoopUntil([&] { return told.done; }, begin + std::chrono::seconds(30));
    seconds += bench::secondsSince(begin);
    cache.session.close();  // the checkpoint: every stored document on the device
    durableSeconds += bench::secondsSince(begin);
    state.PauseTiming();
    failures += told.done ? 0 : 1;
    failures += dig.firstFailure() != 0 ? 1 : 0;
    for (const auto& crawler : dig.crawlers()) {
      pages += crawler->link().url.hasExtension("htm") ? 1 : 0;
    }
    state.ResumeTiming();
  }
  board.reset();
  count(state, ours, pages, seconds, durableSeconds, failures);
}

BENCHMARK(BM_UDigAgent_Crawl2000Pages)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Wget2_Crawl2000Pages(benchmark::State& state) {
  if (!site().ready() || ::access(kWget2, X_OK) != 0) {
    state.SkipWithError("nginx or wget2 is not available");
    return;
  }
  double seconds = 0;
  double durableSeconds = 0;
  int64_t pages = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = workDir() + "/wget2";
    fs::remove_all(out);
    state.ResumeTiming();
    const auto begin = Clock::now();
    if (!bench::runToEnd({kWget2, "-q", "--no-proxy", "-r", "-l", "3", "--max-threads=5", "-P", out,
                          site().nginx->url("/index.htm")})) {
      ++failures;
    }
    seconds += bench::secondsSince(begin);
    if (!platform::syncFileSystem(out)) {
      ++failures;
    }
    durableSeconds += bench::secondsSince(begin);
    state.PauseTiming();
    if (fs::exists(out)) {
      for (const auto& f : fs::recursive_directory_iterator(out)) {
        pages += f.path().extension() == ".htm" ? 1 : 0;
      }
    }
    state.ResumeTiming();
  }
  count(state, wget, pages, seconds, durableSeconds, failures);
}

BENCHMARK(BM_Wget2_Crawl2000Pages)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("site: %d pages\n", corvia::site().pages);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using corvia::ours;
  using corvia::wget;
  if (ours.written > 0 && wget.written > 0) {
    std::printf(
        "\ncrawl / wget2, pages written: %.0f / %.0f = %.2f; on the device: %.0f / %.0f = "
        "%.2f; failures: %d / %d\n",
        ours.written, wget.written, ours.written / wget.written, ours.durable, wget.durable,
        ours.durable / wget.durable, ours.failures, wget.failures);
  }
  return corvia::bench::finish("crawl (durable)", ours.durable, "wget2 (durable)", wget.durable,
                               corvia::site().nginx);
}
