// Matching the template-variable and tag patterns over a 100 KB page, with the class
// library's regular expressions and with std::regex for comparison. Template rendering and
// markup splitting run on these two patterns.
#include "classlib/RWCRegexp.h"

#include <regex>
#include <string>

#include <benchmark/benchmark.h>

#include "classlib/RWCString.h"

namespace corvia {
namespace {

const std::string& page() {
  static const std::string text = [] {
    const std::string chunk =
        "<tr><td class=\"name\"><a href=\"/cgi/pc?cmd=pc_view&id={?id}\">{?title}</a></td>"
        "<td>Some plain text with {braces} and a < b comparisons, {?$user} here.</td>\n"
        "<td><img src=\"img/x.gif\" width=10 height=12 alt=\"{?alt}\"></td></tr>\n";
    std::string out;
    while (out.size() < 100 * 1024) {
      out += chunk;
    }
    return out;
  }();
  return text;
}

size_t countOurs(const RWCRegexp& re, const std::string& text) {
  size_t count = 0;
  size_t start = 0;
  while (std::optional<RWCRegexp::Match> m = re.search(std::string_view(text), start)) {
    ++count;
    start = m->position + (m->length == 0 ? 1 : m->length);
  }
  return count;
}

size_t countStd(const std::regex& re, const std::string& text) {
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

void runOurs(benchmark::State& state, const char* pattern) {
  const RWCRegexp re(pattern);
  size_t count = 0;
  for (auto _ : state) {
    count = countOurs(re, page());
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page().size()));
}

void runStd(benchmark::State& state, const char* pattern) {
  const std::regex re(pattern);
  size_t count = 0;
  for (auto _ : state) {
    count = countStd(re, page());
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page().size()));
}

void BM_RWCRegexp_TemplateVariables(benchmark::State& state) {
  runOurs(state, "{\\?[^{}]*}");
}

void BM_StdRegex_TemplateVariables(benchmark::State& state) {
  runStd(state, "\\{\\?[^{}]*\\}");
}

void BM_RWCRegexp_Tags(benchmark::State& state) {
  runOurs(state, "<[^>]*>");
}

void BM_StdRegex_Tags(benchmark::State& state) {
  runStd(state, "<[^>]*>");
}

BENCHMARK(BM_RWCRegexp_TemplateVariables);
BENCHMARK(BM_StdRegex_TemplateVariables);
BENCHMARK(BM_RWCRegexp_Tags);
BENCHMARK(BM_StdRegex_Tags);

}  // namespace
}  // namespace corvia

BENCHMARK_MAIN();
