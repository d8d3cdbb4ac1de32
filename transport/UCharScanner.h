// Character scanners: small machines that are fed one character at a time and say whether
// they took it and whether their token is complete. Every HTML reader of the program is
// built from them. A scanner's state is kScanBefore (no character of its token yet),
// kScanInside or kScanDone; count() is the number of characters it took. Whether a fed
// character was taken shows in count(): a scanner may end its token by taking the closing
// character (a quote) or by refusing the first character behind it (white space, words).
#pragma once

#include <cstdint>
#include <utility>

#include "classlib/RWCString.h"

namespace corvia {

class XInStream;

constexpr int kScanInside = 0;
constexpr int kScanBefore = 1;
constexpr int kScanDone = 2;

class UCharScanner {
 public:
  UCharScanner() = default;
  UCharScanner(const UCharScanner&) = default;
  UCharScanner& operator=(const UCharScanner&) = default;
  UCharScanner(UCharScanner&&) = default;
  UCharScanner& operator=(UCharScanner&&) = default;
  virtual ~UCharScanner() = default;

  // Offers one character; returns the state after it (anything but kScanInside means the
  // character was refused or the token ended).
  virtual int feed(char c) = 0;

  // End of input: a scanner inside its token becomes done. Returns the state.
  virtual int finish();

  // Back to kScanBefore with count 0.
  virtual void reset();

  int state() const { return state_; }

  int32_t count() const { return count_; }

  // Empties the buffer (`fill` = 0), then reads `in` in blocks of 512 bytes and feeds each
  // byte to `scanner` until it refuses one or is done; bytes read and not taken are pushed
  // back into the stream (its position moves back). Taken bytes are appended to `buffer` as
  // far as `capacity` allows; the rest are dropped. At the end of the stream the scanner is
  // finished. Returns the scanner's state.
  static int scanStream(
      UCharScanner& scanner, XInStream& in, char* buffer, int32_t& fill, int32_t capacity);

 protected:
  int state_ = kScanBefore;
  int32_t count_ = 0;
};

// A run of white space (C locale).
class USpaceScanner : public UCharScanner {
 public:
  int feed(char c) override;
};

// A quoted text, both quotes included.
class UQuoteScanner : public UCharScanner {
 public:
  explicit UQuoteScanner(char quote = '"') : quote_(quote) {}

  int feed(char c) override;

  char quote() const { return quote_; }

 private:
  char quote_;
};

// A run of characters outside a set of delimiters; a delimiter ends it (not taken).
class UDelimiterScanner : public UCharScanner {
 public:
  explicit UDelimiterScanner(RWCString delimiters) : delimiters_(std::move(delimiters)) {}

  int feed(char c) override;

 private:
  bool isDelimiter(char c) const;

  RWCString delimiters_;
};

}  // namespace corvia
