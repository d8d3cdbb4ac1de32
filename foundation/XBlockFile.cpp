#include "foundation/XBlockFile.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string_view>
#include <vector>

#include "foundation/XFreeList.h"
#include "platform/File.h"
#include "platform/SafeFile.h"

namespace corvia {

namespace {

constexpr int32_t kNewTag = XFreeListPage::kBytes;
constexpr int32_t kOldTag = XOldFreeListPage::kBytes;
constexpr size_t kReadCacheBytes = size_t{4} * 1024 * 1024;
constexpr char kJournalMagic[] = "XBJ1";
constexpr size_t kJournalHeader = 20;
constexpr int64_t kRecordHead = 12;
// A record longer than this is damage (a store write is never this long).
constexpr uint32_t kMaxRecord = 64u << 20;

void putLe64(unsigned char* p, uint64_t v) {
  putLe32(p, static_cast<uint32_t>(v));
  putLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t getLe64(const unsigned char* p) {
  return getLe32(p) | (static_cast<uint64_t>(getLe32(p + 4)) << 32);
}

// FNV-1a, 32 bits, continued from `h`.
uint32_t check(const unsigned char* p, size_t n, uint32_t h = 2166136261u) {
  for (size_t i = 0; i < n; ++i) {
    h = (h ^ p[i]) * 16777619u;
  }
  return h;
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());  // NOLINT: byte view
}

}  // namespace

RWExternalErr storeDamage(const std::string& what) {
  return RWExternalErr("[DAMAGED] Damaged store file: " + what);
}

XBlockFile::XBlockFile(const std::string& name) : name_(name) {
  file_ = std::make_unique<RWFile>(name, "rb+");
  bool created = false;
  if (!file_->isValid() && !RWFile::Exists(name)) {
    // Only a missing file is created; an existing one that failed to open is never
    // truncated. Store files may hold what only their user should read.
    file_ = std::make_unique<RWFile>(name, "wb+x", 0600);
    created = file_->isValid();
  }
  if (!file_->isValid()) {
    return;
  }
  if (created) {
    // A journal beside a new file belongs to a file that is gone.
    if (RWFile::Exists(journalName(name))) {
      (void)RWFile(journalName(name), "rb+").Erase();  // nothing to do here when it fails
    }
  } else if (RWFile::Exists(journalName(name))) {
    playBackJournal();
  }
  // The store's file has one owner; reads of nodes and pages are served from memory.
  file_->EnableReadCache(kReadCacheBytes);
  file_->SetWriteGuard([this](int64_t offset, size_t n) { return guard(offset, n); });
  if (file_->IsEmpty() || formattingWasCut()) {
    if (!file_->IsEmpty() && !file_->Truncate(0)) {
      throw RWFileErr::writeError();
    }
    format();
  } else {
    readHeader();
  }
}

XBlockFile::~XBlockFile() = default;

std::optional<std::string> XBlockFile::keepDamaged(const std::string& name, std::string_view what) {
  std::optional<std::string> kept =
      platform::keepDamagedFile(name, what, platform::KeepMode::kMove);
  if (kept && RWFile::Exists(journalName(name))) {
    // The journal belongs to the damaged file, never to the new one (a new file drops a
    // journal it finds beside it, should this rename fail).
    (void)platform::renameFile(journalName(name), journalName(*kept));
  }
  return kept;
}

// Undoes an update that a killed process or a failed write left unfinished: the old bytes
// of every whole record go back, then the file is cut to its old length. The journal is
// cleared only when all of that worked.
void XBlockFile::playBackJournal() {
  RWFile journal(journalName(name_), "rb+");
  if (!journal.isValid()) {
    throw RWFileErr::readError();
  }
  const int64_t size = journal.size();
  if (size < 0) {
    throw RWFileErr::readError();
  }
  unsigned char head[kJournalHeader];
  if (size < static_cast<int64_t>(kJournalHeader)) {
    return;  // cut before its first overwrite
  }
  if (!journal.ReadAt(0, reinterpret_cast<char*>(head), sizeof head)) {  // NOLINT: bytes
    throw RWFileErr::readError();
  }
  if (std::string_view(reinterpret_cast<const char*>(head), 4) != kJournalMagic ||  // NOLINT
      getLe32(head + 16) != check(head, 16)) {
    return;  // no update under way
  }
  const uint32_t number = getLe32(head + 4);
  const auto lengthBefore = static_cast<int64_t>(getLe64(head + 8));
  int64_t at = kJournalHeader;
  int records = 0;
  for (;;) {
    unsigned char rec[12];
    if (at + kRecordHead > size) {
      break;
    }
    if (!journal.ReadAt(at, reinterpret_cast<char*>(rec), sizeof rec)) {  // NOLINT: bytes
      throw RWFileErr::readError();
    }
    const uint32_t n = getLe32(rec + 8);
    if (n > kMaxRecord || at + kRecordHead + n + 4 > size) {
      break;  // the record's write never finished
    }
    std::string old(n + 4, '\0');
    if (!journal.ReadAt(at + kRecordHead, old.data(), old.size())) {
      throw RWFileErr::readError();
    }
    uint32_t h = check(rec, sizeof rec);
    h = check(bytes(old), n, h);
    unsigned char num[4];
    putLe32(num, number);
    if (getLe32(bytes(old) + n) != check(num, 4, h)) {
      break;
    }
    if (!file_->SeekTo(static_cast<int64_t>(getLe64(rec))) || !file_->Write(old.data(), n)) {
      throw RWFileErr::writeError();
    }
    at += kRecordHead + n + 4;
    ++records;
  }
  if ((file_->size() > lengthBefore && !file_->Truncate(lengthBefore)) || !file_->Flush()) {
    throw RWFileErr::writeError();
  }
  const unsigned char zero[4] = {};
  if (!journal.SeekTo(0) || !journal.Write(reinterpret_cast<const char*>(zero), 4)) {  // NOLINT
    throw RWFileErr::writeError();
  }
  std::fprintf(stderr, "store file %s: an unfinished change was undone (%d records)\n",
               name_.c_str(), records);
}

XBlockFile::Update::Update(XBlockFile& file) : file_(file) {
  file_.begin();
}

// NOLINTNEXTLINE(bugprone-exception-escape): end(false) undoes, which never throws
XBlockFile::Update::~Update() {
  if (!done_) {
    file_.end(false);
  }
}

void XBlockFile::Update::commit() {
  done_ = true;
  file_.end(true);
}

void XBlockFile::begin() {
  if (broken_ || !file_->isValid()) {
    throw RWFileErr::writeError();
  }
  if (depth_++ > 0) {
    return;
  }
  innerFailed_ = false;
  lengthBefore_ = file_->size();
  ++updateNumber_;
  journalEnd_ = 0;
  kept_.clear();
  old_.clear();
}

void XBlockFile::end(bool commit) {
  if (depth_ == 0) {
    return;
  }
  if (!commit) {
    innerFailed_ = true;
  }
  if (--depth_ > 0) {
    return;
  }
  if (!innerFailed_ && (journalEnd_ == 0 || clearJournal())) {
    old_.clear();
    kept_.clear();
    return;
  }
  undo();
  if (commit) {
    throw RWFileErr::writeError();
  }
}

// Clears the journal's magic: from here the update is final.
bool XBlockFile::clearJournal() {
  const unsigned char zero[4] = {};
  return journal_->SeekTo(0) &&
         journal_->Write(reinterpret_cast<const char*>(zero), sizeof zero);  // NOLINT: bytes
}

// Puts back what the update overwrote, newest first, cuts the file to its old length and
// reads the header again. Never throws; on failure the file is broken.
void XBlockFile::undo() {
  bool ok = true;
  for (auto it = old_.rbegin(); it != old_.rend() && ok; ++it) {
    ok = file_->SeekTo(it->first) && file_->Write(it->second.data(), it->second.size());
  }
  ok = ok && (file_->size() <= lengthBefore_ || file_->Truncate(lengthBefore_));
  ok = ok && (journalEnd_ == 0 || clearJournal());
  old_.clear();
  kept_.clear();
  if (!ok) {
    broken_ = true;
    return;
  }
  try {
    readHeader();
  } catch (const RWxmsg&) {
    broken_ = true;
  }
}

bool XBlockFile::guard(int64_t offset, size_t n) {
  if (broken_) {
    return false;
  }
  if (depth_ == 0 || n == 0 || unjournalled_) {
    return true;
  }
  int64_t from = offset;
  const int64_t to = std::min(offset + static_cast<int64_t>(n), lengthBefore_);
  // Walk the kept ranges that reach into [from, to) and journal the gaps between them.
  auto it = kept_.upper_bound(from);
  if (it != kept_.begin()) {
    --it;
  }
  while (from < to) {
    while (it != kept_.end() && it->second <= from) {
      ++it;
    }
    if (it != kept_.end() && it->first <= from) {
      from = it->second;
      continue;
    }
    const int64_t gapEnd = it == kept_.end() ? to : std::min(to, it->first);
    if (!journalRange(from, gapEnd)) {
      return false;
    }
    from = gapEnd;
  }
  return true;
}

bool XBlockFile::journalRange(int64_t from, int64_t to) {
  std::string old(static_cast<size_t>(to - from), '\0');
  if (!file_->ReadAt(from, old.data(), old.size())) {
    return false;
  }
  // The first record of an update goes out in one write with the journal's header.
  std::string head;
  if (journalEnd_ == 0) {
    if (journal_ == nullptr) {
      // Emptied at this object's first update: behind the records of an update lie those of
      // earlier ones, and a run before this one numbered its updates the same way, so its
      // records would pass for this update's own.
      journal_ = std::make_unique<RWFile>(journalName(name_), "wb+", 0600);
    }
    if (!journal_->isValid()) {
      return false;
    }
    unsigned char h[kJournalHeader];
    std::copy_n(kJournalMagic, 4, h);
    putLe32(h + 4, updateNumber_);
    putLe64(h + 8, static_cast<uint64_t>(lengthBefore_));
    putLe32(h + 16, check(h, 16));
    head.assign(reinterpret_cast<const char*>(h), sizeof h);  // NOLINT: byte view
  }
  std::string rec(static_cast<size_t>(kRecordHead), '\0');
  auto* r = reinterpret_cast<unsigned char*>(rec.data());  // NOLINT: byte view
  putLe64(r, static_cast<uint64_t>(from));
  putLe32(r + 8, static_cast<uint32_t>(old.size()));
  rec += old;
  unsigned char num[4];
  putLe32(num, updateNumber_);
  unsigned char sum[4];
  putLe32(sum, check(num, 4, check(bytes(rec), rec.size())));
  rec.append(reinterpret_cast<const char*>(sum), 4);  // NOLINT: byte view
  rec.insert(0, head);
  if (!journal_->SeekTo(journalEnd_) || !journal_->Write(rec.data(), rec.size())) {
    return false;
  }
  journalEnd_ += static_cast<int64_t>(rec.size());
  kept_[from] = to;
  old_.emplace_back(from, std::move(old));
  return true;
}

bool XBlockFile::sync() {
  return file_->isValid() && !broken_ && file_->Flush();
}

// The header and the empty head page go out in one write, so that no file is ever left
// with a header and no page.
void XBlockFile::format() {
  pageSize_ = kNewTag;
  firstBlock_ = kNone;
  endOfData_ = blocksStart();
  unsigned char image[kHeaderBytes + kNewTag];
  putLe32(image, static_cast<uint32_t>(firstBlock_));
  putLe32(image + 4, static_cast<uint32_t>(endOfData_));
  putLe32(image + 8, static_cast<uint32_t>(pageSize_));
  XFreeListPage{}.encode(image + kHeaderBytes);
  writeAt(0, image, sizeof image);
  freeList_ = std::make_unique<XFreeList>(*this, false);
}

// A file with a whole header that says nothing was ever allocated, but shorter than its
// head page, holds nothing: its formatting was cut short (a full disk took part of the one
// write), and it is formatted again.
bool XBlockFile::formattingWasCut() {
  const int64_t size = file_->size();
  if (size < kHeaderBytes || size >= kHeaderBytes + kNewTag) {
    return false;
  }
  unsigned char header[kHeaderBytes];
  if (!file_->ReadAt(0, reinterpret_cast<char*>(header), sizeof header)) {  // NOLINT: bytes
    return false;
  }
  const auto tag = static_cast<int32_t>(getLe32(header + 8));
  return static_cast<int32_t>(getLe32(header)) == kNone && (tag == kNewTag || tag == kOldTag) &&
         size < kHeaderBytes + tag;
}

void XBlockFile::readHeader() {
  unsigned char header[kHeaderBytes];
  readAt(0, header, sizeof header);
  const auto tag = static_cast<int32_t>(getLe32(header + 8));
  if (tag != kNewTag && tag != kOldTag) {
    throw RWExternalErr("[FLIST] Free list size error: expected " + std::to_string(kNewTag) +
                        ", got " + std::to_string(tag));
  }
  pageSize_ = tag;
  firstBlock_ = static_cast<int32_t>(getLe32(header));
  endOfData_ = static_cast<int32_t>(getLe32(header + 4));
  if (endOfData_ < blocksStart()) {
    throw storeDamage("end of data " + std::to_string(endOfData_));
  }
  if (firstBlock_ != kNone && !holds(firstBlock_, 0)) {
    throw storeDamage("first block " + std::to_string(firstBlock_));
  }
  if (tag == kNewTag) {
    freeList_ = std::make_unique<XFreeList>(*this, false);
  } else {
    freeList_ = std::make_unique<XOldFreeList>(*this, false);
  }
}

int32_t XBlockFile::allocate(int32_t n) {
  return allocate(n, nullptr);
}

int32_t XBlockFile::allocateWith(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(kMaxRequest)) {
    throw RWBoundsErr("[ALLOC] Block size out of range: " + std::to_string(bytes.size()));
  }
  return allocate(static_cast<int32_t>(bytes.size()),
                  reinterpret_cast<const unsigned char*>(bytes.data()));  // NOLINT: bytes
}

