// Reading HTML from streams and walking the attributes of one tag.
//  - UHtmlAttrScanner walks the attributes inside a tag's text (the text between "<" and
//    ">"): the tag's name comes first, with an empty value; a quoted value comes without
//    its quotes.
//  - UHtmlScanner pulls tokens (text, start tag, end tag; comments count as start tags whose
//    text begins with '!') from an input stream, and holds the small tag-text helpers. The
//    contents of a script or style element are raw text: only the element's own end tag
//    ends them, so a '<' in a script never hides the tags after it.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/XTextSpan.h"
#include "transport/UHtmlTagReader.h"

namespace corvia {

class XInStream;
class XOutStream;

class UHtmlAttrScanner {
 public:
  UHtmlAttrScanner() = default;
  UHtmlAttrScanner(const UHtmlAttrScanner&) = delete;
  UHtmlAttrScanner& operator=(const UHtmlAttrScanner&) = delete;
  virtual ~UHtmlAttrScanner() = default;

  // Scans `length` bytes at `start` from their beginning; the text is borrowed and must
  // outlive the scanning.
  void setText(const char* start, int32_t length);

  // The next attribute: its name and, when '=' follows, its value (else an empty value
  // placed just behind the name). False when no attribute is left. The spans point into the
  // text.
  bool nextAttribute(XTextSpan& name, XTextSpan& value);

  // The first attribute of that name (ignoring case) from the start of the text; the
  // position of nextAttribute is kept. False (and an empty value) when there is none.
  bool findAttribute(const char* name, XTextSpan& value);

  // As findAttribute, copying the value.
  bool getAttribute(const char* name, RWCString& value);

 private:
  // Reads the next token; false at the end of the text when no token is left.
  bool nextToken(int& kind, XTextSpan& span);

  UHtmlTagScanner scanner_;
  const char* text_ = nullptr;
  int32_t position_ = 0;
  int32_t end_ = 0;
};

class UHtmlScanner {
 public:
  UHtmlScanner() = default;
  UHtmlScanner(const UHtmlScanner&) = delete;
  UHtmlScanner& operator=(const UHtmlScanner&) = delete;
  ~UHtmlScanner() = default;

  // Reads the next token from `in` into `text`: kTokenText (1) with the text up to the next
  // '<', kTokenStartTag (2) or kTokenEndTag (3) with the tag's text without "<", "</" and
  // ">" (a comment is kind 2 with its text from the '!'), or 0 at the end of the input or
  // when it ends inside a tag. After a "script" or "style" start tag, the text token runs up
  // to that element's end tag, '<' included. With `out`, text is copied there instead and
  // never returned. One scanner reads one stream from its start.
  int nextToken(XInStream& in, RWCString& text, XOutStream* out = nullptr);

  // Where the raw text of the element `name` ("script", "style") ends in text[0, n): the
  // offset of the '<' of "</" and the name in any case followed by white space, '/' or '>'.
  // When none is found, n; when the last bytes could begin one and more bytes would tell,
  // their offset, with `more` set.
  static int32_t rawTextEnd(const char* text, int32_t n, const char* name, bool& more);

  // The element whose contents are raw text when the start tag's text names one, else null.
  static const char* rawTextElement(const char* text, int32_t length);

  // The keyword's length when the tag text begins with it (ignoring case) and the next
  // character is not a letter or digit; else 0.
  static int32_t isTag(const RWCString& text, const char* keyword);

  static int32_t isTagN(const char* text, int32_t length, const char* keyword);

  // The length of `text` up to its first blank, '=', CR, LF or TAB.
  static int32_t attrNameLength(const char* text, int32_t length);

  // The value of the named attribute of the tag text; false when it has none.
  static bool getAttribute(const RWCString& tagText, const char* name, RWCString& value);

  // Writes a token back as HTML: text as it is (kind 1), "<" text ">" (kind 2), "</" text
  // ">" (kind 3). Other kinds write the text as it is.
  static void writeToken(int kind, const RWCString& text, XOutStream& out);

 private:
  // Reads raw text up to the end tag of rawElement_ (or the end of the input).
  bool readRawText(XInStream& in, RWCString& text);

  const char* rawElement_ = nullptr;  // set after a script or style start tag
};

}  // namespace corvia
