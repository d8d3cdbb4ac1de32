// Rendering a home-like page that lists 1,000 subscriptions, each with its delivered cache of
// three pages (title, activity, last delivery, unread pages, schedule, a command link), with
// our template engine, beside Google's ctemplate filling its dictionary from the same
// subscriptions and caches and expanding the same page in the same run. Prints renders and
// bytes per second of both, the ratio, and the renders that came out wrong.
#include <cstdio>
#include <cstdlib>
#include <ctemplate/template.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchReport.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/USite.h"
#include "foundation/XFileStream.h"
#include "foundation/XOutStream.h"
#include "foundation/XTimeText.h"
#include "shell/PCApplication.h"
#include "shell/PCOemConfig.h"
#include "tests/support/PerUserPlaces.h"
#include "transport/HttpUtil.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;

// The site names run from "Site 0" to "Site 999", and both benchmarks look for "Site 999" as proof
// that the last row was rendered. Changing this number means changing that text too: with 500
// sites, every render would count as wrong.
constexpr int kSites = 1000;

constexpr const char* kOurs =
    "<html><head><title>{?productname}</title></head><body><h1>{?productname}</h1>\n"
    "<p>{?subscriptioncount} sites</p><table>\n"
    "<repeat item=site><tr><td><a href=\"{?sub_cover}\">{?sub_title}</a></td>"
    "<td>{?sub_activity}</td><td>{?sub_lastupdate}</td><td>{?sitepagesunread}</td>"
    "<td>{?sitescheduledesc}</td>"
    "<td><a href=\"/?proxycache=pc_deliver&amp;pc_package={?sub_configurl}\">deliver</a></td>"
    "</tr>\n</repeat></table></body></html>\n";

// The :h modifier HTML-escapes a value, which the titles need because each contains an ampersand.
// COUNT and UNREAD are integers, and URL is escaped for a query string before it is set, so these
// go in without it. Keep the markup in step with the template above, since the two times are
// compared per page.
constexpr const char* kTheirs =
    "<html><head><title>{{PRODUCT:h}}</title></head><body><h1>{{PRODUCT:h}}</h1>\n"
    "<p>{{COUNT}} sites</p><table>\n"
    "{{#SITE}}<tr><td><a href=\"{{COVER:h}}\">{{TITLE:h}}</a></td>"
    "<td>{{ACTIVITY:h}}</td><td>{{LAST:h}}</td><td>{{UNREAD}}</td>"
    "<td>{{SCHEDULE:h}}</td>"
    "<td><a href=\"/?proxycache=pc_deliver&amp;pc_package={{URL}}&amp;pc_token={{TOKEN}}\">"
    "deliver</a></td></tr>\n{{/SITE}}</table></body></html>\n";

