/*
 * Compiles a pattern into a list of items, each a set of bytes with a least and a greatest count,
 * and searches text with them by backtracking. The constructor also works out shortcuts: which
 * items never need to give bytes back, how to scan each item's run quickly, and which byte a match
 * must start with. search() tries start positions from left to right, and matchFrom() runs the
 * items from each one. A pattern that fails to compile leaves a status other than kOk, and
 * search() then finds nothing. There are no groups or alternatives.
 */
#include "classlib/RWCRegexp.h"

#include <algorithm>
#include <cstring>

namespace corvia {

RWCRegexp::RWCRegexp(const RWCString& pattern) {
  const std::string_view p = pattern.view();
  size_t i = 0;
  if (!p.empty() && p[0] == '^') {
    anchoredStart_ = true;
    i = 1;
  }
  size_t end = p.size();
  // A final "$" anchors unless it is escaped (an odd run of backslashes before it).
  if (end > i && p[end - 1] == '$') {
    size_t slashes = 0;
    while (end - 1 - slashes > i && p[end - 2 - slashes] == '\\') {
      ++slashes;
    }
    // An even run is made of escaped backslashes, so the "$" after it stands by itself.
    if (slashes % 2 == 0) {
      anchoredEnd_ = true;
      --end;
    }
  }
  // A repeat sign with nothing to repeat is an ordinary character: "*a" starts with a literal
  // star, and "a**" is a repeated "a" followed by a literal star.
  bool lastIsRepeatable = false;
  while (i < end) {
    const char c = p[i];
    if ((c == '*' || c == '+' || c == '?') && lastIsRepeatable) {
      Item& last = items_.back();
      last.min = c == '+' ? 1 : 0;
      last.max = c == '?' ? 1 : kUnbounded;
      lastIsRepeatable = false;
      ++i;
      continue;
    }
    Item item;
    if (c == '.') {
      // The dot takes all 256 byte values, line ends and zero bytes included.
      item.bytes.fill(true);
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= end) {
        status_ = Status::kTrailingBackslash;
        items_.clear();
        return;
      }
      item.add(static_cast<unsigned char>(p[i + 1]));
      i += 2;
    } else if (c == '[') {
      ++i;
      bool negate = false;
      if (i < end && p[i] == '^') {
        negate = true;
        ++i;
      }
      // A "]" in first place, also after "^", is a member and does not close the class: "[]a]"
      // holds "]" and "a".
      bool first = true;
      bool closed = false;
      while (i < end) {
        unsigned char lo = static_cast<unsigned char>(p[i]);
        if (lo == ']' && !first) {
          closed = true;
          ++i;
          break;
        }
        first = false;
        if (lo == '\\' && i + 1 < end) {
          lo = static_cast<unsigned char>(p[++i]);
        }
        ++i;
        // A "-" just before the closing bracket is a plain member, so "[a-]" holds "a" and "-".
        if (i + 1 < end && p[i] == '-' && p[i + 1] != ']') {
          unsigned char hi = static_cast<unsigned char>(p[i + 1]);
          i += 2;
          if (hi == '\\' && i < end) {
            hi = static_cast<unsigned char>(p[i++]);
          }
          // The counter is wider than a byte, so a range ending at 255 still terminates. A
          // reversed range such as "z-a" adds nothing.
          for (unsigned v = lo; v <= hi; ++v) {
            item.add(static_cast<unsigned char>(v));
          }
        } else {
          item.add(lo);
        }
      }
      if (!closed) {
        status_ = Status::kUnterminatedClass;
        items_.clear();
        return;
      }
      if (negate) {
        for (bool& b : item.bytes) {
          b = !b;
        }
      }
    } else {
      item.add(static_cast<unsigned char>(c));
      ++i;
    }
    items_.push_back(item);
    lastIsRepeatable = true;
  }
  // An item is possessive when giving bytes back can never help. That holds when the next item
  // must take a byte and shares none with this one: in "a*b" a shorter run would only put "b" on
  // an "a". It also holds for the last item, since a shorter run ends even farther from the end
  // that "$" asks for.
  for (size_t k = 0; k < items_.size(); ++k) {
    bool disjoint = true;
    if (k + 1 < items_.size()) {
      const Item& next = items_[k + 1];
      disjoint = next.min >= 1;
      for (size_t v = 0; v < 256 && disjoint; ++v) {
        disjoint = !(next.bytes[v] && items_[k].bytes[v]);
      }
    }
    items_[k].possessive = disjoint;
  }
  // With two or more items that may give bytes back, the same item can reach the same position by
  // many routes, so matchFrom() then records failures to avoid exponential repeats.
  size_t retrying = 0;
  for (Item& item : items_) {
    if (!item.possessive && !(item.min == 1 && item.max == 1)) {
      ++retrying;
    }
    classify(item);
  }
  nestedRetries_ = retrying >= 2;
  // The first byte is known only when the first item must take one and its set has a single
  // member.
  if (!items_.empty() && items_[0].min >= 1) {
    firstByte_ = items_[0].single;
  }
}

