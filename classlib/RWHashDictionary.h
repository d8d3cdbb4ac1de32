// Hash dictionaries and sets with a fixed, observable order. A key lives in bucket
// hash(key) mod bucketCount; iteration visits buckets in ascending order and each bucket in
// insertion order. The order reaches files and pages (record files, keyword tables, page
// loops), so it is part of the contract:
//   - the bucket count is fixed at construction (64 in the program); there is no rehash
//     (an index beside the buckets keeps look-ups constant in time, see below);
//   - inserting an existing key replaces its value in place (its position is kept);
//   - a removed key that is inserted again goes to the end of its bucket.
// Keys compare with ==. Strings hash with hashString, integers with hashLong.
// Beside the buckets an open-addressing index finds a key's node in constant time; it holds
// no copy of the keys (it compares the bytes of the key in the node), so a large table
// costs one allocation per key and node, not two.
// Inserting, removing or clearing invalidates iterators and pointers into the container;
// callers that may change the container while walking it iterate over keys() instead.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <numeric>
#include <optional>
#include <string_view>
#include <type_traits>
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

// What the index hashes and compares for a key: a string's bytes, or an integer itself.
inline std::string_view indexKey(const RWCString& key) {
  return key.view();
}

template <std::integral T>
T indexKey(T key) {
  return key;
}

// The hash of the index kept beside the buckets. It only speeds look-ups up and never
// decides an order, so it may differ from the bucket hash (whose values are fixed). The
// standard hash of an integer is the integer itself; the mix spreads runs and multiples of
// powers of two over the index's slots.
template <class Key>
size_t indexHash(const Key& key) {
  uint64_t h = std::hash<decltype(indexKey(key))>()(indexKey(key));
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  return static_cast<size_t>(h);
}

// An open-addressing index (linear probing, at most half full, backward-shift removal) from
// a key to the position of the bucket node that holds it. It keeps each key's hash beside
// the position and reads the key itself from the node through KeyOf, so a node's key must
// not change while it is indexed (nodes never move: the buckets are lists).
template <class Pos, class KeyOf>
class NodeIndex {
 public:
  NodeIndex() = default;
  NodeIndex(const NodeIndex&) = default;
  NodeIndex& operator=(const NodeIndex&) = default;

  // A moved-from index is empty.
  NodeIndex(NodeIndex&& other) noexcept
      : slots_(std::move(other.slots_)),
        mask_(std::exchange(other.mask_, 0)),
        size_(std::exchange(other.size_, 0)) {
    other.slots_.clear();
  }

