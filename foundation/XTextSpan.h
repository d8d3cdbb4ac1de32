// Search and compare functions over (pointer, length) views of text, used by the URL, HTML and
// page parsers to work inside a larger text without copying. A length of -1 means "up to the
// terminating NUL". Functions marked "counted" need a real length and find nothing with -1 (or
// any negative length). Results are pointers into the viewed text, never copies. White space
// is the ASCII set (blank, tab, line feed, vertical tab, form feed, carriage return) and case is
// folded for A-Z only, whatever the process locale.
#pragma once

#include <cstdint>

namespace corvia {

// The first character that is not white space; null when the span is empty or all white.
const char* spanSkipSpace(const char* text, int32_t length);

// The first white-space character; the end of the span when there is none.
const char* spanFindSpace(const char* text, int32_t length);

// The first character that occurs in the NUL-terminated `set`; null when none does.
const char* spanFindAnyOf(const char* text, int32_t length, const char* set);

// Just past the last character that is not white space; `text` when all white or empty.
const char* spanTrimRight(const char* text, int32_t length);

// Counted. True when the span and the whole NUL-terminated `other` are equal ignoring case.
bool spanEqualsNoCase(const char* text, int32_t length, const char* other);

// Counted. The first occurrence of `needle` (exact bytes); null when it does not occur.
const char* spanFind(const char* text, int32_t length, const char* needle);

// Counted. The last occurrence of `needle`, searched from the last place where it fits down
// to the span's second character: an occurrence at the first character is never reported,
// so a span exactly as long as `needle` finds nothing. Callers rely on this.
const char* spanFindLast(const char* text, int32_t length, const char* needle);

// A view of text; it neither owns nor copies what it points at.
struct XTextSpan {
  XTextSpan() = default;

  XTextSpan(const char* t, int32_t len) : text(t), length(len) {}

  bool equalsNoCase(const char* other) const { return spanEqualsNoCase(text, length, other); }

  const char* find(const char* needle) const { return spanFind(text, length, needle); }

  const char* text = nullptr;
  int32_t length = 0;
};

}  // namespace corvia
