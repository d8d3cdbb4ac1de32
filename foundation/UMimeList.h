// UMimeList: the MIME types a fetch accepts, as patterns in which "*" matches any run of
// characters ("text/*"). Entries come from comma-separated texts; insert is add, so split and
// addLines filter too. An empty list accepts every type.
#pragma once

#include "classlib/RWCString.h"
#include "foundation/XStringList.h"

namespace corvia {

class UMimeList : public XStringList {
 public:
  UMimeList() = default;

  // Same as add.
  void insert(const RWCString& text) override { add(text); }

  // Adds each comma-separated piece of `text`, trimmed of blanks and tabs at both ends, unless
  // it is empty, holds no "/" or is already an entry.
  void add(const RWCString& text);

  // True when the list is empty or some entry, tried from the last to the first, matches
  // `type` ignoring case with "*" as the wildcard.
  bool matches(const RWCString& type) const;

 private:
  void addPiece(const RWCString& piece);
};

}  // namespace corvia
