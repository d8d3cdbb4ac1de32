// The keyed store against SQLite 3 on the same work: insert, find, walk and remove of
// 100,000 16-byte keys. SQLite uses a WITHOUT ROWID table keyed by the same 16 bytes, in WAL
// mode with synchronous off. Our tree writes every insert and every remove through as a change
// of its own, so SQLite inserts and removes both ways: all in one transaction, and one
// transaction per key (each a commit of its own); find and walk run in one transaction per
// pass. After the runs, our time over SQLite's is printed for each operation and each way.
// A wrong answer from either store stops the program.
#include "foundation/XDiskTree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchReport.h"
#include "foundation/XBlockFile.h"

#include <sqlite3.h>

namespace {

constexpr int kKeys = 100000;

// Built on the first call and shared afterwards. The generator has a fixed seed and its sequence
// is laid down by the C++ standard, so both stores get the same keys in the same scattered order
// on every run.
const std::vector<std::string>& keys() {
  static const std::vector<std::string> all = [] {
    std::mt19937_64 rng(42);
    std::vector<std::string> k;
    k.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i) {
      // Sixteen hex digits and the terminating null. The zero padding keeps each key at 16 bytes:
      // 255 becomes 00000000000000ff, and byte order equals numeric order.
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
    // mkdtemp writes the chosen name over the X's in place, so it needs this writable string. An
    // unset and an empty TMPDIR both lead to /tmp.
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
  // Starts from an absent file, so that no keys of an earlier fill are left in the tree; removing
  // a file that does not exist is no error.
  std::filesystem::remove(path);
  corvia::XBlockFile f(path);
  // The trees that reopen this file pass the same argument list. The tree is declared after the
  // block file it works on, so it is destroyed first, while that file still exists.
  corvia::XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
  for (int i = 0; i < kKeys; ++i) {
    // The value is the key's index, which lets the find runs check each answer.
    t.insert(keys()[static_cast<size_t>(i)], i);
  }
}

// --- SQLite -------------------------------------------------------------------------------

struct Db {
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      std::abort();
    }
    // WAL mode is recorded in the database file, but the synchronous setting belongs to the
    // connection and so has to be given at each open.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=OFF");
    // A new file gets its table here; one that is already filled is opened with its rows
    // untouched.
    exec("CREATE TABLE IF NOT EXISTS t (k BLOB PRIMARY KEY, v INTEGER) WITHOUT ROWID");
  }

  // sqlite3_close refuses while prepared statements remain, so users of this struct finalize
  // theirs before it goes out of scope.
  ~Db() { sqlite3_close(db); }

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
  }

  // The caller owns the statement and must finalize it.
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
  // SQLITE_STATIC makes SQLite keep the pointer without copying the bytes, so the string must
  // outlive its use by the statement. The strings of keys() last until the program ends.
  sqlite3_bind_blob(s, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
}

// Inserts every key: in one transaction, or (`eachCommits`) each in a transaction of its own.
void insertSqlite(Db& db, bool eachCommits) {
  // Without an explicit BEGIN, SQLite is in autocommit mode and each INSERT commits by itself.
  if (!eachCommits) {
    db.exec("BEGIN");
  }
  sqlite3_stmt* s = db.prepare("INSERT INTO t (k, v) VALUES (?, ?)");
  for (int i = 0; i < kKeys; ++i) {
    bindKey(s, keys()[static_cast<size_t>(i)]);
    sqlite3_bind_int(s, 2, i);
    if (sqlite3_step(s) != SQLITE_DONE) {
      std::abort();
    }
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  if (!eachCommits) {
    db.exec("COMMIT");
  }
}

std::string sqliteFile(const char* leaf) {
  return workDir() + "/" + leaf + ".sqlite";
}

// Removes the database and its write-ahead log files.
void removeSqlite(const std::string& path) {
  // The log files have to go with the main file: an old log left beside a new database could be
  // taken for its own.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(path + suffix);
  }
}

void fillSqlite(const std::string& path) {
  removeSqlite(path);
  // Leaving this function closes the only connection, which moves the log's contents into the main
  // file. The remove runs rely on that, as they copy the main file alone.
  Db db(path);
  insertSqlite(db, false);
}

// --- our store ----------------------------------------------------------------------------

void BM_XDiskTree_Insert(benchmark::State& state) {
  const std::string path = ourFile("insert");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    // Opening is timed, and so is closing, since both objects are destroyed at the end of the pass
    // with the clock running. The SQLite insert runs time their open and close in the same way.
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
    // Looks the keys up in the reverse of insertion order, from 99,999 down to 0, as the SQLite
    // run does.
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
    // The values 0 to 99,999 add up to 4,999,950,000, which does not fit in 32 bits.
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
    // Each pass empties its copy, so the full file is filled once and copied again outside the
    // timing. From the second pass on the target already exists, hence the overwrite option.
    std::filesystem::copy_file(full, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    corvia::XBlockFile f(path);
    corvia::XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
    for (int i = 0; i < kKeys; ++i) {
      if (!t.remove(keys()[static_cast<size_t>(i)], nullptr, nullptr)) {
        std::abort();
      }
    }
    // Flushed while the clock runs, so that this work counts towards the removal.
    t.flush();
  }
}

// --- SQLite, the same work ------------------------------------------------------------------

void insertSqliteRuns(benchmark::State& state, bool eachCommits) {
  const std::string path = sqliteFile("insert");
  for (auto _ : state) {
    state.PauseTiming();
    removeSqlite(path);
    state.ResumeTiming();
    Db db(path);
    insertSqlite(db, eachCommits);
  }
}