std::string workDir() {
  static const std::string dir = [] {
    // mkdtemp replaces the X's in place, so it needs this writable copy. The static initializer
    // runs once, which gives every caller the same directory.
    std::string pattern = (fs::temp_directory_path() / "corvia-template-bench.XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    return std::string(made == nullptr ? "/tmp/corvia-template-bench" : made);
  }();
  return dir;
}

// Counts what is written and keeps nothing.
class CountingOut : public XOutStream {
 public:
  using XOutStream::write;

  int32_t write(const char* buffer, int32_t n) override {
    bytes += n;
    // The length test matches the eight characters of "Site 999" and also keeps a negative n away
    // from the cast to size_t. The text is found only when it lies within one write; split over
    // two calls, it would be missed.
    if (n >= 8 && std::string_view(buffer, static_cast<size_t>(n)).find("Site 999") !=
                      std::string_view::npos) {
      sawLast = true;
    }
    return n;
  }

  int64_t bytes = 0;
  bool sawLast = false;
};

// A started application with kSites subscriptions and their caches, in a temporary program
// directory.
class Installation {
 public:
  // The template file is on disk before the application starts. Each site's caches are filled
  // before the site is inserted, because the insertion moves the pointer away.
  Installation() {
    const std::string program = workDir() + "/program";
    fs::create_directories(program + "/TEMPLATE");
    std::ofstream(program + "/TEMPLATE/benchhome.htm") << kOurs;
    app.startup(program, &config, false);
    const XTime now = XTime::now();
    for (int i = 0; i < kSites; ++i) {
      const std::string host = "http://site" + std::to_string(i) + ".test/";
      auto site = std::make_unique<USite>();
      site->init((host + "pkg.htm?id=" + std::to_string(i)).c_str(), "News");
      site->description().setName(("Site " + std::to_string(i) + " & News").c_str());
      site->description().setHref((host + "index.htm").c_str());
      // Spreads the last updates over 0 to 47 hours ago, so the rows show differing times: site 50
      // gives 50 % 48 = 2, which is 7,200 seconds back.
      site->setLastUpdate(now.plusSeconds(-3600 * (i % 48)));
      site->setSchedule(USchedule(now, USchedule::kEveryDay));
      UCache* cache = app.cacheManager()->getCache(site->packageUrl(), true);
      for (int p = 0; p < 3; ++p) {
        RWCString key;
        std::unique_ptr<XFileStream> out = cache->createDataFile(key);
        out->write("<p>page</p>", 11);
        // Destroys the stream before the entry is stored, so nothing is still writing the data
        // file when the cache records it.
        out.reset();
        UCacheEntry e;
        e.url.set((host + "p" + std::to_string(p) + ".htm").c_str(), XURL::kSetText);
        e.fetchTime = now;
        // One page of each cache has a hit and the other two have none, so the caches hold a mix
        // for the unread count.
        e.hitCount = p == 0 ? 1 : 0;
        e.headers = "Content-Type: text/html\r\n";
        // The length of the body written above: 3 + 4 + 4 bytes.
        e.size = 11;
        cache->store(key, e);
      }
      app.siteDb().insert(std::move(site), false);
    }
    // ctemplate finds a cached template by its name and strip mode together, so ExpandTemplate
    // must pass the same pair.
    ctemplate::StringToTemplateCache("home.tpl", kTheirs, ctemplate::DO_NOT_STRIP);
  }

  // Members are built in this order and destroyed in reverse: places is set up before the
  // application exists, and config, whose address startup receives, outlives app.
  test::PerUserPlaces places{workDir()};
  PCOemConfig config;
  PCApplication app;
};

// Made by the first benchmark that needs it, dropped before the work directory goes.
std::unique_ptr<Installation>& installed() {
  static std::unique_ptr<Installation> it;
  return it;
}

Installation& installation() {
  if (installed() == nullptr) {
    installed() = std::make_unique<Installation>();
  }
  return *installed();
}

void BM_UTemplateEngine_RenderHome(benchmark::State& state) {
  // The first call builds the whole installation, so it stays outside the timed loop.
  PCApplication& app = installation().app;
  int64_t bytes = 0;
  int errors = 0;
  for (auto _ : state) {
    // A new counter for each render, so that sawLast cannot carry over from an earlier one.
    CountingOut out;
    if (!app.renderPage("benchhome.htm", out) || !out.sawLast) {
      ++errors;
    }
    bytes += out.bytes;
  }
  state.SetBytesProcessed(bytes);
  state.counters["renders/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["errors"] = errors;
}

// The same page through ctemplate: a dictionary filled from the same subscriptions and caches
// on every render, then expanded.
void BM_CTemplate_RenderHome(benchmark::State& state) {
  PCApplication& app = installation().app;
  int64_t bytes = 0;
  int errors = 0;
  for (auto _ : state) {
    ctemplate::TemplateDictionary dict("home");
    dict.SetValue("PRODUCT", app.config()->productName().str());
    dict.SetIntValue("COUNT", app.siteDb().siteCount());
    for (int32_t i = 0; i < app.siteDb().siteCount(); ++i) {
      USite* site = app.siteDb().siteAt(i);
      ctemplate::TemplateDictionary* row = dict.AddSectionDictionary("SITE");
      row->SetValue("COVER", site->description().href().text().str());
      row->SetValue("TITLE", site->name().str());
      row->SetValue("ACTIVITY", site->isBusy() ? "is currently downloading." : "is inactive.");
      row->SetValue("LAST", relativeTimeText(site->lastUpdate()).str());
      UCache* cache = app.cacheManager()->getCache(site->packageUrl(), false);
      row->SetIntValue("UNREAD", cache == nullptr ? 0 : cache->unreadPageCount());
      row->SetValue("SCHEDULE", site->schedule().description().str());
      // urlEscape changes its argument, so it works on a local string. The package URL has its own
      // query, such as ?id=5, and here becomes a parameter value inside another URL.
      RWCString url = site->packageUrl();
      urlEscape(url);
      row->SetValue("URL", url.str());
      row->SetValue("TOKEN", app.commandToken().text().str());
    }
    std::string out;
    if (!ctemplate::ExpandTemplate("home.tpl", ctemplate::DO_NOT_STRIP, &dict, &out) ||
        out.find("Site 999") == std::string::npos) {
      ++errors;
    }
    bytes += static_cast<int64_t>(out.size());
  }
  state.SetBytesProcessed(bytes);
  state.counters["renders/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["errors"] = errors;
}

// A page takes tens of milliseconds: a second of each gives a steady ratio, a short run less.
const double kMinSeconds = bench::shortRuns() ? 0.25 : 1.0;
BENCHMARK(BM_UTemplateEngine_RenderHome)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);
BENCHMARK(BM_CTemplate_RenderHome)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  corvia::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* ours = "BM_UTemplateEngine_RenderHome";
  const char* theirs = "BM_CTemplate_RenderHome";
  // Both times must be above zero for the division, so a run filtered to one benchmark prints no
  // ratio. A ratio below 1 means ours is faster: 20 ms against 40 ms prints 0.50.
  if (reporter.time(ours) > 0 && reporter.time(theirs) > 0) {
    std::printf(
        "\nour time per page / ctemplate's (%d subscriptions): %.2f; wrong renders: %.0f / %.0f\n",
        corvia::kSites, reporter.time(ours) / reporter.time(theirs),
        reporter.counter(ours, "errors"), reporter.counter(theirs, "errors"));
  }
  benchmark::Shutdown();
  // The application's files lie under the work directory, so it is destroyed before the directory
  // is removed. Left to static destruction, it would go only after main returns.
  corvia::installed().reset();
  std::filesystem::remove_all(corvia::workDir());
  return 0;
}