int32_t XBlockFile::allocate(int32_t n, const unsigned char* contents) {
  if (n < 0 || n > kMaxRequest) {
    throw RWBoundsErr("[ALLOC] Block size out of range: " + std::to_string(n));
  }
  if (!freeList_) {
    throw RWFileErr::seekError();
  }
  const int32_t d = freeList_->allocate(n, contents);
  if (firstBlock_ == kNone) {
    writeWord(0, d);
    firstBlock_ = d;
  }
  return d;
}

void XBlockFile::deallocate(int32_t d) {
  if (d == kNone || d == firstBlock_) {
    return;
  }
  if (!freeList_) {
    throw RWFileErr::seekError();
  }
  freeList_->deallocate(d);
}

void XBlockFile::setEndOfData(int32_t end) {
  writeWord(4, end);
  endOfData_ = end;
}

bool XBlockFile::tryReadAt(int64_t offset, unsigned char* p, size_t n) {
  return file_->SeekTo(offset) && file_->Read(reinterpret_cast<char*>(p), n);  // NOLINT: bytes
}

bool XBlockFile::tryWriteAt(int64_t offset, const unsigned char* p, size_t n) {
  if (file_->SeekTo(offset) && file_->Write(reinterpret_cast<const char*>(p), n)) {  // NOLINT
    return true;
  }
  // The file may now hold part of the write: outside an update nothing can undo it.
  if (depth_ == 0) {
    broken_ = true;
  }
  return false;
}

