/*
 * Turns the record of a cached document into bytes and back, in the layout that the entry's
 * version selects. Writing builds the whole record in memory first; reading takes the fields one
 * after another through a reader that charges each byte to a limit. The size calculation, the
 * writer and the reader repeat the same field order and the same version tests, so a change to one
 * must be made in the other two. A damaged or short record ends in an RWFileErr.
 */
#include "engine/UCacheEntry.h"

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "transport/CHttpHeader.h"
#include "transport/HttpUtil.h"

namespace corvia {

namespace {

void appendNumber(std::string& out, uint32_t value) {
  appendLe32(out, value);
}

void appendNumber(std::string& out, int32_t value) {
  appendLe32(out, static_cast<uint32_t>(value));
}

// Low byte first whatever the host's byte order: 0x0102 goes out as 02, then 01.
void appendNumber(std::string& out, int16_t value) {
  const auto v = static_cast<uint16_t>(value);
  out.push_back(static_cast<char>(v & 0xFFu));
  out.push_back(static_cast<char>(v >> 8));
}

// Reads the record's fields while keeping count of the bytes it may still span.
class RecordReader {
 public:
  RecordReader(RWFile& file, int64_t limit) : file_(file), left_(limit) {}

  RWCString text() {
    const uint32_t n = number<uint32_t>();
    // Tested before the string is allocated, so a damaged count near 4 GB raises an error instead
    // of asking for that much memory.
    if (static_cast<int64_t>(n) > left_) {
      throw RWFileErr::readError();
    }
    RWCString out(std::string(n, '\0'));
    if (n > 0 && !file_.Read(out.str().data(), n)) {
      throw RWFileErr::readError();
    }
    left_ -= n;
    return out;
  }

  template <typename T>
  T number() {
    T v{};
    if (left_ < static_cast<int64_t>(sizeof(T)) || !file_.Read(v)) {
      throw RWFileErr::readError();
    }
    left_ -= static_cast<int64_t>(sizeof(T));
    return v;
  }

 private:
  RWFile& file_;
  int64_t left_;
};

void setUrl(XURL& url, const RWCString& text) {
  if (text.isNull()) {
    url.clear();
  } else {
    url.set(text, 0);
  }
}

}  // namespace

// " Text/HTML ; charset=utf-8" gives "text/html". A value of blanks alone gives an empty text, as
// b then reaches e.
RWCString mediaType(const RWCString& contentType) {
  const size_t semi = contentType.first(';');
  std::string t = contentType(0, semi == RWCString::kNpos ? contentType.length() : semi).str();
  size_t b = 0;
  while (b < t.size() && asciiIsSpace(t[b])) {
    ++b;
  }
  size_t e = t.size();
  while (e > b && asciiIsSpace(t[e - 1])) {
    --e;
  }
  RWCString out(t.substr(b, e - b));
  out.toLower();
  return out;
}

// Without its texts a version 1 record takes 28 bytes; versions 2, 3 and 4 bring that to 32, 36
// and 38.
uint32_t UCacheEntry::storedSize() const {
  uint32_t n = 4 + static_cast<uint32_t>(url.text(0).length());
  n += 4 + static_cast<uint32_t>(redirectUrl.text(0).length());
  n += 8;
  n += 4 + static_cast<uint32_t>(title.length());
  n += 4 + static_cast<uint32_t>(headers.length());
  n += 4;
  if (version > 1) {
    n += 4 + static_cast<uint32_t>(parentUrl.text(0).length());
  }
  if (version > 2) {
    n += 4;
  }
  if (version > 3) {
    n += 2;
  }
  return n;
}

std::string UCacheEntry::recordBytes() const {
  std::string out;
  out.reserve(storedSize());
  appendLengthPrefixed(out, url.text(0));
  appendLengthPrefixed(out, redirectUrl.text(0));
  appendNumber(out, hitCount);
  appendNumber(out, fetchTime.seconds());
  appendLengthPrefixed(out, title);
  appendLengthPrefixed(out, headers);
  appendNumber(out, size);
  if (version > 1) {
    appendLengthPrefixed(out, parentUrl.text(0));
  }
  if (version > 2) {
    appendNumber(out, linkDepth);
  }
  if (version > 3) {
    appendNumber(out, static_cast<int16_t>(kind));
  }
  return out;
}

// The record goes out in one write: a rewrite (a hit counted) costs one system call.
void UCacheEntry::saveOn(RWFile& file) const {
  const std::string bytes = recordBytes();
  if (!file.Write(bytes.data(), bytes.size())) {
    throw RWFileErr::writeError();
  }
}

void UCacheEntry::restoreFrom(RWFile& file, int64_t limit) {
  if (limit < 0) {
    limit = file.size() - file.CurOffset();
  }
  RecordReader in(file, limit);
  setUrl(url, in.text());
  if (url.isEmpty()) {
    throw RWFileErr::readError();
  }
  setUrl(redirectUrl, in.text());
  hitCount = in.number<uint32_t>();
  fetchTime = XTime(in.number<uint32_t>());
  title = in.text();
  headers = in.text();
  size = in.number<uint32_t>();
  // Fields that the layout lacks keep what the entry held before, so a fresh entry read as version
  // 2 still has linkDepth -1.
  if (version > 1) {
    setUrl(parentUrl, in.text());
  }
  if (version > 2) {
    linkDepth = in.number<int32_t>();
  }
  if (version > 3) {
    kind = static_cast<Kind>(in.number<int16_t>());
  } else if (!redirectUrl.isEmpty()) {
    kind = Kind::kRedirect;
  }
}

const RWCString& UCacheEntry::contentType() {
  // An empty result does not count as remembered: the headers are then parsed again at the next
  // call.
  if (!contentType_.isNull()) {
    return contentType_;
  }
  CHttpHeader header;
  header.parse(headers);
  if (!header.getContentType(contentType_)) {
    contentType_ = mimeTypeForExtension(url.text(XURL::kFormExtension));
  }
  return contentType_;
}

}  // namespace corvia
