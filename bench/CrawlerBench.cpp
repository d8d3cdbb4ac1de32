// A generated site of 2,042 pages in three levels below its index (13, 12 and 12 links a
// page; every page also shows two images and links back to its parent and the index),
// served by nginx on loopback, crawled at dig level 3 through one delivery session, beside
// `wget2 -r -l 3 --max-threads=5` of the same start page in the same run. Prints pages per
// second of both and the ratio. Skipped where nginx or wget2 is missing (a failure when
// CORVIA_REQUIRE_NGINX is set).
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

#include <benchmark/benchmark.h>

#include "engine/UCacheMgr.h"
#include "engine/UCrawler.h"
#include "engine/UDigAgent.h"
#include "engine/UDigSpec.h"
#include "engine/ULinkAttrTable.h"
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

constexpr const char* kWget2 = "/usr/bin/wget2";
constexpr int kFanOut[] = {13, 12, 12};

const std::string& workDir() {
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "crawl-bench-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return dir;
}

// Page names: "index.htm", then "p<path>.htm" with the child numbers joined by '-'.
struct Site {
  Site() {
    fs::create_directories(workDir() + "/site");
    fs::create_directories(workDir() + "/nginx");
    std::ofstream(workDir() + "/site/logo.gif", std::ios::binary) << std::string(600, 'g');
    write("", "index.htm", "", 0);
    if (NginxServer::available()) {
      nginx = std::make_unique<NginxServer>(workDir() + "/site", workDir() + "/nginx");
    }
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
    std::ofstream(workDir() + "/site/" + name, std::ios::binary) << body;
    if (level == 1) {
      std::ofstream(workDir() + "/site/s" + path + ".gif", std::ios::binary)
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

double crawlRate = 0;
double wgetRate = 0;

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
  UDigSpec spec;
  XURL start;
  start.set(RWCString(site().nginx->url("/index.htm")), XURL::kSetText);
  spec.setHref(start);
  spec.setDigLevel(3);
  double seconds = 0;
  int64_t pages = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string cacheDir = workDir() + "/CACHE/";
    fs::remove_all(cacheDir);
    fs::create_directories(cacheDir);
    UCacheMgr manager;
    XPath dir;
    dir.set(cacheDir, true);
    manager.setDirectory(dir);
    USession session;
    session.configure("http://127.0.0.1/package.htm", USession::kNeverFresh, nullptr);
    session.open(&manager, 0, 0, 0);
    UDigAgent dig;
    dig.configure(&session, &spec, &table, nullptr);
    Told told;
    state.ResumeTiming();
    const auto begin = std::chrono::steady_clock::now();
    dig.start(&told, 0);
    // The deadline only keeps a broken build from holding CI.
    const auto deadline = begin + std::chrono::seconds(30);
    while (!told.done && std::chrono::steady_clock::now() < deadline) {
      platform::EventLoop::instance().runOnce(std::chrono::milliseconds(100));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.PauseTiming();
    failures += told.done ? 0 : 1;
    failures += dig.firstFailure() != 0 ? 1 : 0;
    for (const auto& crawler : dig.crawlers()) {
      pages += crawler->link().url.hasExtension("htm") ? 1 : 0;
    }
    session.close();
    state.ResumeTiming();
  }
  board.reset();
  crawlRate = static_cast<double>(pages) / seconds;
  state.counters["pages/s"] = crawlRate;
  state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
  state.counters["failures"] = failures;
}

BENCHMARK(BM_UDigAgent_Crawl2000Pages)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Wget2_Crawl2000Pages(benchmark::State& state) {
  if (!site().ready() || ::access(kWget2, X_OK) != 0) {
    state.SkipWithError("nginx or wget2 is not available");
    return;
  }
  double seconds = 0;
  int64_t pages = 0;
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = workDir() + "/wget2";
    fs::remove_all(out);
    state.ResumeTiming();
    std::string a[] = {kWget2,
                       "-q",
                       "--no-proxy",
                       "-r",
                       "-l",
                       "3",
                       "--max-threads=5",
                       "-P",
                       out,
                       site().nginx->url("/index.htm")};
    char* argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(),
                    a[6].data(), a[7].data(), a[8].data(), a[9].data(), nullptr};
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failures;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.PauseTiming();
    if (fs::exists(out)) {
      for (const auto& f : fs::recursive_directory_iterator(out)) {
        pages += f.path().extension() == ".htm" ? 1 : 0;
      }
    }
    state.ResumeTiming();
  }
  wgetRate = static_cast<double>(pages) / seconds;
  state.counters["pages/s"] = wgetRate;
  state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
  state.counters["failures"] = failures;
}

BENCHMARK(BM_Wget2_Crawl2000Pages)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("site: %d pages\n", corvia::site().pages);
  benchmark::RunSpecifiedBenchmarks();
  if (corvia::crawlRate > 0 && corvia::wgetRate > 0) {
    std::printf("\npages/s: crawl %.0f, wget2 %.0f; crawl / wget2 = %.2f\n", corvia::crawlRate,
                corvia::wgetRate, corvia::crawlRate / corvia::wgetRate);
  }
  benchmark::Shutdown();
  corvia::site().nginx.reset();
  std::filesystem::remove_all(corvia::workDir());
  const bool ran = corvia::crawlRate > 0 && corvia::wgetRate > 0;
  return ran || !corvia::test::NginxServer::required() ? 0 : 1;
}
