#include "foundation/XBlockFile.h"

#include <vector>

#include "foundation/XFreeList.h"

namespace corvia {

namespace {

constexpr int32_t kNewTag = XFreeListPage::kBytes;
constexpr int32_t kOldTag = XOldFreeListPage::kBytes;
constexpr size_t kReadCacheBytes = 4 * 1024 * 1024;

}  // namespace

RWExternalErr storeDamage(const std::string& what) {
  return RWExternalErr("[DAMAGED] Damaged store file: " + what);
}

XBlockFile::XBlockFile(const std::string& name) {
  file_ = std::make_unique<RWFile>(name, "rb+");
  if (!file_->isValid() && !RWFile::Exists(name)) {
    // Only a missing file is created; an existing one that failed to open is never
    // truncated.
    // Store files may hold what only their user should read.
    file_ = std::make_unique<RWFile>(name, "wb+x", 0600);
  }
  if (!file_->isValid()) {
    return;
  }
  // The store's file has one owner; reads of nodes and pages are served from memory.
  file_->EnableReadCache(kReadCacheBytes);
  if (file_->IsEmpty()) {
    format();
  } else {
    readHeader();
  }
}

XBlockFile::~XBlockFile() = default;

void XBlockFile::format() {
  pageSize_ = kNewTag;
  firstBlock_ = kNone;
  endOfData_ = blocksStart();
  unsigned char header[kHeaderBytes];
  putLe32(header, static_cast<uint32_t>(firstBlock_));
  putLe32(header + 4, static_cast<uint32_t>(endOfData_));
  putLe32(header + 8, static_cast<uint32_t>(pageSize_));
  writeAt(0, header, sizeof header);
  freeList_ = std::make_unique<XFreeList>(*this, true);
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
  if (n < 0 || n > kMaxRequest) {
    throw RWBoundsErr("[ALLOC] Block size out of range: " + std::to_string(n));
  }
  if (!freeList_) {
    throw RWFileErr::seekError();
  }
  const int32_t d = freeList_->allocate(n);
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
  return pass(IoOp::kSeek, offset, 0) && file_->SeekTo(offset) && pass(IoOp::kRead, offset, n) &&
         file_->Read(reinterpret_cast<char*>(p), n);  // NOLINT: byte buffer
}

bool XBlockFile::tryWriteAt(int64_t offset, const unsigned char* p, size_t n) {
  return pass(IoOp::kSeek, offset, 0) && file_->SeekTo(offset) && pass(IoOp::kWrite, offset, n) &&
         file_->Write(reinterpret_cast<const char*>(p), n);  // NOLINT: byte buffer
}

void XBlockFile::readAt(int64_t offset, unsigned char* p, size_t n) {
  if (!pass(IoOp::kSeek, offset, 0) || !file_->SeekTo(offset)) {
    throw RWFileErr::seekError();
  }
  if (!pass(IoOp::kRead, offset, n) ||
      !file_->Read(reinterpret_cast<char*>(p), n)) {  // NOLINT: byte buffer
    throw RWFileErr::readError();
  }
}

void XBlockFile::writeAt(int64_t offset, const unsigned char* p, size_t n) {
  if (!pass(IoOp::kSeek, offset, 0) || !file_->SeekTo(offset)) {
    throw RWFileErr::seekError();
  }
  if (!pass(IoOp::kWrite, offset, n) ||
      !file_->Write(reinterpret_cast<const char*>(p), n)) {  // NOLINT: byte buffer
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

bool XBlockFile::flushOutput() {
  return pass(IoOp::kFlush, -1, 0) && file_->isValid();
}

}  // namespace corvia
