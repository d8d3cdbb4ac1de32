// Campaigns against the cache's files: a writer process killed at random moments and at
// every N-th write, and a full or failing disk at every N-th write. After each, the cache
// is opened again and every URL is checked against a model of what was acknowledged: no
// acknowledged store or removal lost, no URL answered with another URL's page or a page
// cut short, no damage. Each campaign prints its figures.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/CacheCampaign.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileFaults.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;
using test::CampaignCheck;
using test::OpKind;

struct Figures {
  int runs = 0;
  int acknowledged = 0;
  int failedOps = 0;
  CampaignCheck check;
  int damage = 0;
};

void print(const char* name, const Figures& f) {
  std::printf(
      "%s: %d runs, %d operations acknowledged, %d reported failed; %d lost, %d "
      "answered with a wrong page, %d damaged\n",
      name, f.runs, f.acknowledged, f.failedOps, f.check.lost, f.check.wrongPage,
      f.damage + f.check.unreported);
}

// Applies the acknowledged operations to the model; returns the last one acknowledged.
int64_t applyAcks(const std::string& acks,
                  uint32_t seed,
                  std::map<int, int64_t>& model,
                  Figures& f) {
  std::istringstream in(acks);
  std::string word;
  int64_t last = -1;
  bool failed = false;
  while (in >> word) {
    if (word == "failed") {
      failed = true;
      continue;
    }
    if (word == "writes") {
      in >> word;
      continue;
    }
    const int64_t i = std::stoll(word);
    last = i;
    if (failed) {
      ++f.failedOps;
      failed = false;
      continue;
    }
    ++f.acknowledged;
    const test::CampaignOp op = test::campaignOp(seed, i);
    if (op.kind == OpKind::kStore) {
      model[op.url] = i;
    } else if (op.kind == OpKind::kRemove) {
      model.erase(op.url);
    }
  }
  return last;
}

