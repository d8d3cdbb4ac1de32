// XAttrList: a list of name=value pairs kept both as text and as parsed pairs. The text is
// parsed only when the pairs are first needed; after a pair changes, the text is rebuilt from
// the pairs on request. Used for product configuration, subscription records, dig and site
// specifications (separators " \r\n\t"), command queries ("&"), browser settings
// ("; \t\n\r") and cookies (" \t\r\n;").
//
// Text form: tokens are separator runs, single assignment characters ("=" and any extra
// ones), double-quoted strings (up to the next double quote or the end, no escapes) and
// words (up to the next separator, assignment character or double quote). Each assignment
// starts a pair: the name is the word or quoted string before it (a separator run between
// them is skipped); the value is the word or quoted string after it, where a separator run
// in between is skipped unless what follows is the end or the next pair's name (then the
// value is empty). Quotes are dropped. A word that is neither a name nor a value is a flag:
// present, without a value.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/XStringList.h"

namespace corvia {

class CCELL;

class XAttrList {
 public:
  // Separators " \r\n", assignment "=", no text.
  XAttrList();

  // setText on a new list.
  explicit XAttrList(const RWCString& text,
                     const RWCString& separators = " \r\n",
                     const RWCString& extraAssignments = "");

  // Replaces the list by the pairs of `text` (parsed when first needed); assignment
  // characters are "=" followed by `extraAssignments`.
  void setText(const RWCString& text,
               const RWCString& separators = " \r\n",
               const RWCString& extraAssignments = "");

  int32_t count() const;

  // Pair `i`; false (outputs untouched) when i is not below count().
  bool get(int32_t i, RWCString& name, RWCString& value) const;

  // Replaces pair `i`. Requires: 0 <= i < count().
  void set(int32_t i, const RWCString& name, const RWCString& value);

  void append(const RWCString& name, const RWCString& value);

  // append (name, the cell's text).
  void appendCell(const RWCString& name, const CCELL& cell);

  // The value of the first pair named `name` (ASCII case ignored; the value keeps its case).
  // A name present only as a flag gives true and an empty value; an absent name false and an
  // empty value. Only whole names count, never a prefix of a longer name nor text inside a
  // quoted value, and the answer is the same before and after the pairs change.
  bool findValue(const RWCString& name, RWCString& value) const;

  // findValue; when found, `cell` becomes a string cell holding the value, otherwise it is
  // left as it was.
  bool findCell(const RWCString& name, CCELL& cell) const;

  // The text as passed to setText, or, after a change, the pairs joined by `pairSeparator`
  // as name=value. A value that holds a separator or assignment character is written in
  // double quotes; a double quote inside a value is written as "'" so the text always reads
  // back into the same pairs.
  RWCString text(const RWCString& pairSeparator = " ") const;

 private:
  void parseIfPending() const;

  void changed();

  RWCString separators_;
  RWCString assignments_;
  mutable RWCString text_;  // empty after a change until text() rebuilds it
  mutable XStringList names_;
  mutable XStringList values_;
  mutable XStringList flags_;  // words of the text that are neither names nor values
  mutable bool parsePending_ = false;
};

}  // namespace corvia
