// Opens damaged store files and works on them. Each input names one of a few valid store
// files built here (current and older free-list layout, full and older tree header), flips
// and cuts bytes of it, then runs finds, inserts, removes and walks. Store errors are
// expected; anything else, a hang, or a write outside the header and the blocks is a fault.
//
// Input: [base] [cut hi] [cut lo] [flips] flips x ([offset hi] [offset lo] [xor]), then one
// or two bytes per operation.
#include "foundation/XDiskTree.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "classlib/RWExceptions.h"
#include "foundation/XBlockFile.h"
#include "platform/File.h"
#include "tests/support/StoreLayout.h"

namespace {

using corvia::XBlockFile;
using corvia::XDiskTree;

std::string scratchPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fuzz_xdisktree_" +
         std::to_string(getpid()) + ".dat";
}

std::string keyName(unsigned i) {
  char b[24];
  std::snprintf(b, sizeof b, i % 5 == 0 ? "http://k%03u/long/key" : "k%03u", i);
  return b;
}

// Work as the record files do it: each key's value is the data offset of a record block.
void fill(XBlockFile& f, XDiskTree& t, unsigned keys) {
  for (unsigned i = 0; i < keys; ++i) {
    const int32_t rec = f.allocate(static_cast<int32_t>(8 + (i * 37) % 90));
    t.insert(keyName(i), rec);
  }
  for (unsigned i = 0; i < keys; i += 2) {
    int32_t rec = -1;
    if (t.remove(keyName(i), nullptr, &rec)) {
      f.deallocate(rec);
    }
  }
}

std::vector<std::string> makeBases(const std::string& path) {
  std::vector<std::string> bases;
  for (int kind = 0; kind < 4; ++kind) {
    std::remove(path.c_str());
    if (kind == 2) {
      // The older free-list layout: 92-byte pages.
      std::string b(104, '\0');
      corvia::test::setWord(b, 0, -1);
      corvia::test::setWord(b, 4, 104);
      corvia::test::setWord(b, 8, 92);
      corvia::test::setWord(b, 12, 0x1234);
      corvia::test::setWord(b, 100, 12);
      corvia::test::writeAll(path, b);
    }
    {
      XBlockFile f(path);
      XDiskTree t(f, 10, 0, 16, 0, -1, kind == 3 ? 1 : 0, 10, 10);
      fill(f, t, kind == 0 ? 30 : 120);
    }
    bases.push_back(corvia::test::readAll(path));
  }
  return bases;
}

struct Reader {
  const uint8_t* p;
  size_t n;

  unsigned next() {
    if (n == 0) {
      return 0;
    }
    --n;
    return *p++;
  }
};

void run(XBlockFile& f, Reader& in) {
  XDiskTree t(f, 10, 0, 16, 0, -1, 0, 10, 10);
  for (int ops = 0; in.n > 0 && ops < 64; ++ops) {
    const unsigned op = in.next();
    const std::string key = keyName(in.next() % 130);
    int32_t value = -1;
    switch (op % 5) {
      case 0:
        t.find(key, nullptr, &value);
        break;
      case 1:
        t.insert(key, f.allocate(static_cast<int32_t>(op)));
        break;
      case 2:
        if (t.remove(key, nullptr, &value)) {
          f.deallocate(value);
        }
        break;
      case 3:
        t.applyInOrder(t.root(), [](std::string_view k, int32_t) {
          if (k.size() != 16) {
            std::abort();
          }
        });
        break;
      default:
        t.entries(true);
        t.replaceValue(key, 5, &value);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratchPath();
  static const std::vector<std::string> bases = makeBases(path);
  Reader in{data, size};
  std::string b = bases[in.next() % bases.size()];
  const unsigned cut = in.next() << 8 | in.next();
  if (cut < b.size()) {
    b.resize(cut);
  }
  for (unsigned flips = in.next() % 8; flips > 0 && !b.empty(); --flips) {
    const unsigned at = (in.next() << 8 | in.next()) % b.size();
    b[at] = static_cast<char>(static_cast<unsigned char>(b[at]) ^ in.next());
  }
  corvia::test::writeAll(path, b);
  try {
    XBlockFile f(path);
    // Writes may go to the two header words, the head page, or inside the blocks only (an
    // update that is undone puts back bytes of the file as it was).
    const auto lengthBefore = static_cast<int64_t>(b.size());
    platform::setFileFaultHook(
        [&f, lengthBefore](platform::FileOp op, const std::string& p, int64_t offset, size_t n) {
          if (op != platform::FileOp::kWrite || p != path) {
            return 0;
          }
          const int64_t end = offset + static_cast<int64_t>(n);
          const bool word = (offset == 0 || offset == 4) && n == 4;
          const bool head = offset == 12 && end == f.blocksStart();
          const bool block =
              offset >= f.blocksStart() && end <= std::max<int64_t>(f.endOfData(), lengthBefore);
          if (!word && !head && !block) {
            std::abort();
          }
          return 0;
        });
    run(f, in);
  } catch (const corvia::RWxmsg&) {
    // A damaged file is reported; that is the expected outcome.
  }
  platform::setFileFaultHook(nullptr);
  return 0;
}
