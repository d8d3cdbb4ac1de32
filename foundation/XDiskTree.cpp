/*
 * Keeps a B-tree of fixed-length keys with 32-bit values in the blocks of an XBlockFile. A header
 * block holds the root link, and nodes are read through a block cache into Node copies, changed in
 * memory and written back. The public changes run their work inside changeWhole, which makes each
 * one a single file update and reloads the tree's state or marks it broken on failure. Insertion
 * splits full nodes on the way up, removal refills or merges short ones. readNode and writeNode
 * share the buffer io_, so nothing may keep a pointer into it between calls.
 */
#include "foundation/XDiskTree.h"

#include <algorithm>
#include <cstring>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "foundation/XBlockCache.h"
#include "foundation/XBlockFile.h"

namespace corvia {

namespace {

int32_t getInt(const unsigned char* p) {
  return static_cast<int32_t>(getLe32(p));
}

void putInt(unsigned char* p, int32_t v) {
  putLe32(p, static_cast<uint32_t>(v));
}

size_t idx(int32_t i) {
  return static_cast<size_t>(i);
}

// The entry count comes from the file and may be any number; it wraps instead of overflowing.
int32_t addCount(int32_t count, int32_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(delta));
}

}  // namespace

// The header is ten little-endian 32-bit words, and encode must use the same offsets. The reserved
// words are carried along so that rewriting the header preserves what the file had in them.
void XDiskTreeHeader::decode(const unsigned char* p) {
  root = getInt(p);
  reserved1 = getInt(p + 4);
  version = getInt(p + 8);
  entries = getInt(p + 12);
  keyLength = getInt(p + 16);
  halfOrder = getInt(p + 20);
  minFill = getInt(p + 24);
  reserved2 = getInt(p + 28);
  reserved3 = getInt(p + 32);
  flags = getInt(p + 36);
}

void XDiskTreeHeader::encode(unsigned char* p) const {
  putInt(p, root);
  putInt(p + 4, reserved1);
  putInt(p + 8, version);
  putInt(p + 12, entries);
  putInt(p + 16, keyLength);
  putInt(p + 20, halfOrder);
  putInt(p + 24, minFill);
  putInt(p + 28, reserved2);
  putInt(p + 32, reserved3);
  putInt(p + 36, flags);
}

// A node in memory, with room for one key more than a node holds (the moment before a split).
struct XDiskTree::Node {
  int32_t at = kNone;
  // Keys and values 0 to n - 1 and children 0 to n are in use; slots beyond them may hold stale
  // data.
  int32_t n = 0;
  int32_t k = 0;
  std::vector<int32_t> child;
  std::vector<int32_t> value;
  std::vector<unsigned char> keys;

  // The first link alone decides, because readNode refuses a node that mixes empty and real links.
  bool leaf() const { return child[0] == kNone; }

  unsigned char* key(int32_t i) { return keys.data() + idx(i) * idx(k); }

  const unsigned char* key(int32_t i) const { return keys.data() + idx(i) * idx(k); }

  // Puts (key, v) at position i with `right` as its right child.
  void insertAt(int32_t i, const unsigned char* key0, int32_t v, int32_t right) {
    // Child i stays in place as the left child of the new key. With n = 3 and i = 1, keys 1 and 2
    // move to 2 and 3, children 2 and 3 move to 3 and 4, and `right` lands in child 2.
    std::memmove(key(i + 1), key(i), idx(n - i) * idx(k));
    std::memcpy(key(i), key0, idx(k));
    std::copy_backward(value.begin() + i, value.begin() + n, value.begin() + n + 1);
    value[idx(i)] = v;
    std::copy_backward(child.begin() + i + 1, child.begin() + n + 1, child.begin() + n + 2);
    child[idx(i + 1)] = right;
    ++n;
  }

  // Removes key i, value i and child i + 1.
  void eraseAt(int32_t i) {
    // Child i survives as the link that covered the left side of the erased key; merge relies on
    // this to keep its left node attached.
    std::memmove(key(i), key(i + 1), idx(n - i - 1) * idx(k));
    std::copy(value.begin() + i + 1, value.begin() + n, value.begin() + i);
    std::copy(child.begin() + i + 2, child.begin() + n + 1, child.begin() + i + 1);
    child[idx(n)] = kNone;
    --n;
  }

