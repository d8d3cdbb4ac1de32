// Opens damaged cache directories and works on them. Each input picks the record file or the
// table of contents of a valid cache built here, cuts and flips bytes of it (or, for the
// table, takes the input's remaining bytes as the whole file), then opens the cache, loads
// its table of contents (which may rebuild from the records) and reads, counts, maps and
// purges. Cache and store errors are expected; anything else, or a hang, is a fault.
//
// Input: [target] [cut hi] [cut lo] [flips] flips x ([offset hi] [offset lo] [xor]).
// target % 3: 0 the record file, 1 the table of contents, 2 the rest of the input is the table.
#include "engine/UCache.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "classlib/RWExceptions.h"
#include "engine/UMap.h"
#include "foundation/XFileStream.h"
#include "foundation/XPath.h"

namespace {

namespace fs = std::filesystem;
using corvia::RWCString;
using corvia::UCache;
using corvia::UCacheEntry;
using corvia::XPath;
using corvia::XURL;

std::string scratchRoot() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fuzz_ucache_" +
         std::to_string(getpid());
}

void removeScratch() {
  std::error_code ec;
  fs::remove_all(scratchRoot(), ec);
}

std::string scratchDir() {
  std::atexit(removeScratch);
  return scratchRoot() + "/abc";
}

std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeAll(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

XURL urlOf(int i) {
  XURL u;
  u.set(RWCString("http://h/p") + RWCString(std::to_string(i)) + ".htm", XURL::kSetText);
  return u;
}

std::unique_ptr<UCache> openCache(const std::string& dir) {
  auto cache = std::make_unique<UCache>();
  XPath path;
  path.set(dir, true);
  cache->setDirectory(path);
  cache->setRandomSource([n = 0]() mutable { return n++; });
  cache->setName("abc");
  return cache;
}

struct Base {
  std::string dat;
  std::string toc;
};

Base makeBase(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    auto cache = openCache(dir);
    for (int i = 0; i < 25; ++i) {
      RWCString key;
      cache->createDataFile(key).reset();
      UCacheEntry e;
      e.url = urlOf(i);
      e.title = "page";
      e.headers = i % 3 == 0 ? "Content-Type: image/gif\r\n" : "Content-Type: text/html\r\n";
      e.fetchTime = corvia::XTime(static_cast<uint32_t>(1000 + i));
      if (i > 0) {
        e.parentUrl = urlOf(i / 2);
      }
      cache->store(key, e);
    }
    cache->saveToc();
  }
  return {readAll(dir + "/abc.dat"), readAll(dir + "/abc.toc")};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = scratchDir();
  static const Base base = makeBase(dir);
  if (size < 4) {
    return 0;
  }
  const unsigned target = data[0] % 3U;
  std::string dat = base.dat;
  std::string toc = base.toc;
  size_t pos = 4;
  if (target == 2) {
    toc.assign(reinterpret_cast<const char*>(data + pos), size - pos);
  } else {
    std::string& file = target == 0 ? dat : toc;
    const size_t cut = (static_cast<size_t>(data[1]) << 8) | data[2];
    if (cut != 0 && cut < file.size()) {
      file.resize(cut);
    }
    for (unsigned flips = data[3]; flips > 0 && pos + 3 <= size; --flips, pos += 3) {
      const size_t at = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
      if (!file.empty()) {
        file[at % file.size()] = static_cast<char>(file[at % file.size()] ^ data[pos + 2]);
      }
    }
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    fs::remove(entry.path());
  }
  writeAll(dir + "/abc.dat", dat);
  writeAll(dir + "/abc.toc", toc);
  try {
    auto cache = openCache(dir);
    cache->loadToc();
    for (int i = 0; i < 25; ++i) {
      UCacheEntry e;
      try {
        (void)cache->find(urlOf(i), e);
      } catch (const corvia::RWxmsg&) {
        // A damaged record: the cache reports it, and the next ones are still tried.
      }
    }
    (void)cache->entryCount();
    (void)cache->unreadPageCount();
    (void)cache->totalSize();
    corvia::UMap map;
    (void)cache->loadMap(map);
    for (size_t i = 0; i < map.entries(); ++i) {
      (void)map.depth(i);
    }
    cache->purge(corvia::XTime(1010));
  } catch (const corvia::RWxmsg&) {
    // Store and cache errors are expected outcomes of damaged files.
  }
  return 0;
}
