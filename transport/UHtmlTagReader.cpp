/*
 * Three character machines with one contract: feed() takes a character or refuses it, and count()
 * tells how many were taken. A refused character that completes a token belongs to the next one,
 * so the feeder must offer it again after resetting the machine. The tag reader runs the tag
 * scanner over a tag's inside only to learn whether a '>' lies in a quoted value. The token
 * scanner chooses between a text run and the tag reader by the first character.
 */
#include "transport/UHtmlTagReader.h"

namespace corvia {

// Only name_ stops at '=', so in href=a?b=c the value is the whole of a?b=c.
UHtmlTagScanner::UHtmlTagScanner() : name_(" \t\r\n=>"), value_(" \t\r\n>") {}

bool UHtmlTagScanner::inQuote() const {
  return (active_ == &doubleQuote_ || active_ == &singleQuote_) && active_->state() == kScanInside;
}

void UHtmlTagScanner::start(UCharScanner* scanner, int kind, char c) {
  active_ = scanner;
  kind_ = kind;
  active_->reset();
  active_->feed(c);
  if (active_->count() == 0) {
    // A '>' outside a quote (only possible in text that is not a whole tag): a word of its
    // own, so every character is taken and scanning always moves on.
    active_ = nullptr;
    kind_ = kTagTokenWord;
    length_ = 1;
    ++count_;
    state_ = kScanDone;
    valueExpected_ = false;
    return;
  }
  count_ += active_->count();
  state_ = kScanInside;
}

void UHtmlTagScanner::finishToken() {
  int32_t length = active_->count();
  active_ = nullptr;
  // White space is no token, but it becomes the previous kind so that a quote after it may open a
  // value. valueExpected_ is left alone, so in "x= a=b" the value is still a=b.
  if (kind_ == kTagTokenSpace) {
    previousKind_ = kTagTokenSpace;
    state_ = kScanBefore;
    return;
  }
  length_ = length;
  state_ = kScanDone;
  valueExpected_ = false;
}

int UHtmlTagScanner::feed(char c) {
  if (state_ == kScanDone) {
    return state_;
  }
  if (active_ != nullptr) {
    int32_t before = active_->count();
    int sub = active_->feed(c);
    bool taken = active_->count() > before;
    if (taken) {
      ++count_;
    }
    if (sub == kScanInside) {
      return state_;
    }
    finishToken();
    // A character that ended white space without being taken falls through and starts the next
    // token in this same call; one that ended a word is left to the caller.
    if (state_ == kScanDone || taken) {
      return state_;
    }
  }
  if (c == '=') {
    kind_ = kTagTokenEquals;
    length_ = 1;
    ++count_;
    state_ = kScanDone;
    valueExpected_ = true;
    return state_;
  }
  // In alt="x"" the last quote follows a quoted value and starts a plain word, so a '>' behind it
  // still ends the tag.
  bool afterValue = previousKind_ == kTagTokenWord || previousKind_ == kTagTokenQuoted;
  if ((c == '"' || c == '\'') && !afterValue) {
    start(c == '"' ? &doubleQuote_ : &singleQuote_, kTagTokenQuoted, c);
  } else if (asciiIsSpace(c)) {
    start(&space_, kTagTokenSpace, c);
  } else {
    start(valueExpected_ ? &value_ : &name_, kTagTokenWord, c);
  }
  return state_;
}

int UHtmlTagScanner::finish() {
  if (active_ != nullptr) {
    active_->finish();
    finishToken();
  }
  return state_;
}

void UHtmlTagScanner::reset() {
  UCharScanner::reset();
  active_ = nullptr;
  kind_ = 0;
  previousKind_ = 0;
  length_ = 0;
  valueExpected_ = false;
}

void UHtmlTagScanner::resetAfter(int previousKind) {
  UCharScanner::reset();
  active_ = nullptr;
  kind_ = 0;
  length_ = 0;
  previousKind_ = previousKind;
  valueExpected_ = previousKind == kTagTokenEquals;
}

void UHtmlTagReader::feedInner(char c) {
  int32_t before = inner_.count();
  if (inner_.feed(c) != kScanDone) {
    return;
  }
  // In "a=" the '=' completes the word without being taken. Fed again it is a complete token at
  // once, which is why a second reset can be needed.
  bool taken = inner_.count() > before;
  inner_.resetAfter(inner_.kind());
  if (!taken) {
    // The character begins the next token; one more feed always takes it.
    if (inner_.feed(c) == kScanDone) {
      inner_.resetAfter(inner_.kind());
    }
  }
}

int UHtmlTagReader::feed(char c) {
  if (state_ == kScanDone) {
    return state_;
  }
  if (state_ == kScanBefore) {
    if (c == '<') {
      state_ = kScanInside;
      ++count_;
      position_ = 1;
    }
    return state_;
  }
  ++count_;
  bool first = position_ == 1;
  ++position_;
  if (first && c == '!') {
    comment_ = true;
    return state_;
  }
  if (comment_) {
    // Each pair of dashes opens or closes a comment, and '>' ends the tag outside one or straight
    // after a pair. So "<!-- a > b -->" ends at its last '>', and "<!-->" ends at its only one.
    if (c == '-') {
      if (++dashes_ == 2) {
        dashes_ = 0;
        inComment_ = !inComment_;
        afterPair_ = true;
      }
      return state_;
    }
    if (c == '>' && (afterPair_ || !inComment_)) {
      state_ = kScanDone;
      return state_;
    }
    dashes_ = 0;
    afterPair_ = false;
    return state_;
  }
  if (first && c == '/') {
    endTag_ = true;
    return state_;
  }
  if (c == '>' && !inner_.inQuote()) {
    state_ = kScanDone;
    return state_;
  }
  feedInner(c);
  return state_;
}

void UHtmlTagReader::reset() {
  UCharScanner::reset();
  inner_.reset();
  position_ = 0;
  comment_ = false;
  endTag_ = false;
  inComment_ = false;
  dashes_ = 0;
  afterPair_ = false;
}

int UHtmlTagReader::kind() const {
  if (comment_) {
    return kTokenComment;
  }
  return endTag_ ? kTokenEndTag : kTokenStartTag;
}

UHtmlTokenScanner::UHtmlTokenScanner() : text_("<") {}

int UHtmlTokenScanner::feed(char c) {
  if (state_ == kScanDone) {
    return state_;
  }
  if (active_ == nullptr) {
    text_.reset();
    tag_.reset();
    // Text is tried first; the '<' that text_ stops at goes to the tag reader.
    if (text_.feed(c) == kScanInside) {
      active_ = &text_;
    } else if (tag_.feed(c) == kScanInside) {
      active_ = &tag_;
    } else {
      return state_;
    }
    count_ = active_->count();
    state_ = kScanInside;
    return state_;
  }
  if (active_->feed(c) == kScanDone) {
    state_ = kScanDone;
  }
  count_ = active_->count();
  return state_;
}

int UHtmlTokenScanner::finish() {
  if (active_ != nullptr && active_->finish() == kScanDone) {
    count_ = active_->count();
    state_ = kScanDone;
  }
  return state_;
}

void UHtmlTokenScanner::reset() {
  UCharScanner::reset();
  active_ = nullptr;
  text_.reset();
  tag_.reset();
}

int UHtmlTokenScanner::tokenKind() const {
  // active_ stays set once a token is done, so its kind can be asked until reset().
  if (active_ == nullptr) {
    return 0;
  }
  return active_ == &text_ ? kTokenText : tag_.kind();
}

}  // namespace corvia