  // Removes key 0, value 0 and child 0.
  void eraseFront() {
    std::memmove(key(0), key(1), idx(n - 1) * idx(k));
    std::copy(value.begin() + 1, value.begin() + n, value.begin());
    std::copy(child.begin() + 1, child.begin() + n + 1, child.begin());
    child[idx(n)] = kNone;
    --n;
  }
};

// What a split hands to the level above: the middle key with its full padded length, its value,
// and the position of the new right node.
struct XDiskTree::Up {
  std::string key;
  int32_t value = 0;
  int32_t right = kNone;
};

XDiskTree::XDiskTree(XBlockFile& file,
                     int32_t nodeBuffers,
                     int32_t create,
                     int32_t keyLength,
                     int32_t rawKeys,
                     int32_t start,
                     int32_t oldForm,
                     int32_t halfOrder,
                     int32_t minFill)
    : file_(file) {
  // The product in the node size stays small within these limits: at most 2 * 1000 * (255 + 8) + 8
  // = 526008 bytes.
  if (nodeBuffers < 1 || keyLength < 1 || keyLength > 255 || halfOrder < 1 || halfOrder > 1000 ||
      minFill < 0) {
    throw RWBoundsErr("[TREE] Tree parameters out of range");
  }
  XDiskTreeHeader given;
  given.keyLength = keyLength;
  given.halfOrder = halfOrder;
  // A fill above half the order would break merging. A child one below the fill, a separator and a
  // sibling at the fill make 2 * fill keys, which fits in 2 * halfOrder only while fill <=
  // halfOrder.
  given.minFill = std::min(minFill, halfOrder);
  given.flags = rawKeys != 0 ? 1 : 0;
  header_ = given;
  // The older form stores nothing but the root link, in one word at the file's start. A file
  // without a start gets that word holding kNone, which is an empty tree.
  if (oldForm != 0) {
    oldForm_ = true;
    if (file_.start() == kNone) {
      XBlockFile::Update update(file_);
      file_.writeWord(file_.allocate(4), kNone);
      update.commit();
    }
    start_ = file_.start();
  } else if (start == kNone) {
    // A create value of 1 makes a new tree even when the file already has a start; any other value
    // does so only when there is none. start_ must be set before writeHeader, which writes there.
    if (create == 1 || file_.start() == kNone) {
      XBlockFile::Update update(file_);
      start_ = file_.allocate(XDiskTreeHeader::kBytes);
      writeHeader();
      update.commit();
    } else {
      start_ = file_.start();
    }
  } else {
    start_ = start;
  }
  // Four bytes are enough at this point because the older form has just the root word.
  if (!file_.holds(start_, 4)) {
    throw storeDamage("tree header outside the file");
  }
  // A header block too small for the full form holds the older form.
  if (!oldForm_ && file_.holds(start_, XDiskTreeHeader::kBytes) &&
      file_.readWord(start_ - 4) >= XDiskTreeHeader::kBytes + 4) {
    unsigned char raw[XDiskTreeHeader::kBytes];
    file_.readAt(start_, raw, sizeof raw);
    header_.decode(raw);
    written_.assign(raw, raw + sizeof raw);
    // Another version means these words are not a full header, so the caller's parameters come
    // back into force and only the first word is used, as the root.
    if (header_.version != XDiskTreeHeader::kVersion) {
      header_ = given;
      oldForm_ = true;
    } else if (header_.keyLength != keyLength) {
      // The caller's records are keyed with its own length; a header that says otherwise
      // is damaged, and reading with its length would put keys where they are not.
      throw storeDamage("tree header key length " + std::to_string(header_.keyLength) +
                        ", the store's is " + std::to_string(keyLength));
    }
  } else {
    oldForm_ = true;
  }
  if (oldForm_) {
    header_.version = 0;
    header_.root = file_.readWord(start_);
    countKnown_ = false;
  }
  // The values may now come from the file instead of the caller, so the limits are tested again
  // before any size is computed from them.
  keyLen_ = header_.keyLength;
  m_ = header_.halfOrder;
  fill_ = header_.minFill;
  if (keyLen_ < 1 || keyLen_ > 255 || m_ < 1 || m_ > 1000 || fill_ < 0 || fill_ > m_) {
    throw storeDamage("tree header key length " + std::to_string(keyLen_) + ", order " +
                      std::to_string(m_) + ", fill " + std::to_string(fill_));
  }
  raw_ = !oldForm_ && (header_.flags & 1) != 0;
  // A node is a count word, 2M + 1 links, 2M values and 2M keys. With M = 2 and 10-byte keys that
  // is 4 + 20 + 16 + 40 = 80 bytes, the same as 2 * 2 * 18 + 8.
  nodeSize_ = 2 * m_ * (keyLen_ + 8) + 8;
  io_.resize(idx(nodeSize_));
  nodeBuffers_ = nodeBuffers;
  cache_ = std::make_unique<XBlockCache>(file_, nodeSize_, nodeBuffers);
  // The result is dropped; the read is there so that a damaged root is reported on opening and not
  // at the first search.
  if (header_.root != kNone) {
    readNode(header_.root, 0);
  }
}

