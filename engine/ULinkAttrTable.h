// ULinkAttrTable: which attributes of which HTML tags hold URLs, and what kind of link each
// one is (ULink::Kind: 2 link, 3 inline, 4 sibling, 6 special). Keys are "tag:attribute",
// compared exactly; the crawler looks up lower-case pairs only.
// "digpair.cfg" (in the template directory; read only, never written): one row per line,
// fields separated by TAB, lines ended by CR or LF, empty lines skipped:
//   field 0  the pair tag:attribute, for example "a:href"
//   field 1  the kind name "link", "inline", "sibling" or "special"; a missing or other
//            name enters the pair with kind 0 (its tag still counts for hasTag)
// Further fields are ignored; a row whose pair holds no ':' is refused. A NUL byte ends the
// file.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "classlib/RWHashDictionary.h"

namespace corvia {

class XInStream;

class ULinkAttrTable {
 public:
  // The built-in rows: "a:href" link, "area:href" link, "img:src" inline,
  // "body:background" inline, "img:usemap" sibling.
  ULinkAttrTable();
  virtual ~ULinkAttrTable() = default;
  ULinkAttrTable(const ULinkAttrTable&) = delete;
  ULinkAttrTable& operator=(const ULinkAttrTable&) = delete;

  // Enters `pair` (tag:attribute) with `kind`, replacing an earlier kind of the same pair,
  // and its tag (the text before the first ':').
  void add(const RWCString& pair, int32_t kind);

  bool hasTag(const RWCString& tag) const { return tags_.contains(tag); }

  // The kind of the pair; 0 when it has no row.
  int32_t kindOf(const RWCString& pair) const;

  // "inline" 3, "link" 2, "sibling" 4, "special" 6 (exact); any other name 0.
  static int32_t kindByName(const RWCString& name);

  // Removes every row and tag.
  void clear();

  // Replaces the rows by those of a "digpair.cfg" stream (borrowed).
  void load(XInStream& in);

  size_t rowCount() const { return pairs_.entries(); }

 private:
  OrderedHashDict<RWCString, int32_t> pairs_{64};
  OrderedHashDict<RWCString, bool> tags_{64};
};

}  // namespace corvia
