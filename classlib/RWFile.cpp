#include "classlib/RWFile.h"

namespace corvia {

RWFile::RWFile(const std::string& name, const char* mode) : name_(name) {
  using platform::File;
  std::string m = mode == nullptr ? "" : mode;
  std::erase(m, 'b');
  if (m.empty()) {
    file_ = File::open(name, File::Mode::kReadWrite);
    if (!file_.isValid()) {
      file_ = File::open(name, File::Mode::kCreateReadWrite);
    }
  } else if (m == "r") {
    file_ = File::open(name, File::Mode::kRead);
  } else if (m == "r+") {
    file_ = File::open(name, File::Mode::kReadWrite);
  } else if (m == "w" || m == "w+") {
    file_ = File::open(name, File::Mode::kCreateReadWrite);
  } else if (m == "w+x" || m == "wx") {
    file_ = File::open(name, File::Mode::kCreateNew);
  } else if (m == "a" || m == "a+") {
    file_ = File::open(name, m == "a" ? File::Mode::kAppend : File::Mode::kAppendRead);
    offset_ = file_.isValid() ? file_.size() : 0;
  }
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
  if (!file_.truncate(0)) {
    return false;
  }
  offset_ = 0;
  return true;
}

int64_t RWFile::ReadSome(char* buffer, size_t n) {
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
  if (!file_.writeAt(offset_, buffer, n)) {
    return false;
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
    x |= static_cast<uint32_t>(b[i]) << (8 * i);
  }
  v = static_cast<T>(x);
  return true;
}

template <typename T>
bool writeLe(RWFile& f, T v) {
  char b[sizeof(T)];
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

}  // namespace corvia