  NodeIndex& operator=(NodeIndex&& other) noexcept {
    if (this != &other) {
      slots_ = std::move(other.slots_);
      other.slots_.clear();
      mask_ = std::exchange(other.mask_, 0);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  ~NodeIndex() = default;

  size_t size() const { return size_; }

  // The position of the node holding `key` (index hash `hash`), or null. The pointer lives
  // until the index changes.
  template <class Key>
  const Pos* find(const Key& key, size_t hash) const {
    const size_t at = slotOf(key, hash);
    return at == kNone ? nullptr : &slots_[at].pos;
  }

  // Makes room for `n` positions, so that indexing them does not grow the index on the way.
  void reserve(size_t n) {
    if (n > slots_.size() / 2) {
      grow(n);
    }
  }

  // Indexes `pos` under `hash`. Requires: no node with the same key is indexed, and room
  // for one more (reserve(size() + 1)), so that this never throws.
  void insert(size_t hash, Pos pos) {
    place(tagOf(hash), pos);
    ++size_;
  }

  // Forgets the node holding `key` and hands its position back; nullopt when none is.
  template <class Key>
  std::optional<Pos> erase(const Key& key, size_t hash) {
    size_t hole = slotOf(key, hash);
    if (hole == kNone) {
      return std::nullopt;
    }
    const Pos pos = slots_[hole].pos;
    // Each later slot of the run moves into the hole unless its home lies after the hole
    // (cyclically), where a probe would no longer reach it.
    for (size_t j = (hole + 1) & mask_; slots_[j].tag != 0; j = (j + 1) & mask_) {
      const size_t home = slots_[j].tag & mask_;
      if (((j - home) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    --size_;
    return pos;
  }

  // Forgets every position; the room stays.
  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }

 private:
  struct Slot {
    size_t tag = 0;  // the key's hash with the top bit set; 0 for an empty slot
    Pos pos{};
  };

  static constexpr size_t kNone = ~size_t{0};
  static constexpr size_t kUsed = ~(~size_t{0} >> 1);

  static size_t tagOf(size_t hash) { return hash | kUsed; }

  template <class Key>
  size_t slotOf(const Key& key, size_t hash) const {
    if (size_ == 0) {
      return kNone;
    }
    const size_t tag = tagOf(hash);
    for (size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.tag == 0) {
        return kNone;
      }
      if (s.tag == tag && indexKey(KeyOf()(*s.pos)) == indexKey(key)) {
        return i;
      }
    }
  }

  void place(size_t tag, Pos pos) {
    size_t i = tag & mask_;
    while (slots_[i].tag != 0) {
      i = (i + 1) & mask_;
    }
    slots_[i] = Slot{tag, pos};
  }

  // Room for `n` positions at most half full; a failed allocation leaves the index as it was.
  void grow(size_t n) {
    size_t capacity = 16;
    while (capacity / 2 < n) {
      capacity *= 2;
    }
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (const Slot& s : old) {
      if (s.tag != 0) {
        place(s.tag, s.pos);
      }
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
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

  // The key of a stored entry never changes: the index finds the entry by it.
  struct Entry {
    const K key;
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
      OrderedHashDict copy(other);
      *this = std::move(copy);
    }
    return *this;
  }

  OrderedHashDict(OrderedHashDict&&) = default;
  OrderedHashDict& operator=(OrderedHashDict&&) = default;
  ~OrderedHashDict() = default;

  size_t bucketCount() const { return buckets_.size(); }

  // The number of keys.
  size_t entries() const { return index_.size(); }

  bool isEmpty() const { return index_.size() == 0; }

  // Stores `value` under `key`. A new key goes to the end of its bucket and the result is
  // true; an existing key keeps its place, takes the new value, and the result is false.
  // A key handed over as an rvalue is moved into its node, not copied.
  bool insertKeyAndValue(const K& key, V value) { return put(key, std::move(value)); }

  bool insertKeyAndValue(K&& key, V value) { return put(std::move(key), std::move(value)); }

  // The value stored under `key`, or null. The pointer lives until the container changes.
  V* find(const K& key) {
    const Position* at = index_.find(key, detail::indexHash(key));
    return at == nullptr ? nullptr : &(*at)->value;
  }

  const V* find(const K& key) const {
    const Position* at = index_.find(key, detail::indexHash(key));
    return at == nullptr ? nullptr : &(*at)->value;
  }

  bool contains(const K& key) const { return index_.find(key, detail::indexHash(key)) != nullptr; }

  // Removes `key` and hands its value to the caller; nullopt when it was absent.
  std::optional<V> take(const K& key) {
    const std::optional<Position> at = index_.erase(key, detail::indexHash(key));
    if (!at) {
      return std::nullopt;
    }
    std::optional<V> value(std::move((*at)->value));
    buckets_[bucketOf((*at)->key)].erase(*at);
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

  // Makes room in the index for `n` keys, so that filling it does not grow it on the way.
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

  // The bucket that `key` lives in, or would: where it comes in the walk.
  size_t bucketOf(const K& key) const { return static_cast<size_t>(hash_(key)) % buckets_.size(); }

 private:
  using Position = typename std::list<Entry>::iterator;

  struct KeyOfEntry {
    const K& operator()(const Entry& e) const { return e.key; }
  };

  template <class Key>
  bool put(Key&& key, V value) {
    const size_t h = detail::indexHash(key);
    if (const Position* at = index_.find(key, h)) {
      (*at)->value = std::move(value);
      return false;
    }
    index_.reserve(index_.size() + 1);
    auto& bucket = buckets_[bucketOf(key)];
    bucket.push_back(Entry{std::forward<Key>(key), std::move(value)});
    index_.insert(h, std::prev(bucket.end()));
    return true;
  }

  void reindex() {
    index_.clear();
    index_.reserve(std::accumulate(buckets_.begin(), buckets_.end(), size_t{0},
                                   [](size_t n, const auto& b) { return n + b.size(); }));
    for (auto& bucket : buckets_) {
      for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        index_.insert(detail::indexHash(it->key), it);
      }
    }
  }

  Buckets buckets_;
  Hash hash_;
  detail::NodeIndex<Position, KeyOfEntry> index_;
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
      OrderedHashSet copy(other);
      *this = std::move(copy);
    }
    return *this;
  }

  OrderedHashSet(OrderedHashSet&&) = default;
  OrderedHashSet& operator=(OrderedHashSet&&) = default;
  ~OrderedHashSet() = default;

  size_t bucketCount() const { return buckets_.size(); }

  size_t entries() const { return index_.size(); }

  bool isEmpty() const { return index_.size() == 0; }

  // Adds `key` at the end of its bucket; false (and no change) when it is already present.
  bool insert(const K& key) {
    const size_t h = detail::indexHash(key);
    if (index_.find(key, h) != nullptr) {
      return false;
    }
    index_.reserve(index_.size() + 1);
    auto& bucket = buckets_[bucketOf(key)];
    bucket.push_back(key);
    index_.insert(h, std::prev(bucket.end()));
    return true;
  }

  bool contains(const K& key) const { return index_.find(key, detail::indexHash(key)) != nullptr; }

  // Removes `key`; false when it was absent.
  bool remove(const K& key) {
    const std::optional<Position> at = index_.erase(key, detail::indexHash(key));
    if (!at) {
      return false;
    }
    buckets_[bucketOf(**at)].erase(*at);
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
  using Position = typename std::list<K>::iterator;

  struct KeyOfNode {
    const K& operator()(const K& key) const { return key; }
  };

  size_t bucketOf(const K& key) const { return static_cast<size_t>(hash_(key)) % buckets_.size(); }

  void reindex() {
    index_.clear();
    index_.reserve(std::accumulate(buckets_.begin(), buckets_.end(), size_t{0},
                                   [](size_t n, const auto& b) { return n + b.size(); }));
    for (auto& bucket : buckets_) {
      for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        index_.insert(detail::indexHash(*it), it);
      }
    }
  }

  Buckets buckets_;
  Hash hash_;
  detail::NodeIndex<Position, KeyOfNode> index_;
};

}  // namespace corvia
