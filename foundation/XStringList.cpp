/*
 * Keeps strings in order of insertion in one vector, with exact and case-blind searches, and
 * converts between the list and comma-separated or line-separated text. The parsers cut the text
 * into pieces and hand them to the virtual insert, so a derived class decides what is stored.
 * Commas inside entries are not escaped by join, so such an entry comes back from split as
 * several.
 */
#include "foundation/XStringList.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "classlib/RWExceptions.h"
#include "foundation/XTextHelpers.h"

namespace corvia {

int32_t XStringList::index(const RWCString& s) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i] == s) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void XStringList::insert(const RWCString& s) {
  items_.push_back(s);
}

int32_t XStringList::occurrencesOf(const RWCString& s) const {
  return static_cast<int32_t>(std::count(items_.begin(), items_.end(), s));
}

bool XStringList::remove(const RWCString& s) {
  auto it = std::find(items_.begin(), items_.end(), s);
  if (it == items_.end()) {
    return false;
  }
  items_.erase(it);
  return true;
}

int32_t XStringList::removeAll(const RWCString& s) {
  const size_t before = items_.size();
  std::erase(items_, s);
  return static_cast<int32_t>(before - items_.size());
}

// `text` must not be an entry of this list, because clear() would destroy it before it is read.
void XStringList::split(const RWCString& text) {
  clear();
  size_t pos = 0;
  for (size_t comma = text.index(',', 0); comma != RWCString::kNpos; comma = text.index(',', pos)) {
    size_t start = pos;
    // The scan stops at the comma, so a piece of blanks alone counts as empty. For "  a ,b" the
    // comma is at 4 and start moves to 2, giving "a " and then "b".
    while (start < comma && text[start] == ' ') {
      ++start;
    }
    if (start < comma) {
      insert(text(start, comma - start));
    }
    pos = comma + 1;
  }
  insert(text(pos, RWCString::kNpos));
}

RWCString XStringList::join() const {
  RWCString out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += items_[i];
  }
  return out;
}

int32_t XStringList::find(const RWCString& s) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (equalsNoCase(items_[i], s)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void XStringList::addLines(const RWCString& text) {
  const bool glueFirst = !items_.empty();
  bool first = true;
  auto add = [&](const RWCString& piece) {
    if (first && glueFirst) {
      // Glued text bypasses insert, so a derived filter does not see it. With ["ab"] in the list,
      // "cd\r\n\r\nef" gives ["abcd", "ef"].
      items_.back() += piece;
    } else {
      insert(piece);
    }
    first = false;
  };
  const std::string_view t = text.view();
  size_t pos = 0;
  for (size_t end = t.find_first_of("\r\n"); end != std::string_view::npos;
       end = t.find_first_of("\r\n", pos)) {
    add(RWCString(t.substr(pos, end - pos)));
    pos = t.find_first_not_of("\r\n", end);
    // After a final line end the rest is empty, and the closing add() passes on "". Once stored,
    // that entry takes the first line of the next call, which keeps it apart from the finished
    // line before it.
    if (pos == std::string_view::npos) {
      pos = t.size();
    }
  }
  add(RWCString(t.substr(pos)));
}

const RWCString& XStringList::at(int32_t i) const {
  if (i < 0 || static_cast<size_t>(i) >= items_.size()) {
    throw RWBoundsErr("[INDEX] Index (" + std::to_string(static_cast<uint32_t>(i)) +
                      ") out of range [0->" +
                      std::to_string(static_cast<uint32_t>(items_.size()) - 1u) + "]");
  }
  return items_[static_cast<size_t>(i)];
}

RWCString& XStringList::at(int32_t i) {
  // The cast is valid because this object is not const here; both overloads share one bounds
  // check.
  return const_cast<RWCString&>(std::as_const(*this).at(i));
}

}  // namespace corvia
