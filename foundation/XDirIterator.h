// XDirIterator: the entries of one directory that match a pattern "dir/pattern", one at a
// time. Every entry counts (files, subdirectories and the rest) except "." and ".."; the
// order is by name so that it does not depend on the file system. The pattern "*.*" (as
// XPath::listFiles gives it) and "*" match every name; other patterns match with "*" as a
// wildcard, ignoring ASCII case.
#pragma once

#include <cstddef>
#include <vector>

#include "classlib/RWCString.h"

namespace corvia {

class XDirIterator {
 public:
  explicit XDirIterator(const RWCString& pattern);

  // Steps to the next entry (the first call reads the directory); false when there is no
  // further entry, or the directory cannot be read, and on every call after that.
  bool next();

  // The name (without its directory) of the entry found last; empty before the first.
  RWCString name() const { return name_; }

 private:
  RWCString pattern_;
  bool started_ = false;
  bool closed_ = false;
  std::vector<RWCString> names_;
  size_t next_ = 0;
  RWCString name_;
};

}  // namespace corvia
