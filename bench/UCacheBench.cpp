// One disk cache with many documents: storing documents (data file and record), opening the
// cache again (record file and table of contents), looking URLs up in its tables, and finding
// and reading each document. Each runs at 1,000, 10,000 and 100,000 documents, so growth with
// the size shows in the rows; "items_per_second" is documents per second. Data file names are
// drawn as the program draws them (its generator seeded with 0), so the larger caches meet
// the collisions and wider draws that real ones do. Bodies are 1 KB: the cache's own work is
// measured, and a 100,000-document run stays within a scratch directory's means.
#include "engine/UCache.h"

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "classlib/Rand.h"
#include "foundation/XFileStream.h"
#include "foundation/XPath.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kBodySize = 1024;

// A directory of its own below the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("ucache-bench-" + std::to_string(rd()));
    fs::create_directories(path_);
  }

  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string cacheDir() const { return (path_ / "abc").string(); }

 private:
  fs::path path_;
};

XURL urlOf(int i) {
  XURL u;
  u.set(RWCString("http://bench.example/section") + RWCString(std::to_string(i % 50)) + "/page" +
            RWCString(std::to_string(i)) + ".htm",
        XURL::kSetText);
  return u;
}

std::unique_ptr<UCache> openCache(const std::string& dir) {
  auto cache = std::make_unique<UCache>();
  XPath path;
  path.set(dir, true);
  cache->setDirectory(path);
  cache->setName("abc");
  return cache;
}

void fill(UCache& cache, int n) {
  const std::string body(kBodySize, 'x');
  for (int i = 0; i < n; ++i) {
    RWCString key;
    {
      std::unique_ptr<XFileStream> out = cache.createDataFile(key);
      if (out == nullptr) {
        std::abort();
      }
      out->write(body.data(), kBodySize);
    }
    UCacheEntry e;
    e.url = urlOf(i);
    e.fetchTime = XTime(3'000'000'000U);
    e.headers = "Content-Type: text/html\r\nContent-Length: 1024\r\n";
    e.size = kBodySize;
    cache.store(key, e);
  }
}

// The program's generator from its start-up seed.
void programNames() {
  corvia::srand(0);
}

void BM_UCache_Store(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<ScratchDir>();
    programNames();
    auto cache = openCache(dir->cacheDir());
    state.ResumeTiming();
    fill(*cache, n);
    cache->saveToc();
    state.PauseTiming();
    cache.reset();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Leaves `n` documents and their table of contents in the cache of `dir`.
void storeDocuments(ScratchDir& dir, int n) {
  programNames();
  auto cache = openCache(dir.cacheDir());
  fill(*cache, n);
  cache->saveToc();
}

void BM_UCache_Open(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir;
  storeDocuments(dir, n);
  for (auto _ : state) {
    auto cache = openCache(dir.cacheDir());
    cache->loadToc();
    benchmark::DoNotOptimize(cache->entryCount());
    // Closing (freeing the tables) is not part of opening.
    state.PauseTiming();
    cache.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The tables alone: is a URL cached, and under which data file name.
void BM_UCache_Lookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir;
  storeDocuments(dir, n);
  auto cache = openCache(dir.cacheDir());
  cache->loadToc();
  std::vector<XURL> urls;
  urls.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    urls.push_back(urlOf(i));
  }
  for (auto _ : state) {
    for (const XURL& u : urls) {
      if (!cache->contains(u)) {
        std::abort();
      }
      benchmark::DoNotOptimize(cache->dataFileName(u));
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_UCache_FindRead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ScratchDir dir;
  storeDocuments(dir, n);
  auto cache = openCache(dir.cacheDir());
  cache->loadToc();
  std::string buffer(kBodySize, '\0');
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      UCacheEntry e;
      if (!cache->find(urlOf(i), e)) {
        std::abort();
      }
      std::unique_ptr<XFileStream> in = cache->openDataStream(e.key);
      if (in == nullptr || in->read(buffer.data(), kBodySize) != kBodySize) {
        std::abort();
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_UCache_Store)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UCache_Open)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UCache_Lookup)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UCache_FindRead)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvia

BENCHMARK_MAIN();
