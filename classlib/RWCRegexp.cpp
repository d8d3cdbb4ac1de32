#include "classlib/RWCRegexp.h"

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
    if (slashes % 2 == 0) {
      anchoredEnd_ = true;
      --end;
    }
  }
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
        if (i + 1 < end && p[i] == '-' && p[i + 1] != ']') {
          unsigned char hi = static_cast<unsigned char>(p[i + 1]);
          i += 2;
          if (hi == '\\' && i < end) {
            hi = static_cast<unsigned char>(p[i++]);
          }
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
  size_t retrying = 0;
  for (const Item& item : items_) {
    if (!item.possessive && !(item.min == 1 && item.max == 1)) {
      ++retrying;
    }
  }
  nestedRetries_ = retrying >= 2;
  if (!items_.empty() && items_[0].min >= 1) {
    int count = 0;
    char only = 0;
    for (unsigned v = 0; v < 256 && count < 2; ++v) {
      if (items_[0].has(static_cast<unsigned char>(v))) {
        only = static_cast<char>(v);
        ++count;
      }
    }
    if (count == 1) {
      firstByte_ = only;
    }
  }
}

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
      if ((*failed)[i * (text.size() + 1) + pos]) {
        return std::nullopt;
      }
    }
    size_t n = 0;
    const size_t room = text.size() - pos;
    const size_t limit = item.max == kUnbounded ? room : std::min<size_t>(item.max, room);
    while (n < limit && item.has(static_cast<unsigned char>(text[pos + n]))) {
      ++n;
    }
    if (n < item.min) {
      return std::nullopt;
    }
    if (item.possessive) {
      pos += n;
      continue;
    }
    // Longest repetition first, giving back one byte at a time while the rest fails.
    for (size_t k = n + 1; k-- > item.min;) {
      if (std::optional<size_t> e = matchFrom<kRemember>(text, i + 1, pos + k, failed)) {
        return e;
      }
    }
    if constexpr (kRemember) {
      (*failed)[i * (text.size() + 1) + pos] = true;
    }
    return std::nullopt;
  }
  if (anchoredEnd_ && pos != text.size()) {
    return std::nullopt;
  }
  return pos;
}

std::optional<size_t> RWCRegexp::matchAt(std::string_view text,
                                         size_t pos,
                                         Failures& failed) const {
  return nestedRetries_ ? matchFrom<true>(text, 0, pos, &failed)
                        : matchFrom<false>(text, 0, pos, nullptr);
}

std::optional<RWCRegexp::Match> RWCRegexp::search(std::string_view text, size_t start) const {
  if (status_ != Status::kOk || start > text.size()) {
    return std::nullopt;
  }
  Failures failed;
  if (nestedRetries_) {
    failed.resize(items_.size() * (text.size() + 1));
  }
  if (anchoredStart_) {
    if (start != 0) {
      return std::nullopt;
    }
    if (std::optional<size_t> e = matchAt(text, 0, failed)) {
      return Match{0, *e};
    }
    return std::nullopt;
  }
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
    if (std::optional<size_t> e = matchAt(text, s, failed)) {
      return Match{s, *e - s};
    }
  }
  return std::nullopt;
}

size_t RWCRegexp::index(const RWCString& text, size_t* length, size_t start) const {
  const std::optional<Match> m = search(text.view(), start);
  if (!m) {
    return RWCString::kNpos;
  }
  if (length != nullptr) {
    *length = m->length;
  }
  return m->position;
}

}  // namespace corvia
