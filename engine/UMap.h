// UMap: the tree of a cache's pages, built for one section list and read node by node by the
// template engine. Each node is a page URL under the page that led to it (its referrer); top
// pages sit under the empty name. Readers see the nodes in tree order: every node after its
// parent and before its parent's later children, siblings by the bytes of their names, with
// the depth of each node (a top page has depth 2, its children 3 and so on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "classlib/RWCString.h"

namespace corvia {

class UMap {
 public:
  UMap() = default;
  virtual ~UMap() = default;
  UMap(const UMap&) = delete;
  UMap& operator=(const UMap&) = delete;

  // Appends `child` to the node list (a name added twice is listed twice) and records
  // `parent` as its parent, replacing an earlier one.
  void addChild(const RWCString& parent, const RWCString& child);

  // Fills `chain` with `name`, its parent, that one's parent and so on, up to the first name
  // without a recorded parent. A parent that is already in the chain (a page recorded as a
  // descendant of itself) ends it, so every chain is finite.
  void ancestors(const RWCString& name, std::vector<RWCString>& chain) const;

  // Compares two chains from their last element (the top) towards their first, name by name
  // as bytes; the first difference decides, and a chain that runs out first is the smaller.
  static int compareChains(const std::vector<RWCString>& a, const std::vector<RWCString>& b);

  // Puts the nodes in tree order (a stable sort by compareChains) and computes the depths.
  void sortNodes();

  // The number of nodes.
  size_t entries() const { return names_.size(); }

  // The name and the depth of the node at `i` in tree order; they sort first when a node
  // was added since the last sort. Requires: i < entries().
  const RWCString& name(size_t i);

  uint32_t depth(size_t i);

 private:
  std::unordered_map<std::string, RWCString> parents_;
  std::vector<RWCString> names_;
  std::vector<uint32_t> depths_;
  bool unsorted_ = false;
};

}  // namespace corvia
