/*
 * Pulls HTML tokens from an input stream and picks attributes out of a tag's text. The stream is
 * read in blocks, a UHtmlTagReader finds where each tag ends, and the stream is stepped back over
 * what was read too far. A script or style start tag sets rawElement_, which sends the next call
 * through readRawText before any tag is looked for. The attribute walker runs a UHtmlTagScanner
 * over borrowed text and must keep position_ in step with the scanner's previous token.
 */
#include "transport/UHtmlScanner.h"

#include <cstring>

#include "foundation/XInStream.h"
#include "foundation/XOutStream.h"

namespace corvia {

namespace {

bool isAlnum(char c) {
  return asciiIsAlpha(c) || asciiIsDigit(c);
}

}  // namespace

void UHtmlAttrScanner::setText(const char* start, int32_t length) {
  text_ = start;
  position_ = 0;
  end_ = length < 0 ? 0 : length;
  scanner_.reset();
}

// count() includes the white space skipped before the token while length() covers the token alone,
// so the token starts at position_ - length. In " a=1" the first scan stops at '=' with count 2
// and length 1, which puts the word at offset 1.
bool UHtmlAttrScanner::nextToken(int& kind, XTextSpan& span) {
  int32_t start = position_;
  int state = scanner_.state();
  // Every feed either takes the character or completes the token, so this ends.
  while (state != kScanDone) {
    int32_t at = start + scanner_.count();
    if (at >= end_) {
      // The end of the text completes a trailing word or an open quoted value; trailing white
      // space completes nothing and leads to the false return.
      state = scanner_.finish();
      break;
    }
    state = scanner_.feed(text_[at]);
  }
  position_ = start + scanner_.count();
  if (state != kScanDone) {
    scanner_.resetAfter(kTagTokenSpace);
    return false;
  }
  kind = scanner_.kind();
  int32_t length = scanner_.length();
  int32_t first = position_ - length;
  if (kind == kTagTokenQuoted) {
    char quote = text_[first];
    // The length test keeps a lone quote from counting as its own closing quote. An unclosed "ab
    // has length 3 and loses only the opening quote, leaving 2 characters.
    bool closed = length >= 2 && text_[position_ - 1] == quote;
    span = XTextSpan(text_ + first + 1, length - (closed ? 2 : 1));
  } else {
    span = XTextSpan(text_ + first, length);
  }
  scanner_.resetAfter(kind);
  return true;
}

bool UHtmlAttrScanner::nextAttribute(XTextSpan& name, XTextSpan& value) {
  int kind = 0;
  XTextSpan span;
  for (;;) {
    if (!nextToken(kind, span)) {
      return false;
    }
    if (kind == kTagTokenWord) {
      break;
    }
  }
  name = span;
  int32_t behindName = position_;
  value = XTextSpan(name.text + name.length, 0);
  if (!nextToken(kind, span)) {
    return true;
  }
  if (kind == kTagTokenEquals) {
    if (nextToken(kind, span)) {
      value = span;
    }
    return true;
  }
  // Not a value: the token is read again by the next call.
  position_ = behindName;
  // The scanner returns to its state just behind the name, so the token is cut the same way again.
  // In "checked name=x" position_ goes back to 7.
  scanner_.resetAfter(kTagTokenWord);
  return true;
}

bool UHtmlAttrScanner::findAttribute(const char* name, XTextSpan& value) {
  int32_t saved = position_;
  position_ = 0;
  scanner_.reset();
  XTextSpan n;
  XTextSpan v;
  bool found = false;
  while (nextAttribute(n, v)) {
    if (n.equalsNoCase(name)) {
      found = true;
      break;
    }
  }
  value = found ? v : XTextSpan(text_, 0);
  position_ = saved;
  scanner_.reset();
  return found;
}

bool UHtmlAttrScanner::getAttribute(const char* name, RWCString& value) {
  XTextSpan v;
  if (!findAttribute(name, v)) {
    return false;
  }
  value = RWCString(v.text, static_cast<size_t>(v.length));
  return true;
}

int32_t UHtmlScanner::rawTextEnd(const char* text, int32_t n, const char* name, bool& more) {
  more = false;
  // The name must be lower case, because the prefix test below folds only the text.
  auto k = static_cast<int32_t>(std::strlen(name));
  for (int32_t i = 0; i < n; ++i) {
    if (text[i] != '<') {
      continue;
    }
    // For "script" k is 6, so with '<' at 0 the byte that must follow the name is at 8. The eight
    // bytes "</script" therefore ask for more, while "</scriptx" is passed over and the search
    // goes on.
    int32_t terminator = i + 2 + k;
    if (terminator >= n) {
      // Too few bytes to tell; they may still begin the end tag.
      bool prefix = i + 1 >= n || text[i + 1] == '/';
      for (int32_t j = i + 2; prefix && j < n; ++j) {
        prefix = asciiToLower(text[j]) == name[j - i - 2];
      }
      if (prefix) {
        more = true;
        return i;
      }
      continue;
    }
    if (text[i + 1] != '/' || isTagN(text + i + 2, k, name) != k) {
      continue;
    }
    char c = text[terminator];
    if (asciiIsSpace(c) || c == '/' || c == '>') {
      return i;
    }
  }
  return n;
}

// The result points to a string literal, so rawElement_ can keep it after the tag's text is gone.
const char* UHtmlScanner::rawTextElement(const char* text, int32_t length) {
  for (const char* name : {"script", "style"}) {
    if (isTagN(text, length, name) > 0) {
      return name;
    }
  }
  return nullptr;
}

bool UHtmlScanner::readRawText(XInStream& in, RWCString& text) {
  const char* name = rawElement_;
  // Cleared before reading, so nextToken does not enter raw mode twice for one element, even when
  // its contents are empty.
  rawElement_ = nullptr;
  std::string taken;
  size_t from = 0;  // where the search for the end tag goes on
  char block[512];
  for (;;) {
    int32_t n = in.read(block, static_cast<int32_t>(sizeof block));
    if (n <= 0) {
      break;  // the end of the input ends the raw text
    }
    taken.append(block, static_cast<size_t>(n));
    bool more = false;
    auto rest = static_cast<int32_t>(taken.size() - from);
    size_t end = from + static_cast<size_t>(rawTextEnd(taken.data() + from, rest, name, more));
    if (!more && end < taken.size()) {
      // The end tag may have begun in an earlier block, so this step back can be longer than the
      // last read. If "</scr" fills bytes 507 to 511 and 512 more arrive, it is 1024 - 507 = 517
      // bytes.
      in.skip(-static_cast<int32_t>(taken.size() - end));
      taken.resize(end);
      break;
    }
    // With more set this is the offset of the undecided '<', which is examined again together with
    // the next block.
    from = end;
  }
  bool any = !taken.empty();
  text = RWCString(std::move(taken));
  return any;
}

int UHtmlScanner::nextToken(XInStream& in, RWCString& text, XOutStream* out) {
  for (;;) {
    text = RWCString();
    if (rawElement_ != nullptr) {
      // Always leaves raw mode, so the next pass reads a tag or the end.
      if (readRawText(in, text)) {
        if (out == nullptr) {
          return kTokenText;
        }
        out->write(text);
      }
      continue;
    }
    char c = 0;
    if (in.read(&c, 1) != 1) {
      return 0;
    }
    if (c != '<') {
      if (out == nullptr) {
        text += c;
        in.readUntil(text, "<", true);
        return kTokenText;
      }
      out->write(&c, 1);
      in.copyUntil(*out, "<");
      continue;
    }
    UHtmlTagReader reader;
    reader.feed('<');
    std::string taken;
    char block[512];
    for (;;) {
      int32_t n = in.read(block, static_cast<int32_t>(sizeof block));
      if (n <= 0) {
        // The unfinished tag's text, without its '<', is left in text although the result is 0.
        text = RWCString(std::move(taken));
        return 0;
      }
      int32_t i = 0;
      for (; i < n && reader.state() != kScanDone; ++i) {
        reader.feed(block[i]);
        taken += block[i];
      }
      if (reader.state() == kScanDone) {
        // i already stands behind the '>': when that is at index 9 of 512 bytes, i is 10 and 502
        // bytes are given back.
        if (i < n) {
          in.skip(-(n - i));
        }
        break;
      }
    }
    taken.pop_back();  // the closing '>'
    if (reader.kind() == kTokenEndTag) {
      text = RWCString(taken.substr(1));
      return kTokenEndTag;
    }
    rawElement_ = rawTextElement(taken.data(), static_cast<int32_t>(taken.size()));
    text = RWCString(std::move(taken));
    return kTokenStartTag;
  }
}

int32_t UHtmlScanner::isTag(const RWCString& text, const char* keyword) {
  return isTagN(text.data(), static_cast<int32_t>(text.length()), keyword);
}

// For the keyword "a", the text "a href" gives 1 and "abbr" gives 0.
int32_t UHtmlScanner::isTagN(const char* text, int32_t length, const char* keyword) {
  auto k = static_cast<int32_t>(std::strlen(keyword));
  if (length < k) {
    return 0;
  }
  for (int32_t i = 0; i < k; ++i) {
    if (asciiToLower(text[i]) != asciiToLower(keyword[i])) {
      return 0;
    }
  }
  if (length > k && isAlnum(text[k])) {
    return 0;
  }
  return k;
}

int32_t UHtmlScanner::attrNameLength(const char* text, int32_t length) {
  int32_t i = 0;
  while (i < length && text[i] != ' ' && text[i] != '=' && text[i] != '\r' && text[i] != '\n' &&
         text[i] != '\t') {
    ++i;
  }
  return i;
}

bool UHtmlScanner::getAttribute(const RWCString& tagText, const char* name, RWCString& value) {
  UHtmlAttrScanner scanner;
  scanner.setText(tagText.data(), static_cast<int32_t>(tagText.length()));
  return scanner.getAttribute(name, value);
}

void UHtmlScanner::writeToken(int kind, const RWCString& text, XOutStream& out) {
  if (kind == kTokenStartTag) {
    out.write("<", 1);
  } else if (kind == kTokenEndTag) {
    out.write("</", 2);
  }
  out.write(text);
  if (kind == kTokenStartTag || kind == kTokenEndTag) {
    out.write(">", 1);
  }
}

}  // namespace corvia