// Runs the writer; kills it (SIGKILL) after `delay` when that is set. Its standard output.
std::string runWriter(const std::string& dir,
                      uint32_t seed,
                      int64_t first,
                      int64_t count,
                      int64_t dieAt,
                      std::optional<std::chrono::milliseconds> delay) {
  const std::string out = dir + ".out";
  test::runChild({CORVIA_CACHE_WRITER_PATH, dir, std::to_string(seed), std::to_string(first),
                  std::to_string(count), std::to_string(dieAt)},
                 out, delay.value_or(std::chrono::minutes(2)),
                 [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  std::string acks = test::readFileBytes(out);
  fs::remove(out);
  return acks;
}

// Opens the cache in `dir` and checks it; counts damage that its opening reported.
void check(const std::string& dir,
           uint32_t seed,
           std::map<int, int64_t>& model,
           std::optional<int64_t> inFlight,
           Figures& f) {
  testing::internal::CaptureStderr();
  {
    std::unique_ptr<UCache> cache = test::openCampaignCache(dir);
    test::checkCampaignCache(*cache, seed, model, inFlight, f.check);
  }
  const std::string said = testing::internal::GetCapturedStderr();

  for (const char* damage : {"damaged", "cannot be read", "named the record of"}) {
    for (size_t at = said.find(damage); at != std::string::npos; at = said.find(damage, at + 1)) {
      ++f.damage;
    }
  }
  f.runs++;
}

constexpr uint32_t kSeed = 17;

TEST(UCacheCrashTest, AWriterKilledAtRandomMomentsLosesNothingAcknowledged) {
  test::TempDir tmp;
  const std::string dir = tmp.path() + "/abc";
  std::mt19937 random(12345);
  std::map<int, int64_t> model;
  Figures f;
  // The moments are counted from when a writer has started, which a loaded machine delays.
  const auto started = std::chrono::steady_clock::now();
  runWriter(tmp.path() + "/empty", kSeed, 0, 0, -1, std::nullopt);
  const auto startUp = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  int64_t next = 0;
  for (int kill = 0; kill < 50; ++kill) {
    const auto delay = startUp + std::chrono::milliseconds(random() % 150);
    const std::string acks = runWriter(dir, kSeed, next, 100000, -1, delay);
    const int64_t last = applyAcks(acks, kSeed, model, f);
    const int64_t inFlight = std::max(last + 1, next);
    check(dir, kSeed, model, inFlight, f);
    next = inFlight + 1;
  }
  print("kill -9 at random moments", f);
  EXPECT_GT(f.acknowledged, 50);
  EXPECT_EQ(f.check.lost, 0);
  EXPECT_EQ(f.check.wrongPage, 0);
  EXPECT_EQ(f.damage + f.check.unreported, 0);
}

TEST(UCacheCrashTest, AWriterKilledAtItsNthWriteLosesNothingAcknowledged) {
  constexpr int64_t kOps = 16;
  test::TempDir tmp;
  int64_t total = 0;
  {
    const std::string acks =
        runWriter(tmp.path() + "/count", kSeed, 0, kOps, 1 << 30, std::nullopt);
    const size_t at = acks.find("writes ");
    ASSERT_NE(at, std::string::npos) << acks;
    total = std::stoll(acks.substr(at + 7));
  }
  ASSERT_GT(total, 100);
  Figures f;
  for (int64_t n = 0; n < total; ++n) {
    SCOPED_TRACE(n);
    const std::string dir = tmp.path() + "/n" + std::to_string(n);
    std::map<int, int64_t> model;
    const std::string acks = runWriter(dir, kSeed, 0, kOps, n, std::nullopt);
    const int64_t last = applyAcks(acks, kSeed, model, f);
    check(dir, kSeed, model, last + 1 < kOps ? std::optional<int64_t>(last + 1) : std::nullopt, f);
    fs::remove_all(dir);
  }
  std::printf("%lld writes in the scripted run\n", static_cast<long long>(total));
  print("kill -9 at every N-th write", f);
  EXPECT_EQ(f.check.lost, 0);
  EXPECT_EQ(f.check.wrongPage, 0);
  EXPECT_EQ(f.damage + f.check.unreported, 0);
}

// ENOSPC from the N-th write on (a full disk stays full), or EIO at the N-th write alone:
// every failed operation is reported and undone, so the reopened cache holds exactly what
// the operations that returned made of it.
TEST(UCacheCrashTest, AFullOrFailingDiskAtItsNthWriteLeavesTheCacheConsistent) {
  constexpr int64_t kOps = 16;
  test::TempDir tmp;
  auto run = [&](const std::string& dir, test::FaultPlan& plan, std::map<int, int64_t>& model,
                 Figures& f) {
    test::FileFaultScope faults(test::hookFor(plan));
    std::unique_ptr<UCache> cache = test::openCampaignCache(dir);
    for (int64_t i = 0; i < kOps; ++i) {
      const std::string ack =
          (test::runCampaignOp(*cache, kSeed, i) ? "" : "failed ") + std::to_string(i) + " ";
      applyAcks(ack, kSeed, model, f);
    }
  };
  int64_t total = 0;
  {
    test::FaultPlan count{platform::FileOp::kWrite, tmp.path() + "/count", -1, 0, false};
    std::map<int, int64_t> model;
    Figures f;
    run(tmp.path() + "/count", count, model, f);
    total = count.seen;
  }
  ASSERT_GT(total, 100);
  Figures f;
  int unreported = 0;
  // Each N twice: ENOSPC from the N-th write on, and EIO at the N-th write alone.
  for (int64_t k = 0; k < 2 * total; ++k) {
    const int64_t n = k / 2;
    const bool full = k % 2 == 0;
    SCOPED_TRACE(testing::Message() << (full ? "ENOSPC from write " : "EIO at write ") << n);
    const std::string dir = tmp.path() + "/n" + std::to_string(k);
    test::FaultPlan plan{platform::FileOp::kWrite, dir, n, full ? ENOSPC : EIO, full};
    std::map<int, int64_t> model;
    const int failedBefore = f.failedOps;
    testing::internal::CaptureStderr();
    try {
      run(dir, plan, model, f);
    } catch (const RWxmsg& e) {
      ++f.failedOps;  // opening the cache itself failed: reported to the caller
    }
    testing::internal::GetCapturedStderr();
    if (plan.failed > 0 && f.failedOps == failedBefore) {
      ++unreported;
    }
    check(dir, kSeed, model, std::nullopt, f);
    fs::remove_all(dir);
  }
  f.check.unreported += unreported;
  std::printf("%lld writes in the scripted run\n", static_cast<long long>(total));
  print("ENOSPC and EIO at every N-th write", f);
  EXPECT_EQ(f.check.lost, 0);
  EXPECT_EQ(f.check.wrongPage, 0);
  EXPECT_EQ(f.damage + f.check.unreported, 0);
}

}  // namespace
}  // namespace corvia
