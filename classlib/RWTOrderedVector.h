// RWTOrderedVector: an ordered list of values (pointers compare by address), in the manner of
// the class library's ordered vectors. It starts with room for 64 entries and grows by 64
// when full; clear gives the room back to 64. Entries are compared with ==. Removing at a
// position shifts the later entries down.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvia {

template <class T>
class RWTOrderedVector {
 public:
  static constexpr size_t kDefaultCapacity = 64;

  RWTOrderedVector() { items_.reserve(kDefaultCapacity); }

  size_t entries() const { return items_.size(); }

  bool isEmpty() const { return items_.empty(); }

  // Requires: i < entries().
  const T& operator[](size_t i) const {
    assert(i < items_.size());
    return items_[i];
  }

  T& operator[](size_t i) {
    assert(i < items_.size());
    return items_[i];
  }

  // The position of the first entry equal to `value`, or -1.
  int32_t index(const T& value) const {
    auto it = std::find(items_.begin(), items_.end(), value);
    return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
  }

  bool contains(const T& value) const { return index(value) >= 0; }

  // Appends `value` at the end.
  void append(const T& value) {
    if (items_.size() == items_.capacity()) {
      items_.reserve(items_.size() + kDefaultCapacity);
    }
    items_.push_back(value);
  }

  size_t occurrencesOf(const T& value) const {
    return static_cast<size_t>(std::count(items_.begin(), items_.end(), value));
  }

  // Removes the first entry equal to `value`; false when there is none.
  bool remove(const T& value) {
    int32_t i = index(value);
    if (i < 0) {
      return false;
    }
    removeAt(static_cast<size_t>(i));
    return true;
  }

  // Removes every entry equal to `value`; the number removed.
  size_t removeAll(const T& value) { return static_cast<size_t>(std::erase(items_, value)); }

  // Requires: i < entries().
  void removeAt(size_t i) {
    assert(i < items_.size());
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Removes every entry; the room goes back to 64 entries.
  void clear() {
    std::vector<T> fresh;
    fresh.reserve(kDefaultCapacity);
    items_.swap(fresh);
  }

  size_t capacity() const { return items_.capacity(); }

  auto begin() const { return items_.begin(); }

  auto end() const { return items_.end(); }

 private:
  std::vector<T> items_;
};

}  // namespace corvia
