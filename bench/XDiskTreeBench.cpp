// The keyed store against SQLite 3 on the same work: insert, find, walk and remove of
// 100,000 16-byte keys. SQLite uses a WITHOUT ROWID table keyed by the same 16 bytes, one
// transaction per pass and synchronous off. After the runs, our time over SQLite's is printed
// for each operation.
#include "foundation/XDiskTree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/XBlockFile.h"

#include <sqlite3.h>

namespace {

constexpr int kKeys = 100000;

const std::vector<std::string>& keys() {
  static const std::vector<std::string> all = [] {
    std::mt19937_64 rng(42);
    std::vector<std::string> k;
    k.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i) {
      char b[17];
      std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(rng()));
      k.emplace_back(b, 16);
    }
    return k;
  }();
  return all;
}

const std::string& workDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string t =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bench-store-XXXXXX";
    if (mkdtemp(t.data()) == nullptr) {
      std::abort();
    }
    return t;
  }();
  return dir;
}

std::string ourFile(const char* leaf) {
  return workDir() + "/" + leaf + ".dat";
}

void fillOurs(const std::string& path) {
  std::filesystem::remove(path);
  corvia::XBlockFile f(path);
  corvia::XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
  for (int i = 0; i < kKeys; ++i) {
    t.insert(keys()[static_cast<size_t>(i)], i);
  }
}

// --- SQLite -------------------------------------------------------------------------------

struct Db {
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      std::abort();
    }
    exec("PRAGMA synchronous=OFF");
    exec("CREATE TABLE IF NOT EXISTS t (k BLOB PRIMARY KEY, v INTEGER) WITHOUT ROWID");
  }

  ~Db() { sqlite3_close(db); }

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
  }

  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return s;
  }

  sqlite3* db = nullptr;
};

void bindKey(sqlite3_stmt* s, const std::string& k) {
  sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
}

void insertSqlite(Db& db) {
  db.exec("BEGIN");
  sqlite3_stmt* s = db.prepare("INSERT INTO t (k, v) VALUES (?, ?)");
  for (int i = 0; i < kKeys; ++i) {
    bindKey(s, keys()[static_cast<size_t>(i)]);
    sqlite3_bind_int(s, 2, i);
    if (sqlite3_step(s) != SQLITE_DONE) {
      std::abort();
    }
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  db.exec("COMMIT");
}

std::string sqliteFile(const char* leaf) {
  return workDir() + "/" + leaf + ".sqlite";
}

void fillSqlite(const std::string& path) {
  std::filesystem::remove(path);
  Db db(path);
  insertSqlite(db);
}

// --- our store ----------------------------------------------------------------------------

void BM_XDiskTree_Insert(benchmark::State& state) {
  const std::string path = ourFile("insert");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    corvia::XBlockFile f(path);
    corvia::XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
    for (int i = 0; i < kKeys; ++i) {
      t.insert(keys()[static_cast<size_t>(i)], i);
    }
  }
}

void BM_XDiskTree_Find(benchmark::State& state) {
  const std::string path = ourFile("find");
  fillOurs(path);
  corvia::XBlockFile f(path);
  corvia::XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
  for (auto _ : state) {
    int32_t value = 0;
    for (int i = kKeys - 1; i >= 0; --i) {
      if (!t.find(keys()[static_cast<size_t>(i)], nullptr, &value) || value != i) {
        std::abort();
      }
    }
  }
}

void BM_XDiskTree_Walk(benchmark::State& state) {
  const std::string path = ourFile("walk");
  fillOurs(path);
  corvia::XBlockFile f(path);
  corvia::XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
  for (auto _ : state) {
    int64_t sum = 0;
    t.applyInOrder(t.root(), [&sum](std::string_view, int32_t v) { sum += v; });
    benchmark::DoNotOptimize(sum);
  }
}

void BM_XDiskTree_Remove(benchmark::State& state) {
  const std::string full = ourFile("remove-full");
  const std::string path = ourFile("remove");
  fillOurs(full);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(full, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    corvia::XBlockFile f(path);
    corvia::XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
    for (int i = 0; i < kKeys; ++i) {
      if (!t.remove(keys()[static_cast<size_t>(i)], nullptr, nullptr)) {
        std::abort();
      }
    }
    t.flush();
  }
}

// --- SQLite, the same work ------------------------------------------------------------------

void BM_SQLite_Insert(benchmark::State& state) {
  const std::string path = sqliteFile("insert");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    Db db(path);
    insertSqlite(db);
  }
}

void BM_SQLite_Find(benchmark::State& state) {
  const std::string path = sqliteFile("find");
  fillSqlite(path);
  Db db(path);
  sqlite3_stmt* s = db.prepare("SELECT v FROM t WHERE k = ?");
  for (auto _ : state) {
    db.exec("BEGIN");
    for (int i = kKeys - 1; i >= 0; --i) {
      bindKey(s, keys()[static_cast<size_t>(i)]);
      if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int(s, 0) != i) {
        std::abort();
      }
      sqlite3_reset(s);
    }
    db.exec("COMMIT");
  }
  sqlite3_finalize(s);
}

void BM_SQLite_Walk(benchmark::State& state) {
  const std::string path = sqliteFile("walk");
  fillSqlite(path);
  Db db(path);
  sqlite3_stmt* s = db.prepare("SELECT k, v FROM t ORDER BY k");
  for (auto _ : state) {
    db.exec("BEGIN");
    int64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += sqlite3_column_int(s, 1);
    }
    sqlite3_reset(s);
    db.exec("COMMIT");
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(s);
}

void BM_SQLite_Remove(benchmark::State& state) {
  const std::string full = sqliteFile("remove-full");
  const std::string path = sqliteFile("remove");
  fillSqlite(full);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(full, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    Db db(path);
    sqlite3_stmt* s = db.prepare("DELETE FROM t WHERE k = ?");
    db.exec("BEGIN");
    for (int i = 0; i < kKeys; ++i) {
      bindKey(s, keys()[static_cast<size_t>(i)]);
      if (sqlite3_step(s) != SQLITE_DONE || sqlite3_changes(db.db) != 1) {
        std::abort();
      }
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    db.exec("COMMIT");
  }
}

BENCHMARK(BM_XDiskTree_Insert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_Insert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XDiskTree_Find)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_Find)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XDiskTree_Walk)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SQLite_Walk)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_XDiskTree_Remove)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLite_Remove)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each run's real time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }

  void printRatios() const {
    std::printf("\nour time / SQLite's (100,000 keys):\n");
    for (const char* op : {"Insert", "Find", "Walk", "Remove"}) {
      const auto ours = times_.find(std::string("BM_XDiskTree_") + op +
                                    "/iterations:" + (std::string(op) == "Walk" ? "10" : "3"));
      const auto theirs = times_.find(std::string("BM_SQLite_") + op +
                                      "/iterations:" + (std::string(op) == "Walk" ? "10" : "3"));
      if (ours != times_.end() && theirs != times_.end() && theirs->second > 0) {
        std::printf("  %-7s %8.2f\n", op, ours->second / theirs->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  std::filesystem::remove_all(workDir());
  return 0;
}
