// One disk cache with many documents: storing documents of 10 KB (data file and record),
// opening the cache again (record file and table of contents), and finding and reading each
// document. Each runs at 1,000 and 10,000 documents, so the open time's growth shows in the
// pair; "items_per_second" is documents per second.
#include "engine/UCache.h"

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/XFileStream.h"
#include "foundation/XPath.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kBodySize = 10 * 1024;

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
    e.headers = "Content-Type: text/html\r\nContent-Length: 10240\r\n";
    e.size = kBodySize;
    cache.store(key, e);
  }
}

// Every draw is a different number, so the store's own work is measured, not collisions.
void sequentialNames(UCache& cache) {
  cache.setRandomSource([n = 0]() mutable { return n++; });
}

void BM_UCache_Store(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<ScratchDir>();
    auto cache = openCache(dir->cacheDir());
    sequentialNames(*cache);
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
  auto cache = openCache(dir.cacheDir());
  sequentialNames(*cache);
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

BENCHMARK(BM_UCache_Store)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UCache_Open)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UCache_FindRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvia

BENCHMARK_MAIN();
