// XDiskTree: a B-tree inside one block file, mapping fixed-length keys (K bytes) to 32-bit
// values; the header and every node are blocks of the file. Little-endian throughout.
//
// Header, full form (40 bytes at the file's first block; an older form is the root word
// alone, at the same place):
// | 0 root (-1 empty) | 4 reserved -1 | 8 version 512 | 12 entries | 16 key length K |
// | 20 half order M   | 24 minimum fill F | 28 reserved -1 | 32 reserved 0 | 36 flags  |
// flags bit 0: raw keys (compared byte-wise); otherwise text keys (NUL-padded, compared like
// a bounded string compare). Node, 8 + 2M(K + 8) bytes (488 for K 16, M 10), in a block of
// its own:
// | 0 count n (0..2M) | 4 children 2M+1 x 4 (-1 none; leaf: child 0 is -1) |
// | 8+8M values 2M x 4 | 8+16M keys 2M x K, strictly ascending |
// Everything read from the file is checked (header fields, counts, child links, depth);
// damage raises RWExternalErr and never overruns, loops or writes outside the blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvia {

class XBlockCache;
class XBlockFile;

// The full header's byte image.
struct XDiskTreeHeader {
  static constexpr int32_t kBytes = 40;
  static constexpr int32_t kVersion = 512;

  int32_t root = -1;
  int32_t reserved1 = -1;
  int32_t version = kVersion;
  int32_t entries = 0;
  int32_t keyLength = 16;
  int32_t halfOrder = 10;
  int32_t minFill = 10;
  int32_t reserved2 = -1;
  int32_t reserved3 = 0;
  int32_t flags = 0;

  void decode(const unsigned char* p);
  void encode(unsigned char* p) const;
};

static_assert(sizeof(XDiskTreeHeader) == XDiskTreeHeader::kBytes);

class XDiskTree {
 public:
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kMaxDepth = 32;

  // Opens the tree of `file` (borrowed; it must outlive the tree). `nodeBuffers` is the block
  // cache's capacity. With `create` 1 a new header is made even when the file has a first
  // block; `start` names an existing header (-1: the file's first block); `oldForm` 1 opens
  // the tree in the older form. Every caller passes (file, 10, 0, 16, 0, -1, 0, 10, 10). A
  // full header whose key length differs from `keyLength` is damage; its order and fill
  // are taken from the file.
  // Throws RWFileErr, RWExternalErr (damage) and RWBoundsErr (arguments out of range).
  XDiskTree(XBlockFile& file,
            int32_t nodeBuffers,
            int32_t create,
            int32_t keyLength,
            int32_t rawKeys,
            int32_t start,
            int32_t oldForm,
            int32_t halfOrder,
            int32_t minFill);
  // Writes the header, unless a change failed since (see insert); a failure is dropped
  // (never raised from a destructor).
  ~XDiskTree();
  XDiskTree(const XDiskTree&) = delete;
  XDiskTree& operator=(const XDiskTree&) = delete;

  // The number of keys; with `recount` (or in the older form before the first count) the
  // tree is walked and the number found is kept.
  int32_t entries(bool recount = false);

  // Looks `key` up. On success sets `storedKey` (text keys: up to the first NUL, at most K
  // bytes; raw keys: K bytes) and `value`; otherwise `value` is -1. Out pointers may be null.
  bool find(std::string_view key, std::string* storedKey, int32_t* value);

  // Insert, remove and replaceValue each change the file whole or not at all (an update of
  // the block file, or part of the caller's update). When one raises, it was undone and the
  // tree is what the file holds; when even the undoing failed, or the change was part of
  // the caller's update (which the caller undoes), the tree refuses every later change
  // until it is opened again.

  // Inserts (key, value); false when the key is present (no node changes). Ends with flush().
  bool insert(std::string_view key, int32_t value);

  // Removes `key`; true with the removed stored key and value. Does not flush.
  bool remove(std::string_view key, std::string* storedKey, int32_t* value);

  // Replaces the value of `key`; true with the old value (else `oldValue` is -1).
  bool replaceValue(std::string_view key, int32_t newValue, int32_t* oldValue);

  // Calls `visit` with each entry's K key bytes and value in ascending key order, for the
  // subtree at data offset `node` (callers pass root(); -1 visits nothing). `visit` must not
  // insert or remove keys of this tree.
  using Visitor = std::function<void(std::string_view keyBytes, int32_t value)>;
  void applyInOrder(int32_t node, const Visitor& visit);

  // Writes the header, then flushes the file's output.
  void flush();

  int32_t root() const { return header_.root; }

  int32_t keyLength() const { return header_.keyLength; }

  bool oldForm() const { return oldForm_; }

  // The data offset of the header.
  int32_t headerOffset() const { return start_; }

 private:
  struct Node;
  struct Up;

  template <typename F>
  bool changeWhole(F&& change);
  void reload();
  bool insertOnce(std::string_view key, int32_t value);
  bool removeOnce(std::string_view key, std::string* storedKey, int32_t* value);
  bool replaceOnce(std::string_view key, int32_t newValue, int32_t* oldValue);

  std::string encodeKey(std::string_view key) const;
  std::string storedKey(const unsigned char* slot) const;
  int compare(const unsigned char* a, const unsigned char* b) const;
  int32_t position(const Node& node, const unsigned char* k) const;

  Node newNode() const;
  Node readNode(int32_t at, int depth);
  void writeNode(const Node& node);
  int32_t allocateNode();
  void writeHeader();
  bool headerChanged() const;

  enum class Outcome { kPresent, kDone, kSplit };
  Outcome insertInto(int32_t at, const unsigned char* k, int32_t v, int depth, Up& up);
  bool removeIn(Node& node, const unsigned char* k, int depth, std::string* key, int32_t* v);
  void repair(Node& parent, int32_t i, Node& child, int depth);
  Node spineLeaf(int32_t at, int depth);
  void borrowRight(Node& parent, int32_t i, Node& child, Node& right);
  void borrowLeft(Node& parent, int32_t i, Node& child, Node& left);
  void merge(Node& parent, int32_t j, Node& left, Node& right);
  void walk(int32_t at, int depth, int64_t& budget, const Visitor& visit);

  XBlockFile& file_;
  XDiskTreeHeader header_;
  int32_t start_ = kNone;
  bool oldForm_ = false;
  bool countKnown_ = true;
  bool raw_ = false;
  int32_t keyLen_ = 16;
  int32_t m_ = 10;
  int32_t fill_ = 10;
  int32_t nodeSize_ = 0;
  int32_t nodeBuffers_ = 10;
  bool broken_ = false;
  std::vector<unsigned char> io_;
  std::vector<unsigned char> written_;  // the header as last read or written
  std::unique_ptr<XBlockCache> cache_;
};

}  // namespace corvia
