// Hash dictionaries and sets with a fixed, observable order. A key lives in bucket
// hash(key) mod bucketCount; iteration visits buckets in ascending order and each bucket in
// insertion order. The order reaches files and pages (record files, keyword tables, page
// loops), so it is part of the contract:
//   - the bucket count is fixed at construction (64 in the program); there is no rehash
//     (an index beside the buckets keeps look-ups constant in time, see below);
//   - inserting an existing key replaces its value in place (its position is kept);
//   - a removed key that is inserted again goes to the end of its bucket.
// Keys compare with ==. Strings hash with hashString, integers with hashLong.
// Inserting, removing or clearing invalidates iterators and pointers into the container;
// callers that may change the container while walking it iterate over keys() instead.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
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

// The hash of the index kept beside the buckets. It only speeds look-ups up and never
// decides an order, so it may differ from the bucket hash (whose values are fixed).
struct IndexHash {
  size_t operator()(const RWCString& key) const {
    return std::hash<std::string_view>()(key.view());
  }

  template <std::integral T>
  size_t operator()(T key) const {
    return std::hash<T>()(key);
  }
};

// Forward iterator over a vector of buckets, in bucket order then bucket order of insertion.
template <class Buckets, class Item>
class BucketIterator {
  using Bucket = typename Buckets::value_type;
  using Position = std::conditional_t<std::is_const_v<Buckets>,
                                      typename Bucket::const_iterator,
                                      typename Bucket::iterator>;

 public:
  using value_type = Item;
  using difference_type = std::ptrdiff_t;

  BucketIterator() = default;

  BucketIterator(Buckets* buckets, size_t bucket) : buckets_(buckets), bucket_(bucket) {
    if (bucket_ < buckets_->size()) {
      pos_ = (*buckets_)[bucket_].begin();
      skipEmpty();
    }
  }

  Item& operator*() const { return *pos_; }

  Item* operator->() const { return &*pos_; }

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
    if (a.bucket_ != b.bucket_) {
      return false;
    }
    return a.buckets_ == nullptr || a.bucket_ >= a.buckets_->size() || a.pos_ == b.pos_;
  }

 private:
  void skipEmpty() {
    while (pos_ == (*buckets_)[bucket_].end()) {
      if (++bucket_ == buckets_->size()) {
        return;
      }
      pos_ = (*buckets_)[bucket_].begin();
    }
  }

  Buckets* buckets_ = nullptr;
  size_t bucket_ = 0;
  Position pos_{};
};

}  // namespace detail

// Each container keeps, beside its ordered buckets, an index from key to its place in its
// bucket, so that finding, inserting and removing take constant time however long a bucket
// grows; the buckets alone decide the order. Copies rebuild the index for their own buckets;
// moves keep it (bucket nodes move with their lists).
template <class K, class V, class Hash = RWHashFn>
class OrderedHashDict {
 public:
  static constexpr size_t kDefaultBuckets = 64;

  struct Entry {
    K key;
    V value;
  };

  using Buckets = std::vector<std::list<Entry>>;
  using iterator = detail::BucketIterator<Buckets, Entry>;
  using const_iterator = detail::BucketIterator<const Buckets, const Entry>;

  // Requires: bucketCount > 0.
  explicit OrderedHashDict(size_t bucketCount = kDefaultBuckets, Hash hash = Hash())
      : buckets_(bucketCount), hash_(std::move(hash)) {}

  OrderedHashDict(const OrderedHashDict& other) : buckets_(other.buckets_), hash_(other.hash_) {
    reindex();
  }

  OrderedHashDict& operator=(const OrderedHashDict& other) {
    if (this != &other) {
      buckets_ = other.buckets_;
      hash_ = other.hash_;
      reindex();
    }
    return *this;
  }

  OrderedHashDict(OrderedHashDict&&) = default;
  OrderedHashDict& operator=(OrderedHashDict&&) = default;
  ~OrderedHashDict() = default;

  size_t bucketCount() const { return buckets_.size(); }

  // The number of keys.
  size_t entries() const { return index_.size(); }

  bool isEmpty() const { return index_.empty(); }

