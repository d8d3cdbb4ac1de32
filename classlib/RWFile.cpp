/*
 * Reads and writes a binary file at an offset that the object keeps itself, passing that offset to
 * the platform file on each call. Reads come down to ReadSome, which serves them from the page
 * cache when one is enabled; writes come down to the buffer form of Write, which asks the guard,
 * writes the file and only then updates the cached pages and the known size. The number overloads
 * add little-endian coding on top, and the length-prefixed helpers build on those. Truncating, or
 * a write that fails, empties the cache and forgets the size, so later reads ask the file again.
 */
#include "classlib/RWFile.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <set>
#include <unordered_map>
#include <vector>

#include "classlib/RWExceptions.h"

namespace corvia {

// Pages of the file at multiples of kPage; `valid` bytes of a page were in the file when it
// was read (fewer than kPage only at the end of the file).
struct RWFile::PageCache {
  static constexpr int64_t kPage = 4096;

  struct Page {
    int64_t index = 0;
    size_t valid = 0;
    std::vector<char> bytes;
  };

  // Rounds down to whole pages, so 10000 bytes give 2. At least one page is needed because get()
  // evicts lru.back() when full, which must exist.
  explicit PageCache(size_t bytes) : capacity(std::max<size_t>(1, bytes / kPage)) {}

  // The page holding `offset`, read from `file` when not kept; null on a read error.
  Page* get(const platform::File& file, int64_t offset) {
    const int64_t index = offset / kPage;
    auto it = pages.find(index);
    if (it != pages.end()) {
      // Splicing moves the node to the front without invalidating iterators, so the entry in pages
      // stays right. The front is the most recently used page.
      lru.splice(lru.begin(), lru, it->second);
      return &*it->second;
    }
    Page page{index, 0, std::vector<char>(kPage)};
    size_t have = 0;
    // One readAt may return less than was asked, so the loop goes on until the page is full or the
    // file ends. On an error nothing has been inserted yet.
    while (have < static_cast<size_t>(kPage)) {
      const int64_t got = file.readAt(index * kPage + static_cast<int64_t>(have),
                                      page.bytes.data() + have, static_cast<size_t>(kPage) - have);
      if (got < 0) {
        return nullptr;
      }
      if (got == 0) {
        break;
      }
      have += static_cast<size_t>(got);
    }
    page.valid = have;
    // Eviction comes before the insertion, so a page pointer returned by an earlier get() may
    // dangle after this call.
    if (pages.size() >= capacity) {
      drop(pages.find(lru.back().index));
    }
    if (have < static_cast<size_t>(kPage)) {
      partial.insert(index);
    }
    lru.push_front(std::move(page));
    pages[index] = lru.begin();
    return &lru.front();
  }

  // Brings kept pages up to date after `n` bytes were written at `offset`. A page the write
  // does not reach from its valid part (it would leave a gap) is dropped instead.
  void wrote(int64_t offset, const char* p, size_t n) {
    if (n == 0) {
      return;  // an empty write does not extend the file
    }
    const int64_t end = offset + static_cast<int64_t>(n);
    for (int64_t index = offset / kPage; index * kPage < end; ++index) {
      auto it = pages.find(index);
      if (it == pages.end()) {
        continue;
      }
      Page& page = *it->second;
      const int64_t base = index * kPage;
      const int64_t from = std::max(offset, base);
      const int64_t to = std::min(end, base + kPage);
      // Bytes between the valid part and the write are unknown here. With 100 valid bytes, a write
      // at 200 drops the page, while 50 bytes written at 100 extend it to 150.
      if (from - base > static_cast<int64_t>(page.valid)) {
        drop(it);
        continue;
      }
      std::memcpy(page.bytes.data() + (from - base), p + (from - offset),
                  static_cast<size_t>(to - from));
      page.valid = std::max(page.valid, static_cast<size_t>(to - base));
      if (page.valid == static_cast<size_t>(kPage)) {
        partial.erase(index);
      }
    }
    // A page that ended the file no longer does when the write went past it: the bytes
    // after its valid part now exist (as a hole if nothing wrote them).
    for (auto i = partial.begin(); i != partial.end();) {
      const auto it = pages.find(*i);
      // Step on before the drop, which erases this element from partial.
      ++i;
      // With 100 valid bytes in page 0, a write ending at 5010 makes bytes 100 to 4095 part of the
      // file, so the page is dropped and read afresh when next needed.
      if (it->first * kPage + static_cast<int64_t>(it->second->valid) < end) {
        drop(it);
      }
    }
  }

