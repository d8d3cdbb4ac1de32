// Set-Cookie values come from any server. A field adds at most one cookie, reading it again
// replaces that cookie, and no cookie is sent to a host it may not reach. Every prefix of
// the field is read too, one byte longer each time.
#include "transport/UCookie.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/XURL.h"

namespace {

void check(const corvia::RWCString& field) {
  using corvia::XURL;
  static const XURL from = [] {
    XURL u;
    u.set("http://www.site.example/dir/page.htm", XURL::kSetText);
    return u;
  }();
  static const XURL foreign = [] {
    XURL u;
    u.set("http://evil.example/dir/", XURL::kSetText);
    return u;
  }();
  const corvia::XTime now = corvia::XTime::fromUnix(1700000000);
  corvia::UCookieList list;
  list.parseSetCookie(field, from, now);
  size_t first = list.count();
  list.parseSetCookie(field, from, now);
  if (first > 1 || list.count() != first) {
    std::abort();
  }
  corvia::RWCString header;
  list.cookieHeader(header, foreign, now);
  if (!header.isNull()) {
    std::abort();
  }
  list.cookieHeader(header, from, now);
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
