/*
 * Edits, searches and compares the byte string kept in text_. The editing methods work in place
 * and return the string itself, so calls can be chained, while the substring operator and strip
 * build new strings. Both the editing methods and the substring operator clip or ignore positions
 * past the end before calling std::string, which would throw std::out_of_range. Prefix and suffix
 * tests cut out a piece and hand it to compareTo, so they share its rule for case.
 */
#include "classlib/RWCString.h"

#include <algorithm>

#include "classlib/RWHash.h"

namespace corvia {

RWCString RWCString::operator()(size_t start, size_t len) const {
  if (start >= text_.size()) {
    return RWCString();
  }
  return RWCString(text_.substr(start, len));
}

RWCString& RWCString::operator=(const char* text) {
  text_ = text == nullptr ? "" : text;
  return *this;
}

RWCString& RWCString::insert(size_t pos, const RWCString& s) {
  text_.insert(std::min(pos, text_.size()), s.text_);
  return *this;
}

RWCString& RWCString::remove(size_t pos) {
  if (pos < text_.size()) {
    text_.erase(pos);
  }
  return *this;
}

RWCString& RWCString::remove(size_t pos, size_t n) {
  if (pos < text_.size()) {
    text_.erase(pos, n);
  }
  return *this;
}

RWCString& RWCString::replace(size_t pos, size_t n, const RWCString& s) {
  pos = std::min(pos, text_.size());
  text_.replace(pos, n, s.text_);
  return *this;
}

size_t RWCString::index(const RWCString& pattern, size_t start, CaseCompare cmp) const {
  if (cmp == CaseCompare::kExact) {
    return text_.find(pattern.text_, start);
  }
  const size_t n = pattern.text_.size();
  // Testing start first keeps the subtraction from wrapping. In 5 bytes from start 3 only 2
  // remain, so a pattern of 3 gives kNpos; an empty pattern is found at start itself.
  if (start > text_.size() || n > text_.size() - start) {
    return kNpos;
  }
  for (size_t i = start; i + n <= text_.size(); ++i) {
    size_t k = 0;
    while (k < n && asciiToLower(text_[i + k]) == asciiToLower(pattern.text_[k])) {
      ++k;
    }
    if (k == n) {
      return i;
    }
  }
  return kNpos;
}

bool RWCString::startsWith(const RWCString& prefix, CaseCompare cmp) const {
  const size_t n = prefix.length();
  return n <= text_.size() && RWCString(text_.substr(0, n)).compareTo(prefix, cmp) == 0;
}

bool RWCString::endsWith(const RWCString& suffix, CaseCompare cmp) const {
  const size_t n = suffix.length();
  // The length test must come first: size() - n would wrap for a suffix longer than the string.
  return n <= text_.size() && RWCString(text_.substr(text_.size() - n)).compareTo(suffix, cmp) == 0;
}

uint32_t RWCString::hash() const {
  return hashString(view());
}

void RWCString::toLower() {
  for (char& c : text_) {
    c = asciiToLower(c);
  }
}

void RWCString::toUpper() {
  for (char& c : text_) {
    c = asciiToUpper(c);
  }
}

RWCString RWCString::strip(StripType type, char c) const {
  size_t begin = 0;
  size_t end = text_.size();
  if (type != StripType::kTrailing) {
    while (begin < end && text_[begin] == c) {
      ++begin;
    }
  }
  if (type != StripType::kLeading) {
    // When the first loop consumed the whole string, begin equals end and this loop stops at once,
    // giving an empty result.
    while (end > begin && text_[end - 1] == c) {
      --end;
    }
  }
  return RWCString(text_.substr(begin, end - begin));
}

int RWCString::compareTo(const RWCString& s, CaseCompare cmp) const {
  const size_t n = std::min(text_.size(), s.text_.size());
  for (size_t i = 0; i < n; ++i) {
    char a = text_[i];
    char b = s.text_[i];
    if (cmp == CaseCompare::kIgnoreCase) {
      a = asciiToLower(a);
      b = asciiToLower(b);
    }
    if (a != b) {
      // Plain char may be signed; the casts make byte 0xE9 sort after 'z'.
      return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1 : 1;
    }
  }
  if (text_.size() == s.text_.size()) {
    return 0;
  }
  return text_.size() < s.text_.size() ? -1 : 1;
}

}  // namespace corvia
