// Hash dictionaries and sets with a fixed, observable order. A key lives in bucket
// hash(key) mod bucketCount; iteration visits buckets in ascending order and each bucket in
// insertion order. The order reaches files and pages (record files, keyword tables, page
// loops), so it is part of the contract:
//   - the bucket count is fixed at construction (64 in the program); there is no rehash;
//   - inserting an existing key replaces its value in place (its position is kept);
//   - a removed key that is inserted again goes to the end of its bucket.
// Keys compare with ==. Strings hash with hashString, integers with hashLong.
// Inserting, removing or clearing invalidates iterators and pointers into the container;
// callers that may change the container while walking it iterate over keys() instead.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "classlib/RWCString.h"
#include "classlib/RWHash.h"

namespace corvia {

// The default hash of the containers: hashString for strings, hashLong for integers.
struct RWHashFn {
  uint32_t operator()(const RWCString& key) const { return hashString(key); }

  template <std::integral T>
  uint32_t operator()(T key) const {
    return hashLong(static_cast<uint32_t>(key));
  }
};

namespace detail {

// Forward iterator over a vector of buckets, in bucket order then bucket order of insertion.
template <class Buckets, class Item>
class BucketIterator {
 public:
  using value_type = Item;
  using difference_type = std::ptrdiff_t;

  BucketIterator() = default;

  BucketIterator(Buckets* buckets, size_t bucket) : buckets_(buckets), bucket_(bucket) {
    skipEmpty();
  }

  Item& operator*() const { return (*buckets_)[bucket_][pos_]; }

  Item* operator->() const { return &(*buckets_)[bucket_][pos_]; }

  BucketIterator& operator++() {
    ++pos_;
    skipEmpty();
    return *this;
  }

  BucketIterator operator++(int) {
    BucketIterator old = *this;
    ++*this;
    return old;
  }

  friend bool operator==(const BucketIterator& a, const BucketIterator& b) {
    return a.bucket_ == b.bucket_ && a.pos_ == b.pos_;
  }

 private:
  void skipEmpty() {
    while (bucket_ < buckets_->size() && pos_ >= (*buckets_)[bucket_].size()) {
      ++bucket_;
      pos_ = 0;
    }
  }

  Buckets* buckets_ = nullptr;
  size_t bucket_ = 0;
  size_t pos_ = 0;
};

}  // namespace detail

template <class K, class V, class Hash = RWHashFn>
class OrderedHashDict {
 public:
  static constexpr size_t kDefaultBuckets = 64;

  struct Entry {
    K key;
    V value;
  };

  using Buckets = std::vector<std::vector<Entry>>;
  using iterator = detail::BucketIterator<Buckets, Entry>;
  using const_iterator = detail::BucketIterator<const Buckets, const Entry>;

  // Requires: bucketCount > 0.
  explicit OrderedHashDict(size_t bucketCount = kDefaultBuckets, Hash hash = Hash())
      : buckets_(bucketCount), hash_(std::move(hash)) {}

  size_t bucketCount() const { return buckets_.size(); }

  // The number of keys.
  size_t entries() const { return count_; }

  bool isEmpty() const { return count_ == 0; }

  // Stores `value` under `key`. A new key goes to the end of its bucket and the result is
  // true; an existing key keeps its place, takes the new value, and the result is false.
  bool insertKeyAndValue(const K& key, V value) {
    if (Entry* e = findEntry(key)) {
      e->value = std::move(value);
      return false;
    }
    buckets_[bucketOf(key)].push_back(Entry{key, std::move(value)});
    ++count_;
    return true;
  }

  // The value stored under `key`, or null. The pointer lives until the container changes.
  V* find(const K& key) {
    Entry* e = findEntry(key);
    return e == nullptr ? nullptr : &e->value;
  }

  const V* find(const K& key) const {
    for (const Entry& e : buckets_[bucketOf(key)]) {
      if (e.key == key) {
        return &e.value;
      }
    }
    return nullptr;
  }

  bool contains(const K& key) const { return find(key) != nullptr; }

  // Removes `key` and hands its value to the caller; nullopt when it was absent.
  std::optional<V> take(const K& key) {
    auto& bucket = buckets_[bucketOf(key)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      if (it->key == key) {
        std::optional<V> value(std::move(it->value));
        bucket.erase(it);
        --count_;
        return value;
      }
    }
    return std::nullopt;
  }

  // Removes `key`; false when it was absent.
  bool remove(const K& key) { return take(key).has_value(); }

  // Removes every key; the bucket count stays.
  void clear() {
    for (auto& bucket : buckets_) {
      bucket.clear();
    }
    count_ = 0;
  }

  // The keys in iteration order, a copy that stays valid while the container changes.
  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(count_);
    for (const Entry& e : *this) {
      out.push_back(e.key);
    }
    return out;
  }

  iterator begin() { return iterator(&buckets_, 0); }

  iterator end() { return iterator(&buckets_, buckets_.size()); }

  const_iterator begin() const { return const_iterator(&buckets_, 0); }

  const_iterator end() const { return const_iterator(&buckets_, buckets_.size()); }

 private:
  size_t bucketOf(const K& key) const { return static_cast<size_t>(hash_(key)) % buckets_.size(); }

  Entry* findEntry(const K& key) {
    for (Entry& e : buckets_[bucketOf(key)]) {
      if (e.key == key) {
        return &e;
      }
    }
    return nullptr;
  }

  Buckets buckets_;
  size_t count_ = 0;
  Hash hash_;
};

template <class K, class Hash = RWHashFn>
class OrderedHashSet {
 public:
  static constexpr size_t kDefaultBuckets = 64;

  using Buckets = std::vector<std::vector<K>>;
  using const_iterator = detail::BucketIterator<const Buckets, const K>;
  using iterator = const_iterator;

  // Requires: bucketCount > 0.
  explicit OrderedHashSet(size_t bucketCount = kDefaultBuckets, Hash hash = Hash())
      : buckets_(bucketCount), hash_(std::move(hash)) {}

  size_t bucketCount() const { return buckets_.size(); }

  size_t entries() const { return count_; }

  bool isEmpty() const { return count_ == 0; }

  // Adds `key` at the end of its bucket; false (and no change) when it is already present.
  bool insert(const K& key) {
    if (contains(key)) {
      return false;
    }
    buckets_[bucketOf(key)].push_back(key);
    ++count_;
    return true;
  }

  bool contains(const K& key) const {
    for (const K& k : buckets_[bucketOf(key)]) {
      if (k == key) {
        return true;
      }
    }
    return false;
  }

  // Removes `key`; false when it was absent.
  bool remove(const K& key) {
    auto& bucket = buckets_[bucketOf(key)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
      if (*it == key) {
        bucket.erase(it);
        --count_;
        return true;
      }
    }
    return false;
  }

  void clear() {
    for (auto& bucket : buckets_) {
      bucket.clear();
    }
    count_ = 0;
  }

  const_iterator begin() const { return const_iterator(&buckets_, 0); }

  const_iterator end() const { return const_iterator(&buckets_, buckets_.size()); }

 private:
  size_t bucketOf(const K& key) const { return static_cast<size_t>(hash_(key)) % buckets_.size(); }

  Buckets buckets_;
  size_t count_ = 0;
  Hash hash_;
};

}  // namespace corvia
