// The writer of the cache's kill campaign: runs operations [first, first + count) of the
// scripted run with `seed` on the cache in `dir`, writing each operation's number to
// standard output once it has returned. With a write number, it kills itself (SIGKILL) at
// that write of its files, before the write happens.
//   cache_writer DIR SEED FIRST COUNT [DIE-AT-WRITE]
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/File.h"
#include "tests/engine/CacheCampaign.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    return 2;
  }
  const std::string dir = argv[1];
  const auto seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const int64_t first = std::strtoll(argv[3], nullptr, 10);
  const int64_t count = std::strtoll(argv[4], nullptr, 10);
  const int64_t dieAt = argc > 5 ? std::strtoll(argv[5], nullptr, 10) : -1;
  int64_t writes = 0;
  if (dieAt >= 0) {
    platform::setFileFaultHook([&](platform::FileOp op, const std::string&, int64_t, size_t) {
      if (op == platform::FileOp::kWrite && writes++ == dieAt) {
        ::kill(::getpid(), SIGKILL);
      }
      return 0;
    });
  }
  std::unique_ptr<corvia::UCache> cache = corvia::test::openCampaignCache(dir);
  for (int64_t i = first; i < first + count; ++i) {
    const bool ok = corvia::test::runCampaignOp(*cache, seed, i);
    const std::string line = (ok ? "" : "failed ") + std::to_string(i) + "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return 3;
    }
  }
  if (dieAt >= 0) {
    const std::string line = "writes " + std::to_string(writes) + "\n";
    (void)!::write(1, line.data(), line.size());
  }
  return 0;
}