// Counts the bytes inside and outside the set to choose the fastest scan. For example, "[^,]"
// leaves out one byte, so its run ends where memchr finds a comma. An empty set, as from "[z-a]",
// falls to the table.
void RWCRegexp::classify(Item& item) {
  char first = 0;
  std::array<char, 2> out{};
  size_t taken = 0;
  size_t left = 0;
  for (unsigned v = 0; v < 256; ++v) {
    const char c = static_cast<char>(v);
    if (item.has(static_cast<unsigned char>(v))) {
      first = taken == 0 ? c : first;
      ++taken;
    } else {
      if (left < out.size()) {
        out[left] = c;
      }
      ++left;
    }
  }
  if (taken == 1) {
    item.single = first;
    item.run = Run::kOne;
    item.stops[0] = first;
  } else if (left == 0) {
    item.run = Run::kAny;
  } else if (left == 1) {
    item.run = Run::kAllButOne;
    item.stops[0] = out[0];
  } else if (left == 2) {
    item.run = Run::kAllButTwo;
    item.stops = out;
  } else {
    item.run = Run::kTable;
  }
}

bool RWCRegexp::Failures::has(size_t item, size_t pos) const {
  // One bit for each pair of position and item: with 3 items and start 10, item 1 at position 12
  // has bit 2 * 3 + 1 = 7. A bit beyond the vector means no failure is recorded.
  const size_t bit = (pos - start_) * items_ + item;
  return bit / 64 < bits_.size() && (bits_[bit / 64] >> (bit % 64) & 1) != 0;
}

void RWCRegexp::Failures::add(size_t item, size_t pos) {
  const size_t bit = (pos - start_) * items_ + item;
  if (bit / 64 >= bits_.size()) {
    // At least doubling keeps the total cost of growth linear; the new words are zero.
    bits_.resize(std::max(bit / 64 + 1, bits_.size() * 2));
  }
  bits_[bit / 64] |= uint64_t{1} << (bit % 64);
}

namespace {

// The first place in p[0..n) that holds a or b, or n: eight bytes at a time, each word
// checked for a byte equal to either (a zero byte in its exclusive or).
inline size_t findEither(const char* p, size_t n, char a, char b) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  const uint64_t wordA = kOnes * static_cast<unsigned char>(a);
  const uint64_t wordB = kOnes * static_cast<unsigned char>(b);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word = 0;
    // memcpy because p + i need not be aligned for a 64-bit read.
    std::memcpy(&word, p + i, sizeof word);
    const uint64_t xa = word ^ wordA;
    const uint64_t xb = word ^ wordB;
    if ((((xa - kOnes) & ~xa) | ((xb - kOnes) & ~xb)) & kHighs) {
      break;
    }
  }
  // Finds the exact place inside the word that stopped the loop above, or checks the last bytes
  // that do not fill a word.
  for (; i < n; ++i) {
    if (p[i] == a || p[i] == b) {
      return i;
    }
  }
  return n;
}

}  // namespace

inline size_t RWCRegexp::runLength(const Item& item, const char* p, size_t limit) {
  switch (item.run) {
    case Run::kAny:
      return limit;
    case Run::kAllButOne: {
      const void* hit = std::memchr(p, item.stops[0], limit);
      return hit == nullptr ? limit : static_cast<size_t>(static_cast<const char*>(hit) - p);
    }
    case Run::kAllButTwo:
      return findEither(p, limit, item.stops[0], item.stops[1]);
    case Run::kOne: {
      size_t n = 0;
      while (n < limit && p[n] == item.stops[0]) {
        ++n;
      }
      return n;
    }
    case Run::kTable:
      break;
  }
  size_t n = 0;
  while (n < limit && item.has(static_cast<unsigned char>(p[n]))) {
    ++n;
  }
  return n;
}

