/*
 * Collects names with their parents and hands them out as a tree. Adding only appends and marks
 * the list unsorted; the next name or depth call sorts it, so names_ and depths_ match by index
 * only after a sort. Sorting compares the ancestor chains of the nodes from the top down, and the
 * chain's length is the depth.
 */
#include "engine/UMap.h"

#include <algorithm>
#include <numeric>

namespace corvia {

void UMap::addChild(const RWCString& parent, const RWCString& child) {
  names_.push_back(child);
  parents_[child.str()] = parent;
  unsorted_ = true;
}

void UMap::ancestors(const RWCString& name, std::vector<RWCString>& chain) const {
  chain.clear();
  chain.push_back(name);
  for (;;) {
    auto it = parents_.find(chain.back().str());
    if (it == parents_.end()) {
      return;
    }
    if (std::find(chain.begin(), chain.end(), it->second) != chain.end()) {
      return;
    }
    chain.push_back(it->second);
  }
}

int UMap::compareChains(const std::vector<RWCString>& a, const std::vector<RWCString>& b) {
  auto ia = a.rbegin();
  auto ib = b.rbegin();
  for (; ia != a.rend() && ib != b.rend(); ++ia, ++ib) {
    const int c = ia->compareTo(*ib);
    if (c != 0) {
      return c;
    }
  }
  if (ia == a.rend() && ib == b.rend()) {
    return 0;
  }
  // The chain that ran out belongs to an ancestor of the other node, so a parent comes before its
  // descendants.
  return ia == a.rend() ? -1 : 1;
}

void UMap::sortNodes() {
  const size_t n = names_.size();
  std::vector<std::vector<RWCString>> chains(n);
  for (size_t i = 0; i < n; ++i) {
    ancestors(names_[i], chains[i]);
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&chains](size_t x, size_t y) {
    return compareChains(chains[x], chains[y]) < 0;
  });
  std::vector<RWCString> sorted;
  sorted.reserve(n);
  depths_.clear();
  depths_.reserve(n);
  for (size_t i : order) {
    sorted.push_back(names_[i]);
    // A top page has the chain page, empty name: length 2, so depth 2.
    depths_.push_back(static_cast<uint32_t>(chains[i].size()));
  }
  names_ = std::move(sorted);
  unsorted_ = false;
}

const RWCString& UMap::name(size_t i) {
  if (unsorted_) {
    sortNodes();
  }
  return names_[i];
}

uint32_t UMap::depth(size_t i) {
  if (unsorted_) {
    sortNodes();
  }
  return depths_[i];
}

}  // namespace corvia