// Runs one change as a file update and commits it even when the change returns false. On an
// exception the local Update is destroyed before the handler runs, so inUpdate() there tells
// whether an enclosing update of the caller is still open.
template <typename F>
bool XDiskTree::changeWhole(F&& change) {
  if (broken_) {
    throw RWFileErr::writeError();
  }
  try {
    XBlockFile::Update update(file_);
    const bool result = change();
    update.commit();
    return result;
  } catch (const RWxmsg&) {
    if (!file_.inUpdate()) {
      reload();  // the change was undone: take the tree as the file has it
    } else {
      // The caller's update is undone as a whole; until the tree is opened again it knows
      // nothing of the file, and writes nothing more, not even its header when it closes.
      broken_ = true;
    }
    throw;
  }
}

void XDiskTree::reload() {
  // The old cache may hold nodes of the undone change, so it is replaced and not flushed.
  cache_ = std::make_unique<XBlockCache>(file_, nodeSize_, nodeBuffers_);
  try {
    if (file_.broken()) {
      // Thrown to reach the handler below, which marks the tree broken. The error does not leave
      // reload, so changeWhole rethrows the original one.
      throw RWFileErr::writeError();
    }
    if (oldForm_) {
      header_.root = file_.readWord(start_);
      countKnown_ = false;
    } else {
      unsigned char raw[XDiskTreeHeader::kBytes];
      file_.readAt(start_, raw, sizeof raw);
      header_.decode(raw);
      written_.assign(raw, raw + sizeof raw);
    }
  } catch (const RWxmsg&) {
    broken_ = true;
  }
}

bool XDiskTree::insert(std::string_view key, int32_t value) {
  return changeWhole([&] { return insertOnce(key, value); });
}

bool XDiskTree::remove(std::string_view key, std::string* storedKey, int32_t* value) {
  return changeWhole([&] { return removeOnce(key, storedKey, value); });
}

bool XDiskTree::replaceValue(std::string_view key, int32_t newValue, int32_t* oldValue) {
  return changeWhole([&] { return replaceOnce(key, newValue, oldValue); });
}

XDiskTree::~XDiskTree() {
  // Every change writes the header; only a count found by a walk may still be unwritten.
  if (broken_ || file_.broken() || !headerChanged()) {
    return;
  }
  try {
    writeHeader();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing may leave a destructor
    // The header was written at the last flush; the callers have already seen the error that
    // made this write fail.
  }
}

void XDiskTree::writeHeader() {
  if (oldForm_) {
    file_.writeWord(start_, header_.root);
    return;
  }
  unsigned char raw[XDiskTreeHeader::kBytes];
  header_.encode(raw);
  file_.writeAt(start_, raw, sizeof raw);
  // Remembers the bytes as written, for headerChanged to compare with.
  written_.assign(raw, raw + sizeof raw);
}

bool XDiskTree::headerChanged() const {
  // The older form keeps no copy of its written header, so it always counts as changed.
  if (oldForm_) {
    return true;
  }
  unsigned char raw[XDiskTreeHeader::kBytes];
  header_.encode(raw);
  return written_ != std::vector<unsigned char>(raw, raw + sizeof raw);
}