  // Removes the page from all three containers. The entry in pages goes last because the other two
  // erasures read through it.
  void drop(std::unordered_map<int64_t, std::list<Page>::iterator>::iterator it) {
    partial.erase(it->first);
    lru.erase(it->second);
    pages.erase(it);
  }

  void clear() {
    pages.clear();
    lru.clear();
    partial.clear();
  }

  size_t capacity;
  std::list<Page> lru;
  std::unordered_map<int64_t, std::list<Page>::iterator> pages;
  std::set<int64_t> partial;  // kept pages that end at the end of the file
};

RWFile::RWFile(const std::string& name, const char* mode, unsigned perm) : name_(name) {
  using platform::File;
  std::string m = mode == nullptr ? "" : mode;
  // Dropping each 'b' lets "rb+", "r+b" and "r+" share one branch. A mode that matches no branch
  // opens nothing.
  std::erase(m, 'b');
  if (m.empty()) {
    file_ = File::open(name, File::Mode::kReadWrite);
    if (!file_.isValid()) {
      file_ = File::open(name, File::Mode::kCreateReadWrite, perm);
    }
  } else if (m == "r") {
    file_ = File::open(name, File::Mode::kRead);
  } else if (m == "r+") {
    file_ = File::open(name, File::Mode::kReadWrite);
  } else if (m == "w" || m == "w+") {
    file_ = File::open(name, File::Mode::kCreateReadWrite, perm);
  } else if (m == "w+x" || m == "wx") {
    file_ = File::open(name, File::Mode::kCreateNew, perm);
  } else if (m == "a" || m == "a+") {
    file_ = File::open(name, m == "a" ? File::Mode::kAppend : File::Mode::kAppendRead, perm);
    offset_ = file_.isValid() ? file_.size() : 0;
  }
}

// Defined here because deleting the cache through its unique_ptr needs the complete PageCache
// type.
RWFile::~RWFile() = default;

void RWFile::EnableReadCache(size_t bytes) {
  // Append writes land at the end of the file whatever offset_ says, so the cache, which is
  // updated at offset_, could not follow them.
  if (isValid() && !file_.isAppend()) {
    cache_ = std::make_unique<PageCache>(bytes);
    knownSize_ = -1;
  }
}

int64_t RWFile::size() const {
  if (cache_ && knownSize_ >= 0) {
    return knownSize_;
  }
  const int64_t n = file_.size();
  if (cache_) {
    // A failed query stores -1, which also means unknown, so the next call asks again.
    knownSize_ = n;
  }
  return n;
}

bool RWFile::SeekTo(int64_t offset) {
  if (!isValid() || offset < 0) {
    return false;
  }
  offset_ = offset;
  return true;
}

bool RWFile::SeekToEnd() {
  const int64_t end = file_.size();
  return end >= 0 && SeekTo(end);
}

bool RWFile::Erase() {
  if (cache_) {
    cache_->clear();
  }
  knownSize_ = -1;
  if (!file_.truncate(0)) {
    return false;
  }
  offset_ = 0;
  return true;
}

void RWFile::DisableReadCache() {
  cache_.reset();
  knownSize_ = -1;
}

bool RWFile::Truncate(int64_t length) {
  if (cache_) {
    cache_->clear();
  }
  knownSize_ = -1;
  // The cache was emptied above even when the length is refused here; that costs only fresh reads.
  // The file itself is asked for its size.
  return length >= 0 && length <= file_.size() && file_.truncate(length);
}

bool RWFile::ReadAt(int64_t offset, char* buffer, size_t n) {
  const int64_t saved = offset_;
  const bool ok = SeekTo(offset) && Read(buffer, n);
  // Restored on failure too, since Read may have advanced part of the way.
  offset_ = saved;
  return ok;
}

int64_t RWFile::ReadSome(char* buffer, size_t n) {
  if (cache_ && offset_ >= 0 && n > 0) {
    const PageCache::Page* page = cache_->get(file_, offset_);
    if (page == nullptr) {
      return -1;
    }
    const auto at = static_cast<size_t>(offset_ - page->index * PageCache::kPage);
    if (at >= page->valid) {
      return 0;
    }
    // A cached read stops at the end of its page, so a short count does not mean the end of the
    // file. Asking for 10 bytes at 4090 gives 6 when the page is full, and Read loops for the
    // other 4.
    const size_t got = std::min(n, page->valid - at);
    std::memcpy(buffer, page->bytes.data() + at, got);
    offset_ += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
  }
  const int64_t got = file_.readAt(offset_, buffer, n);
  if (got > 0) {
    offset_ += got;
  }
  return got;
}

bool RWFile::Read(char* buffer, size_t n) {
  while (n > 0) {
    const int64_t got = ReadSome(buffer, n);
    if (got <= 0) {
      return false;
    }
    buffer += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool RWFile::Write(const char* buffer, size_t n) {
  // The guard runs before anything changes, so a refusal leaves the file, the cache and the offset
  // as they were.
  if (guard_ && !guard_(offset_, n)) {
    return false;
  }
  if (!file_.writeAt(offset_, buffer, n)) {
    if (cache_) {
      cache_->clear();  // the file may hold part of the write
    }
    knownSize_ = -1;
    return false;
  }
  if (cache_) {
    // Must run before offset_ moves on, as it needs the place where the bytes were written.
    cache_->wrote(offset_, buffer, n);
    if (knownSize_ >= 0 && n > 0) {
      knownSize_ = std::max(knownSize_, offset_ + static_cast<int64_t>(n));
    }
  }
  if (file_.isAppend()) {
    // The bytes went to the end, whatever the offset was; stand after them.
    offset_ = file_.size();
  } else {
    offset_ += static_cast<int64_t>(n);
  }
  return true;
}

namespace {

template <typename T>
bool readLe(RWFile& f, T& v) {
  unsigned char b[sizeof(T)];
  if (!f.Read(reinterpret_cast<char*>(b), sizeof(T))) {  // NOLINT: byte buffer
    return false;
  }
  uint32_t x = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    // The lowest byte comes first: 0x34 0x12 gives 0x1234. The 32-bit accumulator limits T to 4
    // bytes, and v is left alone when the read fails.
    x |= static_cast<uint32_t>(b[i]) << (8 * i);
  }
  v = static_cast<T>(x);
  return true;
}

template <typename T>
bool writeLe(RWFile& f, T v) {
  char b[sizeof(T)];
  // Negative values convert modulo 2^32, so an int16_t of -2 becomes 0xFFFFFFFE and its low two
  // bytes, FE FF, are written.
  const auto x = static_cast<uint32_t>(v);
  for (size_t i = 0; i < sizeof(T); ++i) {
    b[i] = static_cast<char>(x >> (8 * i));
  }
  return f.Write(b, sizeof(T));
}

}  // namespace

bool RWFile::Read(uint8_t& v) {
  return readLe(*this, v);
}

bool RWFile::Read(int16_t& v) {
  return readLe(*this, v);
}

bool RWFile::Read(uint16_t& v) {
  return readLe(*this, v);
}

bool RWFile::Read(int32_t& v) {
  return readLe(*this, v);
}

bool RWFile::Read(uint32_t& v) {
  return readLe(*this, v);
}

bool RWFile::Write(uint8_t v) {
  return writeLe(*this, v);
}

bool RWFile::Write(int16_t v) {
  return writeLe(*this, v);
}

bool RWFile::Write(uint16_t v) {
  return writeLe(*this, v);
}

bool RWFile::Write(int32_t v) {
  return writeLe(*this, v);
}

bool RWFile::Write(uint32_t v) {
  return writeLe(*this, v);
}

void writeLengthPrefixed(RWFile& file, const RWCString& text) {
  // A write guard is called twice, first for the 4-byte length and then for the bytes.
  if (!file.Write(static_cast<uint32_t>(text.length())) ||
      !file.Write(text.data(), text.length())) {
    throw RWFileErr::writeError();
  }
}

void appendLengthPrefixed(std::string& out, const RWCString& text) {
  appendLe32(out, static_cast<uint32_t>(text.length()));
  out.append(text.data(), text.length());
}

RWCString readLengthPrefixed(RWFile& file) {
  uint32_t n = 0;
  // Checking the length against the rest of the file before allocating keeps a damaged prefix from
  // asking for up to 4 GiB. In a 12-byte file read from its start, 8 bytes follow the prefix, so a
  // length of 10 raises the error.
  if (!file.Read(n) || static_cast<int64_t>(n) > file.size() - file.CurOffset()) {
    throw RWFileErr::readError();
  }
  std::string s(n, '\0');
  if (n > 0 && !file.Read(s.data(), n)) {
    throw RWFileErr::readError();
  }
  return RWCString(std::move(s));
}

}  // namespace corvia
