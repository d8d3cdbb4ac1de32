/*
 * Scans strings by byte index to find characters, words and path parts, to match wildcards and to
 * read decimal numbers. The word functions are built on nextWordStart and wordEnd, which are
 * called in turn: each one's result is the other's starting point, and -1 from nextWordStart ends
 * the walk. Nothing is kept between calls.
 */
#include "foundation/XTextHelpers.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace corvia {
namespace {

bool inSet(char c, const char* set) {
  if (set == nullptr) {
    return false;
  }
  // The terminator ends the set, so a NUL byte in the string never counts as a member.
  for (const char* p = set; *p != '\0'; ++p) {
    if (*p == c) {
      return true;
    }
  }
  return false;
}

int32_t lengthOf(const RWCString& s) {
  return static_cast<int32_t>(s.length());
}

size_t lastSeparator(const RWCString& path) {
  const size_t slash = path.last('/');
  const size_t backslash = path.last('\\');
  // The not-found cases are settled first, so the final comparison sees two real positions. In
  // "a\b/c" the slash at 3 wins over the backslash at 1.
  if (slash == RWCString::kNpos) {
    return backslash;
  }
  if (backslash == RWCString::kNpos) {
    return slash;
  }
  return slash > backslash ? slash : backslash;
}

}  // namespace

bool equalsNoCase(const RWCString& a, const RWCString& b) {
  return a.isEqualNoCase(b);
}

int32_t findCharFrom(const RWCString& s, const char* set, int32_t start) {
  if (start < 0) {
    return -1;
  }
  for (int32_t i = start; i < lengthOf(s); ++i) {
    if (inSet(s[static_cast<size_t>(i)], set)) {
      return i;
    }
  }
  return -1;
}

int32_t skipChars(const RWCString& s, const char* set, int32_t start) {
  if (start < 0) {
    // A negative start comes back unchanged, so a -1 from findCharFrom passes through and can
    // still be tested afterwards.
    return start;
  }
  int32_t i = start;
  while (i < lengthOf(s) && inSet(s[static_cast<size_t>(i)], set)) {
    ++i;
  }
  return i;
}

int32_t nextWordStart(const RWCString& s, int32_t pos) {
  if (pos < 0) {
    return -1;
  }
  for (int32_t i = pos; i < lengthOf(s); ++i) {
    if (!asciiIsSpace(s[static_cast<size_t>(i)])) {
      return i;
    }
  }
  return -1;
}

int32_t wordEnd(const RWCString& s, int32_t pos) {
  if (pos < 0) {
    return lengthOf(s);
  }
  for (int32_t i = pos; i < lengthOf(s); ++i) {
    if (asciiIsSpace(s[static_cast<size_t>(i)])) {
      return i;
    }
  }
  return lengthOf(s);
}

int32_t wordCount(const RWCString& s) {
  int32_t count = 0;
  int32_t pos = nextWordStart(s, 0);
  // The loop advances because wordEnd, called on a non-white byte, returns a later index. For "ab
  // c" the starts are 0 and 4; the word end at 5 is the length, so the next start is -1 and the
  // count is 2.
  while (pos >= 0) {
    ++count;
    pos = nextWordStart(s, wordEnd(s, pos));
  }
  return count;
}

bool nthWordRange(const RWCString& s, int32_t n, int32_t& pos, int32_t& length) {
  if (n < 0) {
    return false;
  }
  int32_t start = nextWordStart(s, 0);
  for (int32_t k = 0; start >= 0; ++k) {
    const int32_t end = wordEnd(s, start);
    if (k == n) {
      pos = start;
      length = end - start;
      return true;
    }
    start = nextWordStart(s, end);
  }
  return false;
}

RWCString nthWord(const RWCString& s, int32_t n) {
  int32_t pos = 0;
  int32_t length = 0;
  if (!nthWordRange(s, n, pos, length)) {
    return RWCString();
  }
  return s(static_cast<size_t>(pos), static_cast<size_t>(length));
}

bool wildcardMatch(const RWCString& s, const RWCString& pattern, char wildcard) {
  if (pattern.index(wildcard) == RWCString::kNpos) {
    return equalsNoCase(s, pattern);
  }
  const RWCString text = toLower(s);
  const RWCString pat = toLower(pattern);
  // The pieces are views into `pat`, which must stay alive and unchanged while they are used.
  // "a*b*c" gives "a", "b" and "c"; two adjacent wildcards give an empty piece, which matches at
  // the cursor without moving it.
  std::vector<std::string_view> pieces;  // prefix, middle pieces, suffix
  const std::string_view p = pat.view();
  size_t from = 0;
  for (size_t at = p.find(wildcard); at != std::string_view::npos; at = p.find(wildcard, from)) {
    pieces.push_back(p.substr(from, at - from));
    from = at + 1;
  }
  pieces.push_back(p.substr(from));

  const std::string_view t = text.view();
  const std::string_view prefix = pieces.front();
  if (!t.starts_with(prefix)) {
    return false;
  }
  size_t cursor = prefix.size();
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    // Taking the leftmost match leaves the most text for the pieces that follow, so no
    // backtracking is needed.
    const size_t at = t.find(pieces[i], cursor);
    if (at == std::string_view::npos) {
      return false;
    }
    cursor = at + pieces[i].size();
  }
  const std::string_view suffix = pieces.back();
  if (suffix.empty()) {
    return true;
  }
  // The suffix must fit in what the earlier pieces left over. "aba" against "ab*ba" fails: the
  // cursor is at 2, one byte remains and two are needed, although the text does end with "ba".
  return t.size() - cursor >= suffix.size() && t.ends_with(suffix);
}

RWCString fileNamePart(const RWCString& path) {
  const size_t at = lastSeparator(path);
  // A path that ends in a separator has an empty file name.
  return at == RWCString::kNpos ? path : path(at + 1, RWCString::kNpos);
}

RWCString directoryPart(const RWCString& path) {
  const size_t at = lastSeparator(path);
  // The separator itself is dropped, so "/a" gives an empty directory.
  return at == RWCString::kNpos ? path : path(0, at);
}

int32_t decimalValue(const RWCString& text) {
  size_t i = 0;
  while (i < text.length() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  bool negative = false;
  if (i < text.length() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Capping after every digit keeps the 64-bit product from overflowing however many digits
    // follow; "99999999999" stays at 2147483647.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), std::numeric_limits<int32_t>::max());
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace corvia
