// Pages come from any web server. The filter stream hands on exactly the bytes written,
// with the same tokens whether the page is written whole or one byte at a time; the stream
// scanner always makes progress, and the attributes of every tag can be walked.
#include "transport/UHtmlScanner.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "foundation/XMemoryStream.h"
#include "transport/UHtmlFilterStream.h"

namespace {

struct Sink : corvia::UHtmlTokenSink {
  void handleToken(int kind, const char* text, int length) override {
    std::string t(text, static_cast<size_t>(length));
    bool merge = kind == 1 || kind == 5 || kind == 7;
    if (merge && !tokens.empty() && tokens.back().first == kind) {
      tokens.back().second += t;
    } else {
      tokens.emplace_back(kind, t);
    }
    rebuilt += kind == 2 ? "<" + t + ">" : kind == 3 ? "</" + t + ">" : t;
  }

  std::vector<std::pair<int, std::string>> tokens;
  std::string rebuilt;
};

void walkAttributes(const corvia::RWCString& tag) {
  corvia::UHtmlAttrScanner attrs;
  attrs.setText(tag.data(), static_cast<int32_t>(tag.length()));
  corvia::XTextSpan name;
  corvia::XTextSpan value;
  size_t guard = 0;
  while (attrs.nextAttribute(name, value)) {
    if (++guard > tag.length() + 1 || name.length <= 0) {
      std::abort();
    }
  }
  corvia::RWCString v;
  (void)attrs.getAttribute("href", v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  Sink whole;
  {
    corvia::UHtmlFilterStream f;
    f.setSink(&whole);
    f.write(bytes, static_cast<int32_t>(size));
    f.finish();
  }
  Sink single;
  {
    corvia::UHtmlFilterStream f;
    f.setSink(&single);
    for (size_t i = 0; i < size; ++i) {
      f.write(bytes + i, 1);
    }
    f.finish();
  }
  if (whole.tokens != single.tokens || whole.rebuilt != std::string(bytes, size)) {
    std::abort();
  }

  corvia::XMemoryStream in;
  in.write(bytes, static_cast<int32_t>(size));
  in.rewind();
  corvia::RWCString text;
  size_t tokens = 0;
  corvia::UHtmlScanner scanner;
  while (scanner.nextToken(in, text) != 0) {
    if (++tokens > size) {
      std::abort();
    }
    walkAttributes(text);
  }
  return 0;
}
