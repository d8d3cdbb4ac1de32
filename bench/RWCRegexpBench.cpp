// Searching real pages with the program's patterns: tags "<[^>]*>", entities "&[^&]*;" and
// template variables "{\?[^{}]*}", over the HTML pages of the Python documentation (Debian's
// python3.11-doc, every page, read once), and the variables also over the program's own
// templates (the Python pages have none). Each page is searched from the end of one match to
// the next, as the program walks a page, by the class library's RWCRegexp, by PCRE2 with its
// JIT (one match-data block reused), by RE2 (bytes, as ours) and by std::regex. std::regex
// takes every fourth Python page (it is 20 to 50 times slower) and runs on a thread with a
// large stack, because libstdc++ recurses once per repeated byte and an entity match runs to
// the last ";" before the next "&", hundreds of KB on these pages. Prints MB/s of each engine,
// the matches each found (they must agree: the program fails when they do not) and ours
// against PCRE2-JIT and RE2. Skipped when the pages are missing (a failure when
// CORVIA_REQUIRE_NGINX is set).
#define PCRE2_CODE_UNIT_WIDTH 8

#include "classlib/RWCRegexp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <pthread.h>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "classlib/RWCString.h"

#include <pcre2.h>
#include <re2/re2.h>

namespace corvia {
namespace {

constexpr const char* kPagesDir = "/usr/share/doc/python3.11/html";
// std::regex searches every kStdStride-th page of the corpus.
constexpr size_t kStdStride = 4;

struct Corpus {
  std::vector<std::string> pages;
  size_t bytes = 0;

