// RWCRegexp: the small regular-expression dialect the program's patterns use ("{\?[^{}]*}",
// "<[^>]*>", "&[^&]*;", "#+"):
//   c      a literal byte           .      any byte
//   [abc]  a class; ranges a-z, a leading ^ negates, a leading ] or a leading/trailing - is
//          literal, \ escapes the next byte
//   x* x+ x?  zero or more / one or more / zero or one of the preceding item
//   \c     the byte c itself (so "\?" is a question mark)
//   ^      at the start of the pattern: the match must begin at the start of the text
//   $      at the end of the pattern: the match must end at the end of the text
// Elsewhere ^ and $ are literals, and so is a quantifier with nothing to repeat. A search takes
// the leftmost match, and each repetition runs as far as it can while the rest still matches
// (so "&[^&]*;" runs to the last ";" before the next "&"). Bytes are compared exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "classlib/RWCString.h"

namespace corvia {

class RWCRegexp {
 public:
  enum class Status { kOk, kUnterminatedClass, kTrailingBackslash };

  struct Match {
    size_t position;
    size_t length;
  };

  // Compiles `pattern`. A malformed pattern gives a status other than kOk and never matches.
  explicit RWCRegexp(const RWCString& pattern);

  Status status() const { return status_; }

  // The leftmost match that begins at or after `start`; nullopt when there is none (or
  // `start` is past the end of the text).
  std::optional<Match> search(std::string_view text, size_t start = 0) const;

  std::optional<Match> search(const RWCString& text, size_t start = 0) const {
    return search(text.view(), start);
  }

  // The same search in the class library's form: the position, or RWCString::kNpos, with the
  // match's length in *length when `length` is not null.
  size_t index(const RWCString& text, size_t* length = nullptr, size_t start = 0) const;

 private:
  // How a repetition finds the end of its run: it takes every byte, one byte only, every byte
  // but one (memchr) or but two (a word at a time), or looks each byte up.
  enum class Run : uint8_t { kAny, kOne, kAllButOne, kAllButTwo, kTable };

  // One item of the pattern: a set of bytes repeated min..max times.
  struct Item {
    std::array<bool, 256> bytes{};
    uint32_t min = 1;
    uint32_t max = 1;  // kUnbounded for * and +
    // Giving back bytes can never help: the next item needs a byte this one does not take
    // (as in "[^>]*>"), or nothing follows. The longest repetition is the only one tried.
    bool possessive = false;
    Run run = Run::kTable;
    // kOne: the byte taken; kAllButOne, kAllButTwo: the bytes left out.
    std::array<char, 2> stops{};
    // The one byte of the set, when it holds exactly one.
    std::optional<char> single;

    bool has(unsigned char c) const { return bytes[c]; }

    void add(unsigned char c) { bytes[c] = true; }
  };

  static constexpr uint32_t kUnbounded = UINT32_MAX;

  // Where a repetition that gives back bytes was already tried and failed: a bit per (item,
  // text position) from the search's start on. What follows an item at a position does not
  // depend on how the search got there, so each pair is tried once and a search stays
  // polynomial. The bits grow only as far as failures reach, so a search that needs none
  // allocates nothing.
  class Failures {
   public:
    Failures(size_t items, size_t start) : items_(items), start_(start) {}

    bool has(size_t item, size_t pos) const;
    void add(size_t item, size_t pos);

   private:
    size_t items_;
    size_t start_;
    std::vector<uint64_t> bits_;
  };

  // Picks the item's Run and notes its single byte.
  static void classify(Item& item);

  // The length of the run of `item`'s bytes that starts at `p`, at most `limit`.
  static size_t runLength(const Item& item, const char* p, size_t limit);

  // The end of a match of items [i..] that begins at `pos`, or nullopt. `failed` is used only
  // with kRemember, which searches need when two or more items give back bytes (retries then
  // nest).
  template <bool kRemember>
  std::optional<size_t> matchFrom(std::string_view text,
                                  size_t i,
                                  size_t pos,
                                  Failures* failed) const;

  // matchFrom for the whole pattern at `pos`, whose first `found` items (0 or 1, each one
  // byte) are known to match there.
  std::optional<size_t> matchAt(std::string_view text,
                                size_t pos,
                                size_t found,
                                Failures& failed) const;

  std::vector<Item> items_;
  bool anchoredStart_ = false;
  bool anchoredEnd_ = false;
  // The first byte every match begins with, when the first item is one byte that must occur.
  std::optional<char> firstByte_;
  // Two or more items give back bytes, so retries nest and a search keeps its Failures.
  bool nestedRetries_ = false;
  Status status_ = Status::kOk;
};

}  // namespace corvia