void XDiskTree::flush() {
  if (broken_) {
    throw RWFileErr::writeError();
  }
  writeHeader();
  if (!cache_->flush()) {
    throw RWFileErr::writeError();
  }
}

int32_t XDiskTree::entries(bool recount) {
  // The walked count reaches the file with the next header write. The older form has no place for
  // it, so its entries are counted again after each opening or reload.
  if (recount || !countKnown_) {
    int32_t count = 0;
    applyInOrder(header_.root, [&count](std::string_view, int32_t) { ++count; });
    header_.entries = count;
    countKnown_ = true;
  }
  return header_.entries;
}

// Builds the padded form in which keys are stored and compared. With a key length of 4, "ab" gets
// two NUL bytes and "abcdef" becomes "abcd", so keys that agree in their first keyLen_ bytes are
// one key. Unless keys are raw, the text also ends at its first NUL.
std::string XDiskTree::encodeKey(std::string_view key) const {
  std::string k(idx(keyLen_), '\0');
  size_t len = std::min(key.size(), idx(keyLen_));
  if (!raw_) {
    len = std::min(len, key.find('\0'));
  }
  std::copy_n(key.begin(), len, k.begin());
  return k;
}

// Undoes the padding for text keys; a key that fills its slot has no NUL and is returned whole.
// Raw keys keep their padding, since a zero byte may belong to them.
std::string XDiskTree::storedKey(const unsigned char* slot) const {
  size_t len = idx(keyLen_);
  if (!raw_) {
    len = static_cast<size_t>(std::find(slot, slot + len, 0) - slot);
  }
  return {slot, slot + len};
}

// Bytes compare as unsigned, and a shorter text key sorts before its extensions because its NUL is
// the smallest byte. For text keys whatever follows a common NUL is ignored.
int XDiskTree::compare(const unsigned char* a, const unsigned char* b) const {
  for (int32_t i = 0; i < keyLen_; ++i) {
    if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
    if (!raw_ && a[i] == 0) {
      return 0;
    }
  }
  return 0;
}