  void add(std::string page) {
    bytes += page.size();
    pages.push_back(std::move(page));
  }
};

// Every file below `dir` whose name ends in `extension`, in path order.
Corpus readPages(const char* dir, const char* extension) {
  Corpus c;
  std::error_code ec;
  std::vector<std::filesystem::path> paths;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == extension) {
      paths.push_back(it->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  for (const std::filesystem::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    c.add(std::move(text).str());
  }
  return c;
}

const Corpus& corpus() {
  static const Corpus pages = readPages(kPagesDir, ".html");
  return pages;
}

// The program's own templates, whose variables the Python pages lack: the variable pattern's
// matches, beside its scan over the pages.
const Corpus& templates() {
  static const Corpus pages = readPages(CORVIA_TEMPLATE_DIR, ".htm");
  return pages;
}

const Corpus& stdSample() {
  static const Corpus sample = [] {
    Corpus c;
    for (size_t i = 0; i < corpus().pages.size(); i += kStdStride) {
      c.add(corpus().pages[i]);
    }
    return c;
  }();
  return sample;
}

struct Pattern {
  const char* name;
  const char* ours;
  const char* theirs;  // PCRE2, RE2 and ECMAScript spelling
  const Corpus& (*pages)();
  const Corpus& (*sample)();  // std::regex's
};

const Pattern kPatterns[] = {
    {"Tags", "<[^>]*>", "<[^>]*>", corpus, stdSample},
    {"Entities", "&[^&]*;", "&[^&]*;", corpus, stdSample},
    {"TemplateVariables", "{\\?[^{}]*}", "\\{\\?[^{}]*\\}", corpus, stdSample},
    {"TemplateVariablesInTemplates", "{\\?[^{}]*}", "\\{\\?[^{}]*\\}", templates, templates},
};

// One engine compiled for one pattern: the matches in a page, walked from each match's end.
using Counter = std::function<size_t(const std::string&)>;

template <typename Next>
size_t walk(const std::string& page, Next next) {
  size_t count = 0;
  size_t start = 0;
  size_t begin = 0;
  size_t end = 0;
  while (start <= page.size() && next(start, begin, end)) {
    ++count;
    start = end == begin ? end + 1 : end;
  }
  return count;
}

Counter ours(const Pattern& p) {
  auto re = std::make_shared<RWCRegexp>(RWCString(p.ours));
  return [re](const std::string& page) {
    return walk(page, [&](size_t start, size_t& begin, size_t& end) {
      const std::optional<RWCRegexp::Match> m = re->search(std::string_view(page), start);
      if (!m) {
        return false;
      }
      begin = m->position;
      end = m->position + m->length;
      return true;
    });
  };
}

struct Pcre2 {
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;

  Pcre2() = default;
  Pcre2(const Pcre2&) = delete;
  Pcre2& operator=(const Pcre2&) = delete;

  ~Pcre2() {
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
};

Counter pcre2Jit(const Pattern& p) {
  auto re = std::make_shared<Pcre2>();
  int error = 0;
  PCRE2_SIZE offset = 0;
  re->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.theirs), PCRE2_ZERO_TERMINATED, 0, &error,
                           &offset, nullptr);
  if (re->code == nullptr || pcre2_jit_compile(re->code, PCRE2_JIT_COMPLETE) != 0) {
    std::fprintf(stderr, "PCRE2 could not compile %s with its JIT\n", p.theirs);
    std::exit(1);
  }
  re->data = pcre2_match_data_create_from_pattern(re->code, nullptr);
  return [re](const std::string& page) {
    return walk(page, [&](size_t start, size_t& begin, size_t& end) {
      const int rc = pcre2_jit_match(re->code, reinterpret_cast<PCRE2_SPTR>(page.data()),
                                     page.size(), start, 0, re->data, nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) {
        return false;
      }
      if (rc < 0) {
        std::fprintf(stderr, "PCRE2 failed with %d\n", rc);
        std::exit(1);
      }
      const PCRE2_SIZE* v = pcre2_get_ovector_pointer(re->data);
      begin = v[0];
      end = v[1];
      return true;
    });
  };
}

Counter re2(const Pattern& p) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  auto re = std::make_shared<RE2>(p.theirs, options);
  if (!re->ok()) {
    std::fprintf(stderr, "RE2 could not compile %s\n", p.theirs);
    std::exit(1);
  }
  return [re](const std::string& page) {
    return walk(page, [&](size_t start, size_t& begin, size_t& end) {
      re2::StringPiece m;
      if (!re->Match(page, start, page.size(), RE2::UNANCHORED, &m, 1)) {
        return false;
      }
      begin = static_cast<size_t>(m.data() - page.data());
      end = begin + m.size();
      return true;
    });
  };
}

Counter stdRegex(const Pattern& p) {
  auto re = std::make_shared<std::regex>(p.theirs);
  return [re](const std::string& page) {
    return walk(page, [&](size_t start, size_t& begin, size_t& end) {
      std::smatch m;
      const auto from = page.begin() + static_cast<std::ptrdiff_t>(start);
      const auto flags =
          start > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
      if (!std::regex_search(from, page.end(), m, *re, flags)) {
        return false;
      }
      begin = static_cast<size_t>(m[0].first - page.begin());
      end = static_cast<size_t>(m[0].second - page.begin());
      return true;
    });
  };
}

// Runs `work` on a thread with a 1 GiB stack (reserved, touched only as deep as it recurses).
void onLargeStack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{1} << 30);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)) != 0) {
    std::fprintf(stderr, "no thread for std::regex\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// An engine's rate on a pattern: the median over the repetitions asked for
// (--benchmark_repetitions; with --benchmark_enable_random_interleaving the engines take
// turns, which steadies the ratios on a loaded machine), printed with the lowest and highest.
struct Result {
  std::vector<double> rates;
  size_t matches = 0;

  double mbPerSecond() const {
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

// Results by pattern, then engine.
std::map<std::string, std::map<std::string, Result>>& results() {
  static std::map<std::string, std::map<std::string, Result>> r;
  return r;
}

bool pagesMissing() {
  return corpus().pages.empty();
}

void run(benchmark::State& state,
         const Pattern& p,
         const char* engine,
         const Counter& count,
         const Corpus& pages,
         bool largeStack) {
  size_t matches = 0;
  double seconds = 0;
  // The whole loop runs on the large stack when asked, so no pass pays for a thread.
  auto loop = [&] {
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      matches = 0;
      for (const std::string& page : pages.pages) {
        matches += count(page);
      }
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      benchmark::DoNotOptimize(matches);
    }
  };
  if (largeStack) {
    onLargeStack(loop);
  } else {
    loop();
  }
  const double bytes = static_cast<double>(pages.bytes) * static_cast<double>(state.iterations());
  Result& result = results()[p.name][engine];
  result.rates.push_back(bytes / seconds / 1e6);
  result.matches = matches;
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void registerAll() {
  for (const Pattern& p : kPatterns) {
    struct Engine {
      const char* name;
      Counter (*make)(const Pattern&);
      bool sample;
    };

    const Engine engines[] = {
        {"RWCRegexp", ours, false},   {"Pcre2Jit", pcre2Jit, false},     {"Re2", re2, false},
        {"StdRegex", stdRegex, true}, {"RWCRegexpOnSample", ours, true},
    };
    for (const Engine& e : engines) {
      const std::string name = std::string("BM_") + e.name + "_" + p.name;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&p, e](benchmark::State& state) {
                                     const Counter count = e.make(p);
                                     run(state, p, e.name, count, e.sample ? p.sample() : p.pages(),
                                         e.sample);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

// Prints the rates and the ratios; false when two engines disagree on a count.
bool report() {
  bool agree = true;
  std::printf("\npages: %zu, %.1f MB (std::regex: %zu pages, %.1f MB)\n", corpus().pages.size(),
              static_cast<double>(corpus().bytes) / 1e6, stdSample().pages.size(),
              static_cast<double>(stdSample().bytes) / 1e6);
  std::printf("templates: %zu, %.1f KB (every engine)\n", templates().pages.size(),
              static_cast<double>(templates().bytes) / 1e3);
  for (const Pattern& p : kPatterns) {
    auto& r = results()[p.name];
    auto has = [&](const char* e) { return r.count(e) != 0; };
    std::printf("%-28s", p.name);
    for (const char* e : {"RWCRegexp", "Pcre2Jit", "Re2", "StdRegex"}) {
      if (has(e)) {
        std::printf("  %s %.0f MB/s", e, r[e].mbPerSecond());
        if (r[e].rates.size() > 1) {
          const auto [low, high] = std::minmax_element(r[e].rates.begin(), r[e].rates.end());
          std::printf(" [%.0f-%.0f]", *low, *high);
        }
        std::printf(" (%zu matches)", r[e].matches);
      }
    }
    std::printf("\n");
    if (has("RWCRegexp")) {
      for (const char* e : {"Pcre2Jit", "Re2"}) {
        if (has(e)) {
          std::printf("%-28s  ours / %s = %.2f\n", "", e,
                      r["RWCRegexp"].mbPerSecond() / r[e].mbPerSecond());
          if (r[e].matches != r["RWCRegexp"].matches) {
            std::printf("%-28s  MISMATCH: %s found %zu, ours %zu\n", "", e, r[e].matches,
                        r["RWCRegexp"].matches);
            agree = false;
          }
        }
      }
    }
    if (has("StdRegex") && has("RWCRegexpOnSample")) {
      std::printf("%-28s  ours / StdRegex (on its pages) = %.2f\n", "",
                  r["RWCRegexpOnSample"].mbPerSecond() / r["StdRegex"].mbPerSecond());
      if (r["StdRegex"].matches != r["RWCRegexpOnSample"].matches) {
        std::printf("%-28s  MISMATCH: std::regex found %zu, ours %zu on the same pages\n", "",
                    r["StdRegex"].matches, r["RWCRegexpOnSample"].matches);
        agree = false;
      }
    }
  }
  return agree;
}

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool required = std::getenv("CORVIA_REQUIRE_NGINX") != nullptr;
  if (corvia::pagesMissing()) {
    std::printf("no HTML pages in %s (python3.11-doc): skipped\n", corvia::kPagesDir);
    return required ? 1 : 0;
  }
  corvia::registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return corvia::report() ? 0 : 1;
}
