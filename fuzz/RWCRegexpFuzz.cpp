// Template pages and markup texts are searched with the program's patterns. The first byte
// picks a pattern; the search over the rest must agree with std::regex (leftmost match,
// greedy repetition) on every match in the text and on where matches end. Inputs are kept
// short because std::regex recurses once per repeated byte. With pattern 0 the bytes up to the
// first NUL are themselves compiled as a pattern and searched over the rest: any pattern must
// compile or be refused, and every match must lie inside the text.
#include "classlib/RWCRegexp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

namespace {

struct Pattern {
  const char* ours;
  const char* ecma;
};

const Pattern kPatterns[] = {
    {"{\\?[^{}]*}", "\\{\\?[^{}]*\\}"},
    {"<[^>]*>", "<[^>]*>"},
    {"&[^&]*;", "&[^&]*;"},
    {"#+", "#+"},
    {"^a[^z]b?c*$", "^a[^z]b?c*$"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvia::RWCRegexp;
  if (size == 0 || size > 1024) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t pick = data[0] % (std::size(kPatterns) + 1);
  if (pick == std::size(kPatterns)) {
    const size_t nul = bytes.find('\0');
    const std::string_view pattern = bytes.substr(0, nul);
    const std::string_view text = nul == std::string_view::npos ? "" : bytes.substr(nul + 1);
    const RWCRegexp re{corvia::RWCString(pattern)};
    for (size_t start = 0; start <= text.size() && start < 64; ++start) {
      if (auto m = re.search(text, start)) {
        if (m->position < start || m->position + m->length > text.size()) {
          std::abort();
        }
      }
    }
    return 0;
  }
  const RWCRegexp ours{corvia::RWCString(kPatterns[pick].ours)};
  const std::regex ecma(kPatterns[pick].ecma);
  const std::string text(bytes);
  size_t start = 0;
  auto it = std::sregex_iterator(text.begin(), text.end(), ecma);
  for (; it != std::sregex_iterator(); ++it) {
    const auto m = ours.search(std::string_view(text), start);
    if (!m || m->position != static_cast<size_t>(it->position()) ||
        m->length != static_cast<size_t>(it->length())) {
      std::abort();
    }
    start = m->position + (m->length == 0 ? 1 : m->length);
  }
  if (start <= text.size() && ours.search(std::string_view(text), start)) {
    std::abort();
  }
  return 0;
}
