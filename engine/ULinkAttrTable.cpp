/*
 * Keeps two tables in step: the kind of each tag:attribute pair, and the tags that occur in those
 * pairs. Built-in and loaded rows alike go in through add, which fills both. Loading clears both
 * tables before it reads, so no built-in row survives it, and an empty stream leaves the table
 * empty.
 */
#include "engine/ULinkAttrTable.h"

#include "engine/ULink.h"
#include "foundation/XRecordReader.h"

namespace corvia {

ULinkAttrTable::ULinkAttrTable() {
  add("a:href", ULink::kLink);
  add("area:href", ULink::kLink);
  add("img:src", ULink::kInline);
  add("body:background", ULink::kInline);
  add("img:usemap", ULink::kSibling);
}

void ULinkAttrTable::add(const RWCString& pair, int32_t kind) {
  pairs_.insertKeyAndValue(pair, kind);
  const size_t colon = pair.first(':');
  // The colon of "a:href" is at index 1, so pair(0, 1) enters the tag "a". A pair without a colon
  // is entered whole as a tag.
  tags_.insertKeyAndValue(colon == RWCString::kNpos ? pair : pair(0, colon), true);
}

int32_t ULinkAttrTable::kindOf(const RWCString& pair) const {
  const int32_t* kind = pairs_.find(pair);
  return kind == nullptr ? ULink::kNotALink : *kind;
}

int32_t ULinkAttrTable::kindByName(const RWCString& name) {
  if (name == "inline") {
    return ULink::kInline;
  }
  if (name == "link") {
    return ULink::kLink;
  }
  if (name == "sibling") {
    return ULink::kSibling;
  }
  if (name == "special") {
    return ULink::kSpecial;
  }
  return ULink::kNotALink;
}

void ULinkAttrTable::clear() {
  pairs_.clear();
  tags_.clear();
}

void ULinkAttrTable::load(XInStream& in) {
  clear();
  XRecordReader reader(in, "\t");
  while (reader.next()) {
    RWCString pair;
    RWCString name;
    reader.field(0, pair);
    reader.field(1, name);
    if (pair.first(':') == RWCString::kNpos) {
      continue;  // no tag can be told apart from its attribute
    }
    add(pair, kindByName(name));
  }
}

}  // namespace corvia
