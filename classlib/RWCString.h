// RWCString: the program-wide byte string. It has an explicit length (embedded NULs are
// kept), value semantics and always keeps a NUL after its last byte, so data() can be handed
// to C-style helpers. Positions are byte offsets; a search that finds nothing returns kNpos.
// Case-insensitive comparisons fold ASCII letters only, whatever the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Ascii.h"

namespace corvia {

class RWCString {
 public:
  static constexpr size_t kNpos = std::string::npos;

  enum class CaseCompare { kExact, kIgnoreCase };

  enum class StripType { kLeading, kTrailing, kBoth };

  RWCString() = default;

  // The bytes up to the first NUL; a null pointer gives the empty string.
  RWCString(const char* text) : text_(text == nullptr ? "" : text) {}  // NOLINT

  RWCString(const char* bytes, size_t length) : text_(bytes, length) {}

  RWCString(std::string text) : text_(std::move(text)) {}  // NOLINT

  RWCString(std::string_view text) : text_(text) {}  // NOLINT

  // A string of `count` copies of `c`.
  RWCString(char c, size_t count) : text_(count, c) {}

  size_t length() const { return text_.size(); }

  bool isNull() const { return text_.empty(); }

  // The bytes, followed by a NUL that is not part of the length.
  const char* data() const { return text_.c_str(); }

  const std::string& str() const { return text_; }

  std::string& str() { return text_; }

  std::string_view view() const { return text_; }

  // Requires: i < length().
  char operator[](size_t i) const { return text_[i]; }

  char& operator[](size_t i) { return text_[i]; }

  // The substring of `len` bytes from `start`, clipped to the string; empty past the end.
  RWCString operator()(size_t start, size_t len) const;

  RWCString& operator=(const char* text);

  RWCString& operator+=(const RWCString& s) { return append(s); }

  RWCString& operator+=(const char* s) { return append(s); }

  RWCString& operator+=(char c) {
    text_.push_back(c);
    return *this;
  }

  RWCString& append(const RWCString& s) {
    text_.append(s.text_);
    return *this;
  }

  RWCString& append(const char* s) {
    text_.append(s == nullptr ? "" : s);
    return *this;
  }

  RWCString& append(const char* bytes, size_t n) {
    text_.append(bytes, n);
    return *this;
  }

  RWCString& append(char c, size_t count) {
    text_.append(count, c);
    return *this;
  }

  RWCString& prepend(const RWCString& s) {
    text_.insert(0, s.text_);
    return *this;
  }

  // Inserts `s` before byte `pos` (clipped to the length).
  RWCString& insert(size_t pos, const RWCString& s);

  // Removes from `pos` to the end, or `n` bytes from `pos`; both clip to the string.
  RWCString& remove(size_t pos);

  RWCString& remove(size_t pos, size_t n);

  // Replaces `n` bytes at `pos` (clipped) by `s`.
  RWCString& replace(size_t pos, size_t n, const RWCString& s);

  // Position of the first occurrence of `pattern` at or after `start`, or kNpos.
  size_t index(const RWCString& pattern,
               size_t start = 0,
               CaseCompare cmp = CaseCompare::kExact) const;

  bool contains(const RWCString& pattern, CaseCompare cmp = CaseCompare::kExact) const {
    return index(pattern, 0, cmp) != kNpos;
  }

  // Position of the first byte equal to `c` at or after `start`, or kNpos.
  size_t index(char c, size_t start = 0) const { return text_.find(c, start); }

  // Position of the last occurrence of `pattern` that starts at or before `end`, or kNpos.
  size_t lastIndex(const RWCString& pattern, size_t end = kNpos) const {
    return text_.rfind(pattern.text_, end);
  }

  bool startsWith(const RWCString& prefix, CaseCompare cmp = CaseCompare::kExact) const;

  bool endsWith(const RWCString& suffix, CaseCompare cmp = CaseCompare::kExact) const;

  // Position of the first / last byte equal to `c`, or kNpos.
  size_t first(char c) const { return text_.find(c); }

  size_t last(char c) const { return text_.rfind(c); }

  // Empties the string.
  void clear() { text_.clear(); }

  // Cuts to `n` bytes, or pads with NULs up to `n`.
  void resize(size_t n) { text_.resize(n); }

  // The string's hashString value (classlib/RWHash.h), the hash of every string container.
  uint32_t hash() const;

  // Folds A-Z to a-z (or the reverse) in place; other bytes are kept.
  void toLower();

  void toUpper();

  // A copy without the runs of `c` at the chosen ends.
  RWCString strip(StripType type = StripType::kTrailing, char c = ' ') const;

  // <0, 0 or >0 as this string sorts before, equal to or after `s` (bytes as unsigned).
  int compareTo(const RWCString& s, CaseCompare cmp = CaseCompare::kExact) const;

  bool isEqualNoCase(const RWCString& s) const {
    return compareTo(s, CaseCompare::kIgnoreCase) == 0;
  }

  friend bool operator==(const RWCString& a, const RWCString& b) { return a.text_ == b.text_; }

  friend bool operator==(const RWCString& a, const char* b) {
    return a.text_ == (b == nullptr ? "" : b);
  }

  friend auto operator<=>(const RWCString& a, const RWCString& b) { return a.text_ <=> b.text_; }

  friend RWCString operator+(RWCString a, const RWCString& b) { return a.append(b); }

  friend RWCString operator+(RWCString a, const char* b) { return a.append(b); }

  friend RWCString operator+(const char* a, const RWCString& b) { return RWCString(a).append(b); }

  friend RWCString operator+(RWCString a, char c) { return a += c; }

 private:
  std::string text_;
};

// Copies folded to lower / upper case (ASCII letters only).
inline RWCString toLower(RWCString s) {
  s.toLower();
  return s;
}

inline RWCString toUpper(RWCString s) {
  s.toUpper();
  return s;
}

// ASCII-only helpers shared by everything that must ignore the process locale.
using platform::asciiIsAlpha;
using platform::asciiIsDigit;
using platform::asciiIsSpace;
using platform::asciiToLower;
using platform::asciiToUpper;

}  // namespace corvia

// Lets std::unordered_map key on RWCString where no order is observable.
template <>
struct std::hash<corvia::RWCString> {
  size_t operator()(const corvia::RWCString& s) const noexcept {
    return std::hash<std::string_view>()(s.view());
  }
};
