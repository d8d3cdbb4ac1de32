/*
 * Wraps an RWFile as a seekable binary stream, turning mode bits into an fopen-style mode and
 * reporting offsets and sizes as 32-bit numbers. The stream is open exactly while file_ is set; on
 * a closed one, position, size and transfer calls return 0. readOnlySize_ is set when the mode is
 * exactly kRead, and until close() it replaces queries of the file's size.
 */
#include "foundation/XFileStream.h"

#include <algorithm>
#include <limits>
#include <string>

#include "platform/File.h"
#include "platform/FileSystem.h"

namespace corvia {

namespace {

// The fopen-style text of a mode, or nullptr for combinations that name no valid mode.
const char* modeText(int32_t mode) {
  std::string text;
  if ((mode & XFileStream::kRead) != 0) {
    text += "rb";
  }
  if ((mode & XFileStream::kAppend) != 0) {
    text += "ab+";
  }
  if ((mode & XFileStream::kWrite) != 0) {
    text += (mode & XFileStream::kKeep) != 0 ? "ab+" : "wb";
  } else if ((mode & XFileStream::kUpdate) != 0) {
    // Not reached when kWrite is set, so kWrite with kUpdate stays "wb", while kRead with kUpdate
    // gives "rb+".
    text += "+";
  }
  for (const char* valid : {"rb", "rb+", "wb", "ab+"}) {
    if (text == valid) {
      // Returns the literal, not text.c_str(), because text is destroyed on return.
      return valid;
    }
  }
  return nullptr;
}

// Pins instead of wrapping: 3000000000 gives 2147483647, and anything below -1 gives -1.
int32_t clampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -1, std::numeric_limits<int32_t>::max()));
}

}  // namespace

XFileStream::~XFileStream() {
  close();
}

bool XFileStream::open(const RWCString& name, int32_t mode) {
  close();
  const char* text = modeText(mode);
  if (text == nullptr) {
    return false;
  }
  auto file = std::make_unique<RWFile>(name.str(), text);
  if (file->isValid()) {
    file_ = std::move(file);
    if (mode == kRead) {
      // A negative size must become 0 here, since -1 in readOnlySize_ means that no size was
      // taken.
      readOnlySize_ = std::max(0, clampToInt32(file_->sizeWhenOpened()));
    }
  }
  return isOpen();
}

bool XFileStream::createNew(const RWCString& name) {
  close();
  auto file = std::make_unique<RWFile>(name.str(), "wb+x");
  if (file->isValid()) {
    file_ = std::move(file);
  }
  return isOpen();
}

void XFileStream::close() {
  file_.reset();
  readOnlySize_ = -1;
}

bool XFileStream::exists(const RWCString& name) {
  return platform::pathExists(name.str());
}

XTime XFileStream::modificationTime(const RWCString& name) {
  const auto mtime = platform::modificationTime(name.str());
  return mtime.has_value() ? XTime::fromUnix(*mtime) : XTime();
}

int32_t XFileStream::position() {
  return isOpen() ? clampToInt32(file_->CurOffset()) : 0;
}

// Returns the position the stream ends up at, so a refused seek shows as a result other than p.
int32_t XFileStream::seek(int32_t p) {
  if (isOpen() && p >= 0 && file_->SeekTo(p)) {
    return p;
  }
  return position();
}

int32_t XFileStream::size() {
  if (readOnlySize_ >= 0) {
    return readOnlySize_;
  }
  return isOpen() ? std::max(0, clampToInt32(file_->size())) : 0;
}

int32_t XFileStream::readRaw(char* buffer, int32_t n) {
  if (!isOpen()) {
    return 0;
  }
  // With size 100 and position 90, a request for 20 is cut to 10; at the end k is 0 and nothing is
  // read.
  const int32_t k = std::min(n, size() - position());
  if (k <= 0 || !file_->Read(buffer, static_cast<size_t>(k))) {
    return 0;
  }
  return k;
}

const platform::File* XFileStream::sendableFile() {
  return isOpen() && readOnlySize_ >= 0 ? &file_->platformFile() : nullptr;
}

int32_t XFileStream::write(const char* buffer, int32_t n) {
  if (!isOpen() || n <= 0 || !file_->Write(buffer, static_cast<size_t>(n))) {
    return 0;
  }
  return n;
}

}  // namespace corvia
