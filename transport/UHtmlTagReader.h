// The machines that read HTML tags character by character:
//  - UHtmlTagScanner cuts the inside of one tag into tokens: white space (never reported),
//    words, quoted values and '='. An unquoted value after '=' may hold '='.
//  - UHtmlTagReader reads one whole tag from '<' to its closing '>', with the comment and
//    declaration rules of "<!" tags; a '>' inside a quoted value belongs to the value.
//  - UHtmlTokenScanner reads one token of either kind: a run of text up to the next '<',
//    or a tag.
#pragma once

#include <cstdint>

#include "transport/UCharScanner.h"

namespace corvia {

// Token kinds of UHtmlTagScanner.
constexpr int kTagTokenSpace = 1;
constexpr int kTagTokenWord = 2;
constexpr int kTagTokenQuoted = 3;
constexpr int kTagTokenEquals = 4;

// Kinds of a whole tag (UHtmlTagReader::kind) and of tokens (UHtmlTokenScanner).
constexpr int kTokenText = 1;
constexpr int kTokenStartTag = 2;
constexpr int kTokenEndTag = 3;
constexpr int kTokenComment = 5;

class UHtmlTagScanner : public UCharScanner {
 public:
  UHtmlTagScanner();
  UHtmlTagScanner(const UHtmlTagScanner&) = delete;
  UHtmlTagScanner& operator=(const UHtmlTagScanner&) = delete;
  ~UHtmlTagScanner() override = default;

  // Takes characters of the current token; done when a word, a quoted value or '=' is
  // complete. White space between tokens is taken (it counts) but reported as no token.
  int feed(char c) override;

  int finish() override;

  // Forgets everything, the previous token included.
  void reset() override;

  // Starts the next token after one of kind `previousKind` (a quote opens a quoted value
  // only when the previous token was not a word or quoted value; after '=' a value is due).
  void resetAfter(int previousKind);

  // The kind and length of the token once done (a quoted value's length holds its quotes).
  int kind() const { return kind_; }

  int32_t length() const { return length_; }

  // True while a quoted value is open (its closing quote has not come yet).
  bool inQuote() const;

 private:
  void start(UCharScanner* scanner, int kind, char c);
  void finishToken();

  UQuoteScanner doubleQuote_{'"'};
  UQuoteScanner singleQuote_{'\''};
  USpaceScanner space_;
  UDelimiterScanner name_;
  UDelimiterScanner value_;
  UCharScanner* active_ = nullptr;
  int kind_ = 0;
  int previousKind_ = 0;
  int32_t length_ = 0;
  bool valueExpected_ = false;
};

class UHtmlTagReader : public UCharScanner {
 public:
  UHtmlTagReader() = default;
  UHtmlTagReader(const UHtmlTagReader&) = delete;
  UHtmlTagReader& operator=(const UHtmlTagReader&) = delete;
  ~UHtmlTagReader() override = default;

  // Before the tag only '<' is taken; then every character up to and including the '>'
  // that ends the tag; after that every character is refused.
  int feed(char c) override;

  void reset() override;

  // kTokenComment for a tag begun "<!", kTokenEndTag for "</", else kTokenStartTag.
  int kind() const;

 private:
  void feedInner(char c);

  UHtmlTagScanner inner_;
  int32_t position_ = 0;
  bool comment_ = false;
  bool endTag_ = false;
  bool inComment_ = false;  // between a pair of dashes and the next pair
  int dashes_ = 0;          // dashes since the last pair
  bool afterPair_ = false;  // the last characters were a pair of dashes (and more dashes)
};

class UHtmlTokenScanner : public UCharScanner {
 public:
  UHtmlTokenScanner();
  UHtmlTokenScanner(const UHtmlTokenScanner&) = delete;
  UHtmlTokenScanner& operator=(const UHtmlTokenScanner&) = delete;
  ~UHtmlTokenScanner() override = default;

  int feed(char c) override;

  int finish() override;

  void reset() override;

  // 0 before the first character, kTokenText for text, else the tag reader's kind.
  int tokenKind() const;

 private:
  UDelimiterScanner text_;
  UHtmlTagReader tag_;
  UCharScanner* active_ = nullptr;
};

}  // namespace corvia