// Matches the items from `i` on at `pos` and returns the end of the match. It calls itself only
// for items that may give bytes back, so the depth is bounded by the number of items.
template <bool kRemember>
std::optional<size_t> RWCRegexp::matchFrom(std::string_view text,
                                           size_t i,
                                           size_t pos,
                                           Failures* failed) const {
  for (; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (item.min == 1 && item.max == 1) {
      if (pos >= text.size() || !item.has(static_cast<unsigned char>(text[pos]))) {
        return std::nullopt;
      }
      ++pos;
      continue;
    }
    if constexpr (kRemember) {
      if (failed->has(i, pos)) {
        return std::nullopt;
      }
    }
    const size_t room = text.size() - pos;
    const size_t limit = item.max == kUnbounded ? room : std::min<size_t>(item.max, room);
    const size_t n = runLength(item, text.data() + pos, limit);
    if (n < item.min) {
      return std::nullopt;
    }
    if (item.possessive) {
      pos += n;
      continue;
    }
    // Longest repetition first, giving back one byte at a time while the rest fails. When the
    // next item must take a byte, only the places holding one of its bytes are tried; when
    // that is a single byte, memrchr finds them.
    const Item* next = i + 1 < items_.size() && items_[i + 1].min >= 1 ? &items_[i + 1] : nullptr;
    // k runs from n down to item.min. For ".*b" on "abcb!" the run takes all 5 bytes; k = 5 leaves
    // no byte for "b", then from k = 4 memrchr jumps to k = 3, and the match ends at 4.
    for (size_t k = n + 1; k-- > item.min;) {
      if (next != nullptr) {
        if (pos + k >= text.size()) {
          continue;
        }
        if (next->single) {
          const void* hit = memrchr(text.data() + pos + item.min, *next->single, k + 1 - item.min);
          if (hit == nullptr) {
            // No shorter run can be followed by the byte either.
            break;
          }
          k = static_cast<size_t>(static_cast<const char*>(hit) - text.data()) - pos;
        } else if (!next->has(static_cast<unsigned char>(text[pos + k]))) {
          continue;
        }
      }
      if (std::optional<size_t> e = matchFrom<kRemember>(text, i + 1, pos + k, failed)) {
        return e;
      }
    }
    if constexpr (kRemember) {
      // Recorded only after all lengths have failed. The result depends on item and position
      // alone, so it also holds for later start positions of the same search.
      failed->add(i, pos);
    }
    return std::nullopt;
  }
  // Failing here sends control back to the nearest item that can still try a shorter run.
  if (anchoredEnd_ && pos != text.size()) {
    return std::nullopt;
  }
  return pos;
}

// `found` is the number of items, one byte each, that the caller has already matched at `pos`;
// they are skipped.
std::optional<size_t> RWCRegexp::matchAt(std::string_view text,
                                         size_t pos,
                                         size_t found,
                                         Failures& failed) const {
  return nestedRetries_ ? matchFrom<true>(text, found, pos + found, &failed)
                        : matchFrom<false>(text, found, pos + found, nullptr);
}

std::optional<RWCRegexp::Match> RWCRegexp::search(std::string_view text, size_t start) const {
  if (status_ != Status::kOk || start > text.size()) {
    return std::nullopt;
  }
  Failures failed(items_.size(), start);
  // "^" means the beginning of the text, not `start`, so a later start finds nothing.
  if (anchoredStart_) {
    if (start != 0) {
      return std::nullopt;
    }
    if (std::optional<size_t> e = matchAt(text, 0, 0, failed)) {
      return Match{0, *e};
    }
    return std::nullopt;
  }
  // The first item is the byte memchr found, unless it repeats.
  const size_t found = firstByte_ && items_[0].max == 1 ? 1 : 0;
  // The end of the text is a start position too, because a pattern such as "a*" can match nothing
  // there.
  for (size_t s = start; s <= text.size(); ++s) {
    if (firstByte_) {
      if (s == text.size()) {
        return std::nullopt;
      }
      const void* hit = std::memchr(text.data() + s, *firstByte_, text.size() - s);
      if (hit == nullptr) {
        return std::nullopt;
      }
      s = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    }
    if (std::optional<size_t> e = matchAt(text, s, found, failed)) {
      return Match{s, *e - s};
    }
  }
  return std::nullopt;
}

size_t RWCRegexp::index(const RWCString& text, size_t* length, size_t start) const {
  const std::optional<Match> m = search(text.view(), start);
  if (!m) {
    // `*length` is left untouched when there is no match.
    return RWCString::kNpos;
  }
  if (length != nullptr) {
    *length = m->length;
  }
  return m->position;
}

}  // namespace corvia
