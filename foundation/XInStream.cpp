/*
 * Builds the shared reading operations of a stream on the one primitive readRaw, with seek and
 * position to move about. The delimiter searches run through a temporary windowed reader and then
 * move this stream to the place that reader reached; readLine chains such a search, a one-byte
 * read and a readWhile. saveOn copies the whole content to a file behind its length, then restores
 * the position.
 */
#include "foundation/XInStream.h"

#include <algorithm>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "foundation/XBufferedReader.h"
#include "foundation/XOutStream.h"

namespace corvia {

namespace {

// Window of the temporary reader of the base searches.
constexpr int32_t kSearchWindow = 256;

}  // namespace

int32_t XInStream::read(char* buffer, int32_t n) {
  return readRaw(buffer, n);
}

int32_t XInStream::copyTo(XOutStream& out) {
  char piece[1024];
  int32_t total = 0;
  for (;;) {
    const int32_t got = read(piece, sizeof piece);
    // A refused piece has already been read, so this stream then stands past bytes that the total
    // leaves out.
    if (got <= 0 || out.write(piece, got) != got) {
      return total;
    }
    total += got;
  }
}

void XInStream::readString(RWCString& s, int32_t n) {
  char piece[256];
  s = RWCString();
  while (n > 0) {
    const int32_t want = std::min<int32_t>(n, sizeof piece);
    const int32_t got = readRaw(piece, want);
    if (got > 0) {
      s.append(piece, static_cast<size_t>(got));
      n -= got;
    }
    if (got < want) {
      return;
    }
  }
}

void XInStream::readWhile(RWCString& s, const RWCString& set, bool append) {
  if (!append) {
    s = RWCString();
  }
  char c = 0;
  while (readRaw(&c, 1) == 1) {
    if (c == '\0' || set.first(c) == RWCString::kNpos) {
      // The byte that ends the run is already consumed; stepping back leaves it for the next read.
      skip(-1);
      return;
    }
    s += c;
  }
}

int XInStream::copyUntil(XOutStream& out, const RWCString& delimiters) {
  XBufferedReader reader(*this, kSearchWindow);
  const int result = reader.copyUntil(out, delimiters);
  seek(reader.position());
  return result;
}

int XInStream::readUntil(RWCString& s, const RWCString& delimiters, bool append) {
  XBufferedReader reader(*this, kSearchWindow);
  const int result = reader.readUntil(s, delimiters, append);
  seek(reader.position());
  return result;
}

bool XInStream::readLine(RWCString& s) {
  readUntil(s, "\r\n", false);
  char c = 0;
  // The end shows as this read failing, not in readUntil's result, which differs between streams:
  // XMemoryStream gives 0 when it runs out after taking bytes.
  if (readRaw(&c, 1) != 1) {
    return false;
  }
  RWCString rest;
  if (c == '\r') {
    readWhile(rest, "\n");
  } else if (c == '\n') {
    readWhile(rest, "\r");
  }
  return true;
}

int32_t XInStream::storedSize() {
  return size() + 4;
}

void XInStream::saveOn(RWFile& file) {
  const int32_t n = size();
  // copyBlockFrom refuses longer blocks, so they could not be restored. The check also keeps the
  // cast to uint32_t below lossless.
  if (n < 0 || n > kMaxBlockSize) {
    throw RWFileErr::readError();
  }
  const int32_t mark = position();

  // Put the position back however the copy ends.
  struct Restore {
    Restore(XInStream& s, int32_t m) : stream(s), mark(m) {}

    ~Restore() { stream.seek(mark); }

    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

    XInStream& stream;
    int32_t mark;
  } restore{*this, mark};

  if (!file.Write(static_cast<uint32_t>(n))) {
    throw RWFileErr::writeError();
  }
  rewind();
  char piece[1024];
  int32_t left = n;
  while (left > 0) {
    const int32_t want = std::min<int32_t>(left, sizeof piece);
    const int32_t got = readRaw(piece, want);
    if (got != want) {
      throw RWFileErr::readError();
    }
    if (!file.Write(piece, static_cast<size_t>(got))) {
      throw RWFileErr::writeError();
    }
    left -= got;
  }
}

}  // namespace corvia
