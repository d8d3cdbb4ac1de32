// What the Google Benchmark programs share: whether CI asked for short runs, and a console
// reporter that keeps each run's real time per iteration and its counters, so that a program
// can print its ratios against its anchor (and the errors it counted) after the runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace corvia::bench {

// True where CORVIA_BENCH_SHORT is set (and not "0"): programs then run their short form.
inline bool shortRuns() {
  const char* value = std::getenv("CORVIA_BENCH_SHORT");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      Kept& kept = runs_[baseName(run.benchmark_name())];
      kept.time = run.GetAdjustedRealTime();
      for (const auto& [name, counter] : run.counters) {
        kept.counters[name] = counter.value;
      }
    }
  }

  // Real time per iteration of the run named `name` without what follows its first "/"
  // (arguments, "iterations:3", "real_time"), so rows that differ only in arguments share one
  // name; 0 when it did not run.
  double time(const std::string& name) const {
    const auto it = runs_.find(name);
    return it != runs_.end() ? it->second.time : 0;
  }

  // The counter `counter` of the run named `name`; 0 when it has none.
  double counter(const std::string& name, const std::string& counter) const {
    const auto it = runs_.find(name);
    if (it == runs_.end()) {
      return 0;
    }
    const auto c = it->second.counters.find(counter);
    return c != it->second.counters.end() ? c->second : 0;
  }

  // Prints `label` and the time of `ours` over the time of `theirs`, where both ran.
  void printTimeRatio(const char* label, const std::string& ours, const std::string& theirs) const {
    if (time(ours) > 0 && time(theirs) > 0) {
      std::printf("  %-40s %8.2f\n", label, time(ours) / time(theirs));
    }
  }

 private:
  struct Kept {
    double time = 0;
    std::map<std::string, double> counters;
  };

  static std::string baseName(const std::string& name) { return name.substr(0, name.find('/')); }

  std::map<std::string, Kept> runs_;
};

}  // namespace corvia::bench
