// Comma lists and line lists come from site specifications, configuration files and served
// pages; MIME lists filter every fetch. Whatever the bytes: split keeps every byte that is
// not a comma or a skipped leading blank, a MIME list holds only distinct trimmed entries with
// a "/", and the word and wildcard helpers stay inside the text.
#include "foundation/XStringList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/UMimeList.h"
#include "foundation/XTextHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvia;
  const RWCString text(reinterpret_cast<const char*>(data), size);

  XStringList list;
  list.split(text);
  if (list.entries() < 1 || list.join().length() > text.length()) {
    std::abort();
  }
  XStringList lines;
  lines.insert("x");
  lines.addLines(text);
  for (const RWCString& line : lines) {
    if (line.index('\r') != RWCString::kNpos || line.index('\n') != RWCString::kNpos) {
      std::abort();
    }
  }

  UMimeList mime;
  mime.add(text);
  for (int32_t i = 0; i < mime.entries(); ++i) {
    const RWCString& e = mime[i];
    if (e.isNull() || e.index('/') == RWCString::kNpos || e[0] == ' ' || e[0] == '\t' ||
        e[e.length() - 1] == ' ' || e[e.length() - 1] == '\t' || mime.index(e) != i) {
      std::abort();
    }
    (void)mime.matches(text);
  }

  const int32_t words = wordCount(text);
  for (int32_t n = 0; n <= words && n < 8; ++n) {
    int32_t pos = 0;
    int32_t len = 0;
    if (nthWordRange(text, n, pos, len) != (n < words)) {
      std::abort();
    }
    if (n < words && (pos < 0 || len <= 0 || static_cast<size_t>(pos + len) > text.length())) {
      std::abort();
    }
  }
  const RWCString half = text(0, text.length() / 2);
  (void)wildcardMatch(text, half, '*');
  (void)wildcardMatch(half, text, '*');
  return 0;
}
