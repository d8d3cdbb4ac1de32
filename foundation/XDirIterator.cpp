/*
 * Reads and filters the whole directory on the first step, then hands out the collected names by
 * index until they run out and the iterator closes for good.
 */
#include "foundation/XDirIterator.h"

#include "foundation/XTextHelpers.h"
#include "platform/FileSystem.h"

namespace corvia {

XDirIterator::XDirIterator(const RWCString& pattern) : pattern_(pattern) {}

bool XDirIterator::next() {
  if (closed_) {
    return false;
  }
  if (!started_) {
    started_ = true;
    const size_t slash = pattern_.last('/');
    const RWCString dir = slash == RWCString::kNpos ? RWCString(".") : pattern_(0, slash + 1);
    const RWCString match =
        slash == RWCString::kNpos ? pattern_ : pattern_(slash + 1, RWCString::kNpos);
    const bool all = match == "*.*" || match == "*";
    if (const auto entries = platform::listDirectory(dir.str())) {
      for (const std::string& entry : *entries) {
        if (all || wildcardMatch(entry, match)) {
          names_.emplace_back(entry);
        }
      }
    }
  }
  if (next_ >= names_.size()) {
    closed_ = true;
    names_.clear();
    return false;
  }
  name_ = names_[next_++];
  return true;
}

}  // namespace corvia