void BM_SQLite_Insert(benchmark::State& state) {
  insertSqliteRuns(state, false);
}

void BM_SQLite_InsertEachCommitted(benchmark::State& state) {
  insertSqliteRuns(state, true);
}

void BM_SQLite_Find(benchmark::State& state) {
  const std::string path = sqliteFile("find");
  fillSqlite(path);
  Db db(path);
  // Prepared once outside the loop, so parsing the SQL is not part of the measured time.
  sqlite3_stmt* s = db.prepare("SELECT v FROM t WHERE k = ?");
  for (auto _ : state) {
    db.exec("BEGIN");
    for (int i = kKeys - 1; i >= 0; --i) {
      bindKey(s, keys()[static_cast<size_t>(i)]);
      if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int(s, 0) != i) {
        std::abort();
      }
      // The key is the primary key, so one row is the whole answer; the reset ends the query
      // without stepping on to its end.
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
  // The table is stored in the order of its primary key, so ORDER BY k needs no separate sort.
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

// Removes every key from a copy of a full database: in one transaction, or (`eachCommits`)
// each in a transaction of its own.
void removeSqliteRuns(benchmark::State& state, bool eachCommits) {
  const std::string full = sqliteFile("remove-full");
  const std::string path = sqliteFile("remove");
  fillSqlite(full);
  for (auto _ : state) {
    state.PauseTiming();
    // copy_file without options throws when its target exists, so the last pass's database has to
    // go first.
    removeSqlite(path);
    std::filesystem::copy_file(full, path);
    state.ResumeTiming();
    Db db(path);
    sqlite3_stmt* s = db.prepare("DELETE FROM t WHERE k = ?");
    if (!eachCommits) {
      db.exec("BEGIN");
    }
    for (int i = 0; i < kKeys; ++i) {
      bindKey(s, keys()[static_cast<size_t>(i)]);
      // Deleting an absent key also ends in SQLITE_DONE; only the change count shows that a row
      // really went.
      if (sqlite3_step(s) != SQLITE_DONE || sqlite3_changes(db.db) != 1) {
        std::abort();
      }
      sqlite3_reset(s);
    }
    // Has to come before the end of the pass, where the destructor of db closes the connection.
    sqlite3_finalize(s);
    if (!eachCommits) {
      db.exec("COMMIT");
    }
  }
}

void BM_SQLite_Remove(benchmark::State& state) {
  removeSqliteRuns(state, false);
}

void BM_SQLite_RemoveEachCommitted(benchmark::State& state) {
  removeSqliteRuns(state, true);
}

}  // namespace

int main(int argc, char** argv) {
  using corvia::bench::shortRuns;
  benchmark::Initialize(&argc, argv);
  // Each row runs a fixed number of passes over all the keys (short runs: fewer).
  const int passes = shortRuns() ? 1 : 3;
  const int walks = shortRuns() ? 3 : 10;

  // The names here are the ones the ratio lines below ask for, so a renamed row must be renamed
  // there too.
  const struct {
    const char* name;
    void (*run)(benchmark::State&);
    int iterations;
  } rows[] = {
      {"BM_XDiskTree_Insert", BM_XDiskTree_Insert, passes},
      {"BM_SQLite_Insert", BM_SQLite_Insert, passes},
      {"BM_SQLite_InsertEachCommitted", BM_SQLite_InsertEachCommitted, passes},
      {"BM_XDiskTree_Find", BM_XDiskTree_Find, passes},
      {"BM_SQLite_Find", BM_SQLite_Find, passes},
      {"BM_XDiskTree_Walk", BM_XDiskTree_Walk, walks},
      {"BM_SQLite_Walk", BM_SQLite_Walk, walks},
      {"BM_XDiskTree_Remove", BM_XDiskTree_Remove, passes},
      {"BM_SQLite_Remove", BM_SQLite_Remove, passes},
      {"BM_SQLite_RemoveEachCommitted", BM_SQLite_RemoveEachCommitted, passes},
  };

  for (const auto& row : rows) {
    benchmark::RegisterBenchmark(row.name, row.run)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(row.iterations);
  }
  // The reporter receives the results during the runs, so the ratios can be printed only
  // afterwards.
  corvia::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nour time / SQLite's (100,000 keys; WAL, synchronous off):\n");
  reporter.printTimeRatio("insert / SQLite in one transaction", "BM_XDiskTree_Insert",
                          "BM_SQLite_Insert");
  reporter.printTimeRatio("insert / SQLite, a transaction per insert", "BM_XDiskTree_Insert",
                          "BM_SQLite_InsertEachCommitted");
  reporter.printTimeRatio("find", "BM_XDiskTree_Find", "BM_SQLite_Find");
  reporter.printTimeRatio("walk", "BM_XDiskTree_Walk", "BM_SQLite_Walk");
  reporter.printTimeRatio("remove / SQLite in one transaction", "BM_XDiskTree_Remove",
                          "BM_SQLite_Remove");
  reporter.printTimeRatio("remove / SQLite, a transaction per remove", "BM_XDiskTree_Remove",
                          "BM_SQLite_RemoveEachCommitted");
  benchmark::Shutdown();
  // If no benchmark was selected, this call is the first to create the directory, and it is
  // removed at once.
  std::filesystem::remove_all(workDir());
  return 0;
}
