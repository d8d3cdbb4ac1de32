// Answers come from any web server. The head reader of the outgoing connection gives the
// same status, head and body whether the answer arrives whole or one byte at a time, and
// loses no body byte.
#include "transport/CHttpAnswerReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Result {
  int status;
  std::string head;
  std::string body;
  bool tooLarge;
  bool operator==(const Result&) const = default;
};

Result run(const char* bytes, size_t size, size_t step) {
  corvia::CHttpAnswerReader r;
  std::string body;
  bool tooLarge = false;
  for (size_t i = 0; i < size && !tooLarge; i += step) {
    size_t n = size - i < step ? size - i : step;
    tooLarge = r.feed(bytes + i, n) == corvia::CHttpAnswerReader::Result::kTooLarge;
    if (r.complete()) {
      body += r.takeBody();
    }
  }
  if (!tooLarge) {
    tooLarge = r.feed("", 0, true) == corvia::CHttpAnswerReader::Result::kTooLarge;
    body += r.takeBody();
  }
  if (!tooLarge && (!r.complete() || body.size() != r.bodyBytes())) {
    std::abort();
  }
  return {tooLarge ? -2 : r.status(), tooLarge ? "" : r.reply().toText().str(),
          tooLarge ? "" : body, tooLarge};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  Result whole = run(bytes, size, size == 0 ? 1 : size);
  Result single = run(bytes, size, 1);
  if (!(whole == single)) {
    std::abort();
  }
  return 0;
}
