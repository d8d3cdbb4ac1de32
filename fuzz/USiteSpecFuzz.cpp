// Site specifications come from any web server. Reading never fails to make progress, and a
// named specification, once written, reads back into the same document: no value can add
// an item, an exclusion or a section, or move the site, when the document is read again.
#include "engine/USiteSpec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/XMemoryStream.h"

namespace {

std::string written(const corvia::USiteSpec& site) {
  corvia::XMemoryStream out;
  site.write(out, 0, false);
  std::string bytes(static_cast<size_t>(out.size()), '\0');
  out.seek(0);
  out.read(bytes.data(), out.size());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvia::XMemoryStream in;
  in.write(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  in.seek(0);
  corvia::USiteSpec site;
  if (!site.parse(in) || site.name().isNull()) {
    return 0;
  }
  const std::string first = written(site);
  corvia::XMemoryStream again;
  again.write(first.data(), static_cast<int32_t>(first.size()));
  again.seek(0);
  corvia::USiteSpec back;
  if (!back.parse(again) || written(back) != first) {
    std::abort();
  }
  return 0;
}
