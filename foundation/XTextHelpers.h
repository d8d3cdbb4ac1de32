// Position, word and path helpers on RWCString, the wildcard matcher, and the two hash
// functions every hash container is given (re-exported from the class library). Positions are
// byte indexes; "not found" is -1. A start or position outside the string never reads past it:
// the functions give their not-found result instead. White space and case folding are ASCII
// only, whatever the process locale.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "classlib/RWHash.h"

namespace corvia {

// True when `a` and `b` are equal ignoring ASCII case.
bool equalsNoCase(const RWCString& a, const RWCString& b);

// The first index at or after `start` whose byte occurs in the NUL-terminated `set`; -1 when
// none does or `start` is outside the string.
int32_t findCharFrom(const RWCString& s, const char* set, int32_t start);

// The index just past the run of `set` bytes that begins at `start`; `start` itself when the
// byte there is not in the set or `start` is outside the string.
int32_t skipChars(const RWCString& s, const char* set, int32_t start);

// The first non-white byte at or after `pos`; -1 when only white space follows or `pos` is
// outside the string.
int32_t nextWordStart(const RWCString& s, int32_t pos);

// The first white byte at or after `pos`; the length when there is none or `pos` is past the
// end.
int32_t wordEnd(const RWCString& s, int32_t pos);

// The number of maximal runs of non-white bytes.
int32_t wordCount(const RWCString& s);

// Word `n` (from 0): true with its position and length; false (outputs untouched) when there
// are fewer than n + 1 words or n is negative.
bool nthWordRange(const RWCString& s, int32_t n, int32_t& pos, int32_t& length);

// Word `n` (from 0) as a string; empty when there is no such word.
RWCString nthWord(const RWCString& s, int32_t n);

// Without `wildcard` in `pattern`, equalsNoCase. Otherwise, ignoring case: the string starts
// with the text before the first wildcard, holds the pieces between wildcards left to right
// after it, and the rest ends with the text after the last wildcard ("a" against "a*a" fails).
bool wildcardMatch(const RWCString& s, const RWCString& pattern, char wildcard = '*');

// The text after the last path separator ('/' or '\\'); the whole text when there is none.
RWCString fileNamePart(const RWCString& path);

// The decimal number at the start of `text` in the manner of atoi: leading blanks and tabs,
// an optional sign, then digits; 0 when no digit follows. Saturates at the int32 limits.
int32_t decimalValue(const RWCString& text);

// The text before the last path separator ('/' or '\\'); the whole text when there is none.
RWCString directoryPart(const RWCString& path);

}  // namespace corvia
