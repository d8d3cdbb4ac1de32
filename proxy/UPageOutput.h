// UPageOutput: gathers the many small writes of a page that is rewritten token by token
// (tags, texts, markups, banners) and hands them on to the browser connection in pieces of
// about kPiece bytes, so that a page costs a few sends, not one per token. The page is never
// assembled whole.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/XOutStream.h"
#include "transport/UHtmlTokenSink.h"

namespace corvia {

class UPageOutput : public XOutStream {
 public:
  static constexpr size_t kPiece = size_t{16} * 1024;

  // `target` is borrowed and must outlive this stream (or its last flush).
  explicit UPageOutput(XOutStream& target) : target_(target) {}

  ~UPageOutput() override = default;
  UPageOutput(const UPageOutput&) = delete;
  UPageOutput& operator=(const UPageOutput&) = delete;

  using XOutStream::write;

  // Takes the bytes; a full piece goes on to the target at once. Returns n.
  int32_t write(const char* bytes, int32_t n) override {
    if (n > 0) {
      held_.append(bytes, static_cast<size_t>(n));
      if (held_.size() >= kPiece) {
        flush();
      }
    }
    return n < 0 ? 0 : n;
  }

  // A token of a page as HTML (kind as HtmlTokenKind): a start tag as "<" text ">", an end
  // tag as "</" text ">", every other kind as its text.
  void writeToken(int kind, const char* text, int length) {
    const bool start = kind == static_cast<int>(HtmlTokenKind::kStartTag);
    const bool end = kind == static_cast<int>(HtmlTokenKind::kEndTag);
    if (start || end) {
      held_.append(start ? "<" : "</");
      held_.append(text, static_cast<size_t>(length < 0 ? 0 : length));
      held_ += '>';
      if (held_.size() >= kPiece) {
        flush();
      }
      return;
    }
    write(text, length);
  }

  // Hands what is held to the target. The target may refuse it (a connection that no
  // longer writes): the bytes are dropped then, as the connection would drop them.
  void flush() override {
    if (!held_.empty()) {
      (void)target_.write(held_.data(), static_cast<int32_t>(held_.size()));
      held_.clear();
    }
  }

 private:
  XOutStream& target_;
  std::string held_;
};

}  // namespace corvia
