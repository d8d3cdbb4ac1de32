// Name=value texts come from served pages, cookies and command queries. The first byte picks
// the separator set; the rest is the text. Every look-up must end, and a list rebuilt from
// its pairs must read back into the same number of pairs with the same values (double
// quotes turned into "'").
#include "foundation/XAttrList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const char* const kSeparators[] = {" \r\n\t", "&", "; \t\n\r", " \t\r\n;"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvia::RWCString;
  using corvia::XAttrList;
  if (size == 0) {
    return 0;
  }
  const char* separators = kSeparators[data[0] % 4];
  const RWCString text(reinterpret_cast<const char*>(data + 1), size - 1);
  XAttrList list(text, separators);
  RWCString value;
  list.findValue("port", value);
  list.findValue(text(0, 8), value);

  // Rebuild from the pairs whose names are plain words, then read back.
  XAttrList plain("", separators);
  RWCString name;
  for (int32_t i = 0; list.get(i, name, value); ++i) {
    bool word = !name.isNull();
    for (size_t k = 0; k < name.length(); ++k) {
      const char c = name[k];
      word = word && ((c >= 'a' && c <= 'z') || c == '_');
    }
    if (word) {
      plain.append(name, value);
    }
  }
  XAttrList back(plain.text(RWCString(separators, 1)), separators);
  if (back.count() != plain.count()) {
    std::abort();
  }
  RWCString a;
  RWCString b;
  RWCString n;
  for (int32_t i = 0; plain.get(i, n, a); ++i) {
    back.get(i, n, b);
    for (size_t k = 0; k < a.length(); ++k) {
      if (a[k] == '"') {
        a[k] = '\'';
      }
    }
    if (a != b) {
      std::abort();
    }
  }
  return 0;
}
