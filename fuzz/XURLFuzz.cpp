// Splits, resolves and rebuilds URLs from arbitrary text: the input is a base URL and a
// reference separated by the first newline, then the bytes of a replacement part.
#include "transport/XURL.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  const std::string base = input.substr(0, nl);
  const std::string reference = nl == std::string::npos ? std::string() : input.substr(nl + 1);

  corvia::XURL url;
  url.set(corvia::RWCString(base), corvia::XURL::kSetText);
  for (int form = 0; form <= 15; ++form) {
    url.text(form);
  }
  url.scheme();
  url.port();
  corvia::canonicalizeURL(corvia::RWCString(reference));
  for (int mode : {1, 2, 3, 4, 5, 9, 10}) {
    corvia::XURL copy = url;
    copy.set(corvia::RWCString(reference), mode);
    copy.text(corvia::XURL::kFormNoFragment);
    copy.text(corvia::XURL::kFormDomain);
  }
  return 0;
}
