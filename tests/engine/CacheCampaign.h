// The work and the checks of the cache's crash and fault campaigns. A scripted run of
// numbered operations on one cache (stores and replacements of pages with bodies that name
// their URL and operation, removals, read counts, table saves), the same in the writer
// process that is killed and in the tests; and a check of a reopened cache against a model
// of what was acknowledged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "classlib/RWExceptions.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "foundation/XFileStream.h"
#include "foundation/XPath.h"

namespace corvia::test {

constexpr int kCampaignUrls = 12;

enum class OpKind { kStore, kRemove, kTouch, kSave };

struct CampaignOp {
  OpKind kind = OpKind::kStore;
  int url = 0;
};

inline std::string campaignUrl(int i) {
  return "http://c.test/p" + std::to_string(i) + ".htm";
}

// Operation `i` of the run with `seed`: the same in every process.
inline CampaignOp campaignOp(uint32_t seed, int64_t i) {
  uint64_t x =
      (seed + 1) * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(i) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 29;
  const int pick = static_cast<int>(x % 20);
  CampaignOp op;
  op.url = static_cast<int>((x >> 8) % kCampaignUrls);
  op.kind = pick < 12   ? OpKind::kStore
            : pick < 16 ? OpKind::kRemove
            : pick < 18 ? OpKind::kTouch
                        : OpKind::kSave;
  return op;
}

// The body stored by operation `i` for URL `url`: it names both, and its length follows
// from them, so that a page served under another URL, or cut short, is told apart.
inline std::string campaignBody(int url, int64_t i) {
  const std::string head = "url=" + std::to_string(url) + ";op=" + std::to_string(i) + ";";
  return head + std::string(static_cast<size_t>(300 + (i * 397) % 5000), 'b');
}

inline XURL campaignXUrl(int i) {
  XURL u;
  u.set(RWCString(campaignUrl(i)), 0);
  return u;
}

inline std::unique_ptr<UCache> openCampaignCache(const std::string& dir) {
  auto cache = std::make_unique<UCache>();
  XPath p;
  p.set(RWCString(dir), true);
  cache->setDirectory(p);
  cache->setName("abc");
  cache->loadToc();
  return cache;
}

// Runs operation `i`. True when it completed; false when it failed as a user would be told
// (a file error raised, or a body the disk did not take whole).
inline bool runCampaignOp(UCache& cache, uint32_t seed, int64_t i) {
  const CampaignOp op = campaignOp(seed, i);
  const XURL url = campaignXUrl(op.url);
  try {
    switch (op.kind) {
      case OpKind::kStore: {
        const std::string body = campaignBody(op.url, i);
        RWCString key;
        std::unique_ptr<XFileStream> out = cache.createDataFile(key);
        if (out == nullptr) {
          return false;
        }
        const bool whole = out->write(body.data(), static_cast<int32_t>(body.size())) ==
                           static_cast<int32_t>(body.size());
        out.reset();
        if (!whole) {
          cache.deleteDataFile(key);
          return false;
        }
        UCacheEntry e;
        e.url = url;
        e.fetchTime = XTime(static_cast<uint32_t>(1000 + i));
        e.headers = "Content-Type: text/html\r\n";
        e.size = static_cast<uint32_t>(body.size());
        try {
          cache.store(key, e);
        } catch (const RWxmsg&) {
          cache.deleteDataFile(key);
          throw;
        }
        return true;
      }
      case OpKind::kRemove:
        cache.remove(url);
        return true;
      case OpKind::kTouch: {
        UCacheEntry e;
        if (cache.find(url, e)) {
          ++e.hitCount;
          cache.writeEntry(e);
        }
        return true;
      }
      case OpKind::kSave:
        cache.checkpoint();
        return true;
    }
  } catch (const RWxmsg&) {
    return false;
  }
  return false;
}

// What a reopened cache answers for each URL, against the model: the operation whose body
// each URL holds (-1: not cached). `inFlight` is an operation that may or may not have
// happened (a kill during it); the model takes its effect when the cache shows it.
struct CampaignCheck {
  int lost = 0;        // an acknowledged store or removal not in the cache
  int wrongPage = 0;   // a URL answered with a body of another URL, or cut short
  int unreported = 0;  // damage: a record file kept aside, or a record dropped
};

inline void checkCampaignCache(UCache& cache,
                               uint32_t seed,
                               std::map<int, int64_t>& model,
                               std::optional<int64_t> inFlight,
                               CampaignCheck& out) {
  std::optional<CampaignOp> flying;
  if (inFlight) {
    flying = campaignOp(seed, *inFlight);
  }
  for (int u = 0; u < kCampaignUrls; ++u) {
    const auto it = model.find(u);
    const int64_t want = it == model.end() ? -1 : it->second;
    int64_t have = -1;
    UCacheEntry e;
    bool found = false;
    try {
      found = cache.find(campaignXUrl(u), e);
    } catch (const RWxmsg& ex) {
      ++out.unreported;
    }
    // What the proxy serves: a record whose data file is there and as long as it says.
    std::unique_ptr<XFileStream> in = found ? cache.openDataStream(e.key) : nullptr;
    if (in != nullptr && (e.size == 0 || in->size() == static_cast<int32_t>(e.size))) {
      std::string body(static_cast<size_t>(in->size()), '\0');
      if (!body.empty()) {
        in->readRaw(body.data(), static_cast<int32_t>(body.size()));
      }
      const std::string head = "url=" + std::to_string(u) + ";op=";
      const size_t end = body.find(';', head.size());
      if (body.compare(0, head.size(), head) != 0 || end == std::string::npos) {
        ++out.wrongPage;
        continue;
      }
      have = std::stoll(body.substr(head.size(), end - head.size()));
      if (body != campaignBody(u, have)) {
        ++out.wrongPage;
        continue;
      }
    }
    if (have == want) {
      continue;
    }
    const bool flyingHere = flying && flying->url == u;
    if (flyingHere && flying->kind == OpKind::kStore && have == *inFlight) {
      model[u] = have;  // the store under way had finished
    } else if (flyingHere && flying->kind == OpKind::kRemove && have == -1) {
      model.erase(u);
    } else {
      ++out.lost;
    }
  }
}

}  // namespace corvia::test
