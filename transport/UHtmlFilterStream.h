// UHtmlFilterStream: an output stream that cuts the HTML written to it into tokens and
// hands them to a UHtmlTokenSink: text (1), start tags (2, without "<" and ">"), end tags
// (3, without "</" and ">"), comments and declarations whole (5), and, while a script block
// is open, its contents as raw text (7). The contents of a script or style element end only
// at that element's end tag, so a '<' inside a script never starts a tag. Text is handed on
// at once (but for the few bytes that may begin such an end tag), so text tokens are cut
// where the writes are cut; sinks must not depend on their boundaries.
// A tag is held until the byte after its '>' is written or finish() is called; a tag longer
// than the 2100-byte buffer is handed on as raw pieces (5). What the sink receives,
// concatenated and rebuilt, is exactly what was written.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/XOutStream.h"
#include "transport/UHtmlTagReader.h"
#include "transport/UHtmlTokenSink.h"

namespace corvia {

class UHtmlFilterStream : public XOutStream, public UHtmlTokenSink {
 public:
  static constexpr int32_t kTagBufferSize = 2100;

  UHtmlFilterStream();
  ~UHtmlFilterStream() override;
  UHtmlFilterStream(const UHtmlFilterStream&) = delete;
  UHtmlFilterStream& operator=(const UHtmlFilterStream&) = delete;

  // The sink is borrowed; none drops the tokens.
  void setSink(UHtmlTokenSink* sink) { sink_ = sink; }

  // The end of the input: a held complete tag is handed on as its kind, an unfinished one
  // as raw text (5). Every owner calls it after the last write. The stream can be written
  // again afterwards as if new (the script depth is kept).
  void finish();

  int scriptDepth() const { return scriptDepth_; }

  // XOutStream
  using XOutStream::write;

  // Cuts the bytes into tokens (the sink is called during the write). Returns size.
  int32_t write(const char* data, int32_t size) override;

  // UHtmlTokenSink: applies the script rule and passes the token on to the sink.
  void handleToken(int kind, const char* text, int length) override;

 private:
  void handTag();

  UHtmlTokenSink* sink_ = nullptr;
  bool inTag_ = false;
  bool overflowed_ = false;  // the current tag passed the buffer and goes on raw
  int scriptDepth_ = 0;
  const char* rawElement_ = nullptr;  // inside a script or style element
  std::string held_;  // raw text that may begin the element's end tag, awaiting more bytes
  std::unique_ptr<UHtmlTagReader> reader_;
  std::unique_ptr<std::array<char, kTagBufferSize>> buffer_;
  int32_t fill_ = 0;
};

}  // namespace corvia