  // Stores `value` under `key`. A new key goes to the end of its bucket and the result is
  // true; an existing key keeps its place, takes the new value, and the result is false.
  bool insertKeyAndValue(const K& key, V value) {
    if (auto found = index_.find(key); found != index_.end()) {
      found->second->value = std::move(value);
      return false;
    }
    auto& bucket = buckets_[bucketOf(key)];
    bucket.push_back(Entry{key, std::move(value)});
    try {
      index_.emplace(key, std::prev(bucket.end()));
    } catch (...) {
      bucket.pop_back();
      throw;
    }
    return true;
  }

  // The value stored under `key`, or null. The pointer lives until the container changes.
  V* find(const K& key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->value;
  }

  const V* find(const K& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->value;
  }

  bool contains(const K& key) const { return index_.contains(key); }

  // Removes `key` and hands its value to the caller; nullopt when it was absent.
  std::optional<V> take(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) {
      return std::nullopt;
    }
    const auto at = found->second;
    std::optional<V> value(std::move(at->value));
    index_.erase(found);
    buckets_[bucketOf(at->key)].erase(at);
    return value;
  }

  // Removes `key`; false when it was absent.
  bool remove(const K& key) { return take(key).has_value(); }

  // Removes every key; the bucket count stays.
  void clear() {
    index_.clear();
    for (auto& bucket : buckets_) {
      bucket.clear();
    }
  }

  // Makes room in the index for `n` keys, so that filling it does not rehash on the way.
  void reserve(size_t n) { index_.reserve(n); }

  // The keys in iteration order, a copy that stays valid while the container changes.
  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(entries());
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

  void reindex() {
    index_.clear();
    for (auto& bucket : buckets_) {
      for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        index_.emplace(it->key, it);
      }
    }
  }

  Buckets buckets_;
  Hash hash_;
  std::unordered_map<K, typename std::list<Entry>::iterator, detail::IndexHash> index_;
};

template <class K, class Hash = RWHashFn>
class OrderedHashSet {
 public:
  static constexpr size_t kDefaultBuckets = 64;

  using Buckets = std::vector<std::list<K>>;
  using const_iterator = detail::BucketIterator<const Buckets, const K>;
  using iterator = const_iterator;

  // Requires: bucketCount > 0.
  explicit OrderedHashSet(size_t bucketCount = kDefaultBuckets, Hash hash = Hash())
      : buckets_(bucketCount), hash_(std::move(hash)) {}

  OrderedHashSet(const OrderedHashSet& other) : buckets_(other.buckets_), hash_(other.hash_) {
    reindex();
  }

  OrderedHashSet& operator=(const OrderedHashSet& other) {
    if (this != &other) {
      buckets_ = other.buckets_;
      hash_ = other.hash_;
      reindex();
    }
    return *this;
  }

  OrderedHashSet(OrderedHashSet&&) = default;
  OrderedHashSet& operator=(OrderedHashSet&&) = default;
  ~OrderedHashSet() = default;

  size_t bucketCount() const { return buckets_.size(); }

  size_t entries() const { return index_.size(); }

  bool isEmpty() const { return index_.empty(); }

  // Adds `key` at the end of its bucket; false (and no change) when it is already present.
  bool insert(const K& key) {
    if (contains(key)) {
      return false;
    }
    auto& bucket = buckets_[bucketOf(key)];
    bucket.push_back(key);
    try {
      index_.emplace(key, std::prev(bucket.end()));
    } catch (...) {
      bucket.pop_back();
      throw;
    }
    return true;
  }

  bool contains(const K& key) const { return index_.contains(key); }

  // Removes `key`; false when it was absent.
  bool remove(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) {
      return false;
    }
    const auto at = found->second;
    index_.erase(found);
    buckets_[bucketOf(*at)].erase(at);
    return true;
  }

  void clear() {
    index_.clear();
    for (auto& bucket : buckets_) {
      bucket.clear();
    }
  }

  const_iterator begin() const { return const_iterator(&buckets_, 0); }

  const_iterator end() const { return const_iterator(&buckets_, buckets_.size()); }

 private:
  size_t bucketOf(const K& key) const { return static_cast<size_t>(hash_(key)) % buckets_.size(); }

  void reindex() {
    index_.clear();
    for (auto& bucket : buckets_) {
      for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        index_.emplace(*it, it);
      }
    }
  }

  Buckets buckets_;
  Hash hash_;
  std::unordered_map<K, typename std::list<K>::iterator, detail::IndexHash> index_;
};

}  // namespace corvia
