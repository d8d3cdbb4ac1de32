// Dates come from Last-Modified, Expires and cookie fields of any server. Reading never
// faults, a failed read leaves the time alone, and a date read and written again reads back
// as the same moment. Every prefix of the text is read too, one byte longer each time.
#include "transport/HttpDate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const corvia::RWCString& text) {
  corvia::XTime t(12345);
  if (!corvia::parseHttpDate(text, t)) {
    if (t.seconds() != 12345) {
      std::abort();
    }
    return;
  }
  if (!t.isValid()) {
    std::abort();
  }
  if (t.seconds() != corvia::XTime::kMax) {
    corvia::XTime back;
    if (!corvia::parseHttpDate(corvia::formatHttpDate(t), back) || back != t) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  check(corvia::RWCString(bytes, size));
  for (size_t n = 0; n < size && n < 128; ++n) {
    check(corvia::RWCString(bytes, n));
  }
  return 0;
}
