// Browser requests come from any local program. Whatever the bytes, the reader reports at
// most once, and feeding them whole, one byte at a time or split in two gives the same
// request.
#include "transport/CHttpRequestReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Owner : corvia::UListener {
  void notify(int, int) override { ++reports; }

  int reports = 0;
};

struct Result {
  int method;
  std::string url;
  std::string headers;
  std::string body;
  int status;
  int reports;
  bool operator==(const Result&) const = default;
};

template <typename Feed>
Result run(Feed feed) {
  corvia::CHttpRequestReader reader;
  Owner owner;
  reader.setOwner(&owner);
  feed(reader);
  return {reader.method(),     reader.url().text().str(), reader.headersText().str(),
          reader.body().str(), reader.failStatus(),       owner.reports};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  Result whole = run([&](corvia::CHttpRequestReader& r) { r.receive(bytes, size); });
  Result single = run([&](corvia::CHttpRequestReader& r) {
    for (size_t i = 0; i < size; ++i) {
      r.receive(bytes + i, 1);
    }
  });
  size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  Result split = run([&](corvia::CHttpRequestReader& r) {
    r.receive(bytes, cut);
    r.receive(bytes + cut, size - cut);
  });
  if (whole.reports > 1 || !(whole == single) || !(whole == split)) {
    std::abort();
  }
  return 0;
}