void XBlockFile::readAt(int64_t offset, unsigned char* p, size_t n) {
  if (!file_->SeekTo(offset)) {
    throw RWFileErr::seekError();
  }
  if (!file_->Read(reinterpret_cast<char*>(p), n)) {  // NOLINT: byte buffer
    throw RWFileErr::readError();
  }
}

void XBlockFile::writeAt(int64_t offset, const unsigned char* p, size_t n) {
  if (!file_->SeekTo(offset)) {
    throw RWFileErr::seekError();
  }
  if (!tryWriteAt(offset, p, n)) {
    throw RWFileErr::writeError();
  }
}

void XBlockFile::writeWord(int64_t offset, int32_t v) {
  unsigned char b[4];
  putLe32(b, static_cast<uint32_t>(v));
  writeAt(offset, b, sizeof b);
}

int32_t XBlockFile::readWord(int64_t offset) {
  unsigned char b[4];
  readAt(offset, b, sizeof b);
  return static_cast<int32_t>(getLe32(b));
}

void XBlockFile::overwriteAlone(int64_t offset, const char* bytes, size_t n) {
  assert(depth_ > 0);
  std::string held(n, '\0');
  if (!file_->ReadAt(offset, held.data(), n)) {
    throw RWFileErr::readError();
  }
  size_t first = 0;
  while (first < n && held[first] == bytes[first]) {
    ++first;
  }
  if (first == n) {
    return;  // the file holds these bytes already
  }
  size_t last = n - 1;
  while (held[last] == bytes[last]) {
    --last;
  }
  const int64_t from = offset + static_cast<int64_t>(first);
  const int64_t to = offset + static_cast<int64_t>(last);  // the last byte written
  // Only an outermost update that has not written yet may leave its one write unjournalled:
  // an enclosing update that fails later must be able to undo it.
  unjournalled_ = depth_ == 1 && journalEnd_ == 0 && file_->size() == lengthBefore_ &&
                  from / kAtomicPage == to / kAtomicPage && to < lengthBefore_;
  const bool ok = file_->SeekTo(from) && file_->Write(bytes + first, last - first + 1);
  unjournalled_ = false;
  if (!ok) {
    throw RWFileErr::writeError();
  }
}

bool XBlockFile::flushOutput() {
  return file_->isValid() && !broken_;
}

}  // namespace corvia
