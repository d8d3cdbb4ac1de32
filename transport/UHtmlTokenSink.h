// UHtmlTokenSink: receives the tokens of scanned HTML, one call per token.
#pragma once

namespace corvia {

// Token kinds handed to UHtmlTokenSink::handleToken.
enum class HtmlTokenKind : int {
  kText = 1,      // text between tags
  kStartTag = 2,  // a start tag's text without "<" and ">"
  kEndTag = 3,    // an end tag's text without "</" and ">"
  kRaw = 5,       // a comment, or a raw piece of a tag too long for the filter's buffer
  kScript = 7,    // raw text inside a script block
};

class UHtmlTokenSink {
 public:
  virtual ~UHtmlTokenSink() = default;

  // `kind` is one of HtmlTokenKind's values. `text` holds `length` bytes, is not
  // NUL-terminated, belongs to the caller and is valid only during the call.
  virtual void handleToken(int kind, const char* text, int length) = 0;
};

}  // namespace corvia
