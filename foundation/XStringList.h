// XStringList: an ordered list of strings. Its five virtual operations (index, insert,
// occurrencesOf, remove, removeAll) can be replaced by a derived list; split and addLines add
// through insert, so a list that filters in insert (UMimeList) filters them too.
// Text form: entries joined with "," and no blanks.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/RWCString.h"

namespace corvia {

class XStringList {
 public:
  XStringList() = default;
  XStringList(const XStringList&) = default;
  XStringList& operator=(const XStringList&) = default;
  XStringList(XStringList&&) noexcept = default;
  XStringList& operator=(XStringList&&) noexcept = default;
  virtual ~XStringList() = default;

  // The position of the first entry exactly equal to `s`, or -1.
  virtual int32_t index(const RWCString& s) const;

  // Appends `s` at the end.
  virtual void insert(const RWCString& s);

  // The number of entries exactly equal to `s`.
  virtual int32_t occurrencesOf(const RWCString& s) const;

  // Removes the first entry exactly equal to `s`; false when there is none.
  virtual bool remove(const RWCString& s);

  // Removes every entry exactly equal to `s`; the number removed.
  virtual int32_t removeAll(const RWCString& s);

  // Removes every entry.
  void clear() { items_.clear(); }

  // Clears, then adds the pieces of `text` between commas through insert. Blanks (" " only)
  // leading a piece before a comma are skipped (trailing ones kept) and empty pieces before a
  // comma are dropped; the piece after the last comma is added as it is, even when empty, so
  // "" gives [""], "a," gives ["a", ""] and "a, b" gives ["a", " b"].
  void split(const RWCString& text);

  // The entries joined with ","; "" for an empty list.
  RWCString join() const;

  // The position of the first entry equal to `s` ignoring ASCII case, or -1.
  int32_t find(const RWCString& s) const;

  // Appends the lines of `text` (ended by runs of CR and LF, so empty lines vanish). When the
  // list already held entries, the first line is glued onto the last entry; the others go
  // through insert. A text ending in a line end adds an empty last entry.
  void addLines(const RWCString& text);

  int32_t entries() const { return static_cast<int32_t>(items_.size()); }

  bool isEmpty() const { return items_.empty(); }

  // Entry `i`. Throws RWBoundsErr "[INDEX] Index (i) out of range [0->count-1]" (both numbers
  // unsigned 32-bit, so an empty list shows 4294967295) when i is not below entries().
  const RWCString& at(int32_t i) const;

  RWCString& at(int32_t i);

  const RWCString& operator[](int32_t i) const { return at(i); }

  RWCString& operator[](int32_t i) { return at(i); }

  std::vector<RWCString>::const_iterator begin() const { return items_.begin(); }

  std::vector<RWCString>::const_iterator end() const { return items_.end(); }

 protected:
  std::vector<RWCString> items_;
};

}  // namespace corvia
