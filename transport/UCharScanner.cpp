/*
 * Recognises tokens one character at a time: white space, quoted text or a run of non-delimiters.
 * scanStream drives any of these scanners and compares count() around each feed to learn whether
 * the byte was taken. A finished scanner refuses every further character, so it needs a reset
 * before its next token.
 */
#include "transport/UCharScanner.h"

#include "foundation/XInStream.h"

namespace corvia {

int UCharScanner::finish() {
  // An unclosed quote also ends as kScanDone here, so that state alone does not prove a closing
  // quote was seen.
  if (state_ == kScanInside) {
    state_ = kScanDone;
  }
  return state_;
}

void UCharScanner::reset() {
  state_ = kScanBefore;
  count_ = 0;
}

int UCharScanner::scanStream(
    UCharScanner& scanner, XInStream& in, char* buffer, int32_t& fill, int32_t capacity) {
  fill = 0;
  char block[512];
  for (;;) {
    int32_t n = in.read(block, static_cast<int32_t>(sizeof block));
    if (n <= 0) {
      return scanner.finish();
    }
    for (int32_t i = 0; i < n; ++i) {
      int32_t before = scanner.count();
      int state = scanner.feed(block[i]);
      bool taken = scanner.count() > before;
      if (taken && fill < capacity) {
        buffer[fill++] = block[i];
      }
      if (!taken || state == kScanDone) {
        // A refused byte goes back too: with n = 10, stopping at i = 4 returns 6 bytes after a
        // refusal, 5 after a taken closing quote.
        int32_t back = n - i - (taken ? 1 : 0);
        if (back > 0) {
          in.skip(-back);
        }
        return state;
      }
    }
  }
}

int USpaceScanner::feed(char c) {
  if (state_ == kScanDone) {
    return state_;
  }
  if (asciiIsSpace(c)) {
    state_ = kScanInside;
    ++count_;
  } else if (state_ == kScanInside) {
    state_ = kScanDone;
  }
  return state_;
}

int UQuoteScanner::feed(char c) {
  if (state_ == kScanDone) {
    return state_;
  }
  if (state_ == kScanBefore) {
    if (c == quote_) {
      state_ = kScanInside;
      ++count_;
    }
    return state_;
  }
  ++count_;
  if (c == quote_) {
    state_ = kScanDone;
  }
  return state_;
}

bool UDelimiterScanner::isDelimiter(char c) const {
  return delimiters_.first(c) != RWCString::kNpos;
}

int UDelimiterScanner::feed(char c) {
  if (state_ == kScanDone) {
    return state_;
  }
  if (!isDelimiter(c)) {
    state_ = kScanInside;
    ++count_;
  } else if (state_ == kScanInside) {
    state_ = kScanDone;
  }
  return state_;
}

}  // namespace corvia
