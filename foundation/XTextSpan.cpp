/*
 * Searches and compares text given as a pointer and a length, without allocating or changing
 * anything. The white-space and set searches get their length from realLength, which also accepts
 * -1, while the comparison and the needle searches reject negative lengths themselves. Results
 * point into the caller's text and last only as long as it does.
 */
#include "foundation/XTextSpan.h"

#include <cstring>

#include "classlib/RWCString.h"

namespace corvia {
namespace {

// The span's real length: -1 counts up to the NUL; other negative lengths are empty.
size_t realLength(const char* text, int32_t length) {
  if (text == nullptr) {
    return 0;
  }
  if (length == -1) {
    return std::strlen(text);
  }
  return length < 0 ? 0 : static_cast<size_t>(length);
}

bool inSet(char c, const char* set) {
  for (const char* s = set; *s != '\0'; ++s) {
    if (*s == c) {
      return true;
    }
  }
  return false;
}

}  // namespace

const char* spanSkipSpace(const char* text, int32_t length) {
  const size_t n = realLength(text, length);
  for (size_t i = 0; i < n; ++i) {
    if (!asciiIsSpace(text[i])) {
      return text + i;
    }
  }
  return nullptr;
}

const char* spanFindSpace(const char* text, int32_t length) {
  const size_t n = realLength(text, length);
  for (size_t i = 0; i < n; ++i) {
    if (asciiIsSpace(text[i])) {
      return text + i;
    }
  }
  // For a null text n is 0, so the result is null as well.
  return text + n;
}

const char* spanFindAnyOf(const char* text, int32_t length, const char* set) {
  const size_t n = realLength(text, length);
  if (set == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    if (inSet(text[i], set)) {
      return text + i;
    }
  }
  return nullptr;
}

const char* spanTrimRight(const char* text, int32_t length) {
  size_t n = realLength(text, length);
  while (n > 0 && asciiIsSpace(text[n - 1])) {
    --n;
  }
  return text + n;
}

bool spanEqualsNoCase(const char* text, int32_t length, const char* other) {
  if (length < 0 || text == nullptr || other == nullptr) {
    return false;
  }
  const auto n = static_cast<size_t>(length);
  // Comparing the lengths first keeps the loop from reading past the end of `other`.
  if (std::strlen(other) != n) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (asciiToLower(text[i]) != asciiToLower(other[i])) {
      return false;
    }
  }
  return true;
}

const char* spanFind(const char* text, int32_t length, const char* needle) {
  if (length < 0 || text == nullptr || needle == nullptr) {
    return nullptr;
  }
  const auto n = static_cast<size_t>(length);
  const size_t m = std::strlen(needle);
  if (m > n) {
    return nullptr;
  }
  // Adding m to i, with m > n already excluded, keeps the comparison inside the span. An empty
  // needle matches at once and gives `text`.
  for (size_t i = 0; i + m <= n; ++i) {
    if (std::memcmp(text + i, needle, m) == 0) {
      return text + i;
    }
  }
  return nullptr;
}

const char* spanFindLast(const char* text, int32_t length, const char* needle) {
  if (length < 0 || text == nullptr || needle == nullptr) {
    return nullptr;
  }
  const auto n = static_cast<size_t>(length);
  const size_t m = std::strlen(needle);
  if (m >= n) {
    return nullptr;
  }
  // The check above makes n - m at least 1, and stopping at 1 keeps the unsigned index from
  // wrapping. In "abcab" a search for "ab" starts at 3 and matches there; in "abc" only index 1 is
  // tried, so the result is null.
  for (size_t i = n - m; i >= 1; --i) {
    if (std::memcmp(text + i, needle, m) == 0) {
      return text + i;
    }
  }
  return nullptr;
}

}  // namespace corvia