// Gives the index of the first key not less than k, or n when there is none; this is also the
// child to descend into when the key differs.
int32_t XDiskTree::position(const Node& node, const unsigned char* k) const {
  const int32_t n = node.n;
  if (n == 0 || compare(node.key(0), k) >= 0) {
    return 0;
  }
  if (compare(node.key(n - 1), k) < 0) {
    return n;
  }
  int32_t lo = 0;
  int32_t hi = n - 1;
  // The two tests above establish key(lo) < k <= key(hi), and each step keeps it. For keys b, d,
  // f, h and a search for e, the pair goes from (0, 3) to (1, 3) to (1, 2), and the result is 2.
  while (hi - lo > 1) {
    const int32_t mid = (lo + hi) / 2;
    if (compare(node.key(mid), k) >= 0) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

XDiskTree::Node XDiskTree::newNode() const {
  Node node;
  node.k = keyLen_;
  // One slot more than the file form in each array, so that insertAt can overfill a node to 2M + 1
  // keys before it is split.
  node.child.assign(idx(2 * m_ + 2), kNone);
  node.value.assign(idx(2 * m_ + 1), 0);
  node.keys.assign(idx(2 * m_ + 1) * idx(keyLen_), 0);
  return node;
}

XDiskTree::Node XDiskTree::readNode(int32_t at, int depth) {
  // The limit also ends a descent through links that form a loop.
  if (depth > kMaxDepth) {
    throw storeDamage("tree deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  // The word before a block holds its size including that word itself, hence the extra 4.
  if (!file_.holds(at, nodeSize_) || file_.readWord(at - 4) < nodeSize_ + 4) {
    throw storeDamage("tree node outside its block");
  }
  if (!cache_->read(at, io_.data())) {
    throw RWFileErr::readError();
  }
  Node node = newNode();
  node.at = at;
  const unsigned char* p = io_.data();
  node.n = getInt(p);
  // The count is tested before it is used as a loop bound, as it indexes both io_ and the node's
  // arrays.
  if (node.n < 0 || node.n > 2 * m_) {
    throw storeDamage("tree node count " + std::to_string(node.n));
  }
  for (int32_t i = 0; i <= node.n; ++i) {
    node.child[idx(i)] = getInt(p + 4 + 4 * idx(i));
  }
  const bool leaf = node.child[0] == kNone;
  if (!leaf && node.n == 0) {
    throw storeDamage("inner tree node without keys");
  }
  for (int32_t i = 0; i <= node.n; ++i) {
    const int32_t c = node.child[idx(i)];
    // A leaf must have no links at all; an inner node's links must not lead back to itself and
    // must have room for a whole node in the file.
    if (leaf ? c != kNone : (c == at || !file_.holds(c, nodeSize_))) {
      throw storeDamage("bad child link in a tree node");
    }
  }
  // Sections have fixed places whatever the count: links start at byte 4, values after 2M + 1
  // links at 8 + 8M, keys after 2M values at 8 + 16M.
  const unsigned char* values = p + 8 + 8 * idx(m_);
  const unsigned char* keys = p + 8 + 16 * idx(m_);
  for (int32_t i = 0; i < node.n; ++i) {
    node.value[idx(i)] = getInt(values + 4 * idx(i));
  }
  std::copy_n(keys, idx(node.n) * idx(keyLen_), node.keys.begin());
  return node;
}

void XDiskTree::writeNode(const Node& node) {
  unsigned char* p = io_.data();
  // io_ still holds the last node read or written; clearing it keeps those bytes out of the unused
  // slots. The node must have at most 2M keys here.
  std::fill(io_.begin(), io_.end(), 0);
  putInt(p, node.n);
  for (int32_t i = 0; i <= 2 * m_; ++i) {
    putInt(p + 4 + 4 * idx(i), i <= node.n ? node.child[idx(i)] : kNone);
  }
  unsigned char* values = p + 8 + 8 * idx(m_);
  for (int32_t i = 0; i < node.n; ++i) {
    putInt(values + 4 * idx(i), node.value[idx(i)]);
  }
  std::copy_n(node.keys.begin(), idx(node.n) * idx(keyLen_), p + 8 + 16 * idx(m_));
  if (!cache_->write(p, node.at)) {
    throw RWFileErr::writeError();
  }
}

int32_t XDiskTree::allocateNode() {
  return file_.allocate(nodeSize_);
}

// Inner nodes carry values too, so a match can end the search at any level. An absent key runs
// into the kNone link below a leaf; then *value is kNone and the caller's key string is left as it
// was.
bool XDiskTree::find(std::string_view key, std::string* storedKeyOut, int32_t* value) {
  if (value != nullptr) {
    *value = kNone;
  }
  const std::string k = encodeKey(key);
  const auto* kp = reinterpret_cast<const unsigned char*>(k.data());  // NOLINT: byte view
  int32_t at = header_.root;
  for (int depth = 0; at != kNone; ++depth) {
    const Node node = readNode(at, depth);
    const int32_t i = position(node, kp);
    if (i < node.n && compare(node.key(i), kp) == 0) {
      if (storedKeyOut != nullptr) {
        *storedKeyOut = storedKey(node.key(i));
      }
      if (value != nullptr) {
        *value = node.value[idx(i)];
      }
      return true;
    }
    at = node.child[idx(i)];
  }
  return false;
}

// Changes the value in place; neither the tree's shape nor its header is touched.
bool XDiskTree::replaceOnce(std::string_view key, int32_t newValue, int32_t* oldValue) {
  if (oldValue != nullptr) {
    *oldValue = kNone;
  }
  const std::string k = encodeKey(key);
  const auto* kp = reinterpret_cast<const unsigned char*>(k.data());  // NOLINT: byte view
  int32_t at = header_.root;
  for (int depth = 0; at != kNone; ++depth) {
    Node node = readNode(at, depth);
    const int32_t i = position(node, kp);
    if (i < node.n && compare(node.key(i), kp) == 0) {
      if (oldValue != nullptr) {
        *oldValue = node.value[idx(i)];
      }
      node.value[idx(i)] = newValue;
      writeNode(node);
      return true;
    }
    at = node.child[idx(i)];
  }
  return false;
}

bool XDiskTree::insertOnce(std::string_view key, int32_t value) {
  const std::string k = encodeKey(key);
  const auto* kp = reinterpret_cast<const unsigned char*>(k.data());  // NOLINT: byte view
  bool inserted = true;
  if (header_.root == kNone) {
    Node leaf = newNode();
    leaf.at = allocateNode();
    leaf.insertAt(0, kp, value, kNone);
    writeNode(leaf);
    header_.root = leaf.at;
  } else {
    Up up;
    const Outcome outcome = insertInto(header_.root, kp, value, 0, up);
    inserted = outcome != Outcome::kPresent;
    if (outcome == Outcome::kSplit) {
      // The tree grows in height only here, above the old root, which keeps the leaves at one
      // depth. The old root stays as child 0 with the lower half.
      Node root = newNode();
      root.at = allocateNode();
      root.child[0] = header_.root;
      root.insertAt(0, reinterpret_cast<const unsigned char*>(up.key.data()),  // NOLINT
                    up.value, up.right);
      writeNode(root);
      header_.root = root.at;
      writeHeader();
    }
  }
  // A key already present keeps its old value, and insert returns false.
  if (inserted) {
    // While countKnown_ is false this number means nothing, and entries() replaces it by a walk.
    header_.entries = addCount(header_.entries, 1);
  }
  flush();
  return inserted;
}

XDiskTree::Outcome XDiskTree::insertInto(
    int32_t at, const unsigned char* k, int32_t v, int depth, Up& up) {
  // This copy stays valid across the recursion, because the levels below write only their own
  // nodes and pass any change for this one through `up`.
  Node node = readNode(at, depth);
  const int32_t i = position(node, k);
  if (i < node.n && compare(node.key(i), k) == 0) {
    return Outcome::kPresent;
  }
  if (node.leaf()) {
    node.insertAt(i, k, v, kNone);
  } else {
    const Outcome below = insertInto(node.child[idx(i)], k, v, depth + 1, up);
    if (below != Outcome::kSplit) {
      return below;
    }
    // Child i now holds the lower half, so the separator goes in at i and the new right node
    // becomes child i + 1.
    node.insertAt(i, reinterpret_cast<const unsigned char*>(up.key.data()),  // NOLINT
                  up.value, up.right);
  }
  if (node.n <= 2 * m_) {
    writeNode(node);
    return Outcome::kDone;
  }
  // 2M + 1 keys: the first M stay, key M goes up, the last M move to a new right node.
  Node right = newNode();
  // With M = 2 the node has keys 0 to 4: keys 0 and 1 stay with children 0 to 2, key 2 goes up,
  // and keys 3 and 4 move with children 3 to 5.
  right.at = allocateNode();
  right.n = m_;
  std::copy_n(node.key(m_ + 1), idx(m_) * idx(keyLen_), right.key(0));
  std::copy_n(node.value.begin() + m_ + 1, m_, right.value.begin());
  std::copy_n(node.child.begin() + m_ + 1, m_ + 1, right.child.begin());
  up.key.assign(reinterpret_cast<const char*>(node.key(m_)), idx(keyLen_));  // NOLINT
  up.value = node.value[idx(m_)];
  up.right = right.at;
  node.n = m_;
  writeNode(right);
  writeNode(node);
  return Outcome::kSplit;
}

bool XDiskTree::removeOnce(std::string_view key, std::string* storedKeyOut, int32_t* value) {
  if (value != nullptr) {
    *value = kNone;
  }
  if (header_.root == kNone) {
    return false;
  }
  const std::string k = encodeKey(key);
  const auto* kp = reinterpret_cast<const unsigned char*>(k.data());  // NOLINT: byte view
  Node root = readNode(header_.root, 0);
  std::string removedKey;
  int32_t removedValue = kNone;
  if (!removeIn(root, kp, 0, &removedKey, &removedValue)) {
    return false;
  }
  header_.entries = addCount(header_.entries, -1);
  // A leaf root that lost its last key has kNone as child 0, which leaves an empty tree. An inner
  // root emptied by a merge has the merged node there, and the tree becomes one level lower.
  if (root.n == 0) {
    file_.deallocate(root.at);
    header_.root = root.child[0];
  }
  // The count goes to the file with the change, so that an undone change and the header
  // always agree.
  writeHeader();
  if (storedKeyOut != nullptr) {
    *storedKeyOut = removedKey;
  }
  if (value != nullptr) {
    *value = removedValue;
  }
  return true;
}

XDiskTree::Node XDiskTree::spineLeaf(int32_t at, int depth) {
  for (;; ++depth) {
    Node node = readNode(at, depth);
    // removeIn takes key 0 of the returned leaf, so an empty one must be caught first.
    if (node.n == 0) {
      throw storeDamage("empty tree node below the root");
    }
    if (node.leaf()) {
      return node;
    }
    at = node.child[0];
  }
}

// Works on the caller's copy of the node, so the caller can see from node.n whether it became too
// short. A short node is repaired one level up, where its siblings can be reached; the root has no
// minimum.
bool XDiskTree::removeIn(
    Node& node, const unsigned char* k, int depth, std::string* key, int32_t* v) {
  const int32_t i = position(node, k);
  const bool found = i < node.n && compare(node.key(i), k) == 0;
  if (node.leaf()) {
    if (!found) {
      return false;
    }
    *key = storedKey(node.key(i));
    *v = node.value[idx(i)];
    node.eraseAt(i);
    writeNode(node);
    return true;
  }
  int32_t ci = i;
  if (found) {
    // Swap with the successor, the first key of the leftmost leaf of child i + 1; the removal
    // then ends in that leaf.
    Node leaf = spineLeaf(node.child[idx(i + 1)], depth + 1);
    // The order is broken for a moment, but k is smaller than all other keys under child i + 1, so
    // the search for it there takes position 0 at each level and finds it. Both nodes must be
    // written first, because the descent reads the leaf again.
    std::swap_ranges(leaf.key(0), leaf.key(1), node.key(i));
    std::swap(leaf.value[0], node.value[idx(i)]);
    writeNode(leaf);
    writeNode(node);
    ci = i + 1;
  }
  Node child = readNode(node.child[idx(ci)], depth + 1);
  if (!removeIn(child, k, depth + 1, key, v)) {
    return false;
  }
  if (child.n < fill_) {
    repair(node, ci, child, depth + 1);
  }
  return true;
}

// Prefers borrowing, which needs a sibling with more than fill_ keys: left first, then right. If
// neither can give one, the child merges with its right sibling, or with the left one when it is
// the last child.
void XDiskTree::repair(Node& parent, int32_t i, Node& child, int depth) {
  const int32_t n = parent.n;
  auto sibling = [&](int32_t j) {
    Node s = readNode(parent.child[idx(j)], depth);
    if (s.leaf() != child.leaf()) {
      throw storeDamage("tree leaves at different depths");
    }
    return s;
  };
  if (i > 0) {
    Node left = sibling(i - 1);
    if (left.n > fill_) {
      borrowLeft(parent, i, child, left);
    } else if (i == n) {
      // merge takes the index of the separator, which lies between children i - 1 and i.
      merge(parent, i - 1, left, child);
    } else {
      Node right = sibling(i + 1);
      if (right.n > fill_) {
        borrowRight(parent, i, child, right);
      } else {
        merge(parent, i, child, right);
      }
    }
    return;
  }
  // Child 1 exists because readNode refuses an inner node without keys.
  Node right = sibling(1);
  if (right.n > fill_) {
    borrowRight(parent, 0, child, right);
  } else {
    merge(parent, 0, child, right);
  }
}

// Rotates one key through the parent. Child [a], separator c and right [d, e, f] become child [a,
// c], separator d and right [e, f]. The first link of `right` holds keys between c and d, so it
// becomes the child's last link.
void XDiskTree::borrowRight(Node& parent, int32_t i, Node& child, Node& right) {
  std::string key(reinterpret_cast<const char*>(right.key(0)), idx(keyLen_));  // NOLINT
  const int32_t value = right.value[0];
  const int32_t moved = right.child[0];
  right.eraseFront();
  writeNode(right);
  std::string separator(reinterpret_cast<const char*>(parent.key(i)), idx(keyLen_));  // NOLINT
  const int32_t separatorValue = parent.value[idx(i)];
  std::copy_n(key.begin(), idx(keyLen_), parent.key(i));
  parent.value[idx(i)] = value;
  writeNode(parent);
  child.insertAt(child.n, reinterpret_cast<const unsigned char*>(separator.data()),  // NOLINT
                 separatorValue, moved);
  writeNode(child);
}

// The mirror of borrowRight: the last key of `left` goes up, the old separator comes down to the
// child's front, and the last link of `left` moves along with it.
void XDiskTree::borrowLeft(Node& parent, int32_t i, Node& child, Node& left) {
  const int32_t last = left.n - 1;
  std::string key(reinterpret_cast<const char*>(left.key(last)), idx(keyLen_));  // NOLINT
  const int32_t value = left.value[idx(last)];
  const int32_t moved = left.child[idx(left.n)];
  left.child[idx(left.n)] = kNone;
  --left.n;
  writeNode(left);
  std::string separator(reinterpret_cast<const char*>(parent.key(i - 1)),  // NOLINT
                        idx(keyLen_));
  const int32_t separatorValue = parent.value[idx(i - 1)];
  std::copy_n(key.begin(), idx(keyLen_), parent.key(i - 1));
  parent.value[idx(i - 1)] = value;
  writeNode(parent);
  // The separator goes in front, with the old child 0 as its right child.
  const int32_t oldFirst = child.child[0];
  child.insertAt(0, reinterpret_cast<const unsigned char*>(separator.data()),  // NOLINT
                 separatorValue, oldFirst);
  // insertAt sets only a right child, so the old first link now stands in slots 0 and 1; slot 0
  // takes the moved link, whose keys lie below the separator.
  child.child[0] = moved;
  writeNode(child);
}

void XDiskTree::merge(Node& parent, int32_t j, Node& left, Node& right) {
  // Tested before anything is copied, since the joined keys must fit in one node of the file.
  if (left.n + 1 + right.n > 2 * m_) {
    throw storeDamage("tree nodes too full to merge");
  }
  std::string separator(reinterpret_cast<const char*>(parent.key(j)), idx(keyLen_));  // NOLINT
  const int32_t separatorValue = parent.value[idx(j)];
  // Drops the separator and the link to `right` together, so the separator had to be copied
  // before. The link to `left` stays.
  parent.eraseAt(j);
  writeNode(parent);
  const int32_t base = left.n;
  std::copy_n(separator.begin(), idx(keyLen_), left.key(base));
  left.value[idx(base)] = separatorValue;
  std::copy_n(right.key(0), idx(right.n) * idx(keyLen_), left.key(base + 1));
  std::copy_n(right.value.begin(), right.n, left.value.begin() + base + 1);
  // The links of `right` follow the last link of `left`, which keeps its place just before the
  // separator. They are one more than the keys.
  std::copy_n(right.child.begin(), right.n + 1, left.child.begin() + base + 1);
  left.n = base + 1 + right.n;
  writeNode(left);
  file_.deallocate(right.at);
}

void XDiskTree::applyInOrder(int32_t node, const Visitor& visit) {
  // A sound tree has no more nodes than the file has room for; more visits mean shared or
  // cyclic links.
  int64_t budget = (file_.endOfData() - file_.blocksStart()) / (nodeSize_ + 4) + 1;
  walk(node, 0, budget, visit);
}

// Visits child i before key i and the last child after the last key, which gives ascending order.
// The budget is shared by reference across the whole recursion. The visitor sees the key with its
// padding, and the view is valid only during the call because it points into the local node.
void XDiskTree::walk(int32_t at, int depth, int64_t& budget, const Visitor& visit) {
  if (at == kNone) {
    return;
  }
  if (--budget < 0) {
    throw storeDamage("tree links are shared or cyclic");
  }
  const Node node = readNode(at, depth);
  const bool leaf = node.leaf();
  for (int32_t i = 0; i < node.n; ++i) {
    if (!leaf) {
      walk(node.child[idx(i)], depth + 1, budget, visit);
    }
    visit(std::string_view(reinterpret_cast<const char*>(node.key(i)),  // NOLINT: byte view
                           idx(keyLen_)),
          node.value[idx(i)]);
  }
  if (!leaf) {
    walk(node.child[idx(node.n)], depth + 1, budget, visit);
  }
}

}  // namespace corvia
