// XInStream: the input side of every stream, with its position side XSeekable. Concrete
// streams supply readRaw (and may override the searches); everything else is defined here
// in terms of it. Reading a line: a line ends at CR or LF; a CR swallows every LF after it
// and an LF every CR after it, so "a\r\n\nb" gives a, b and "a\r\r\nb" gives a, "", b. A NUL
// byte that stops a search is consumed alone by readLine, so a reader always moves on.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/XSeekable.h"

namespace platform {
class File;
}

namespace corvia {

class RWFile;
class XOutStream;

class XInStream : public XSeekable {
 public:
  // readRaw (buffer, n).
  virtual int32_t read(char* buffer, int32_t n);

  // Copies everything from the position on into `out`, 1024 bytes at a time; stops at the
  // end or at a piece `out` refuses. Returns the bytes written.
  virtual int32_t copyTo(XOutStream& out);

  // Reads up to `n` bytes into `s` (replacing its content) in pieces of at most 256; a
  // short piece ends the reading.
  virtual void readString(RWCString& s, int32_t n);

  // Reads up to `n` bytes at the position and moves past them; returns the count, 0 at the
  // end.
  virtual int32_t readRaw(char* buffer, int32_t n) = 0;

  // Appends (or, without `append`, stores) the bytes from the position that are in `set`
  // and are not NUL; the stream then stands on the byte that ended the run.
  virtual void readWhile(RWCString& s, const RWCString& set, bool append = false);

  // Writes the bytes up to the first delimiter or NUL to `out`; the stream stands on that
  // byte. Returns the byte (0..255), or -1 when the end came first.
  virtual int copyUntil(XOutStream& out, const RWCString& delimiters);

  // As copyUntil, appending to `s` (cleared first without `append`).
  virtual int readUntil(RWCString& s, const RWCString& delimiters, bool append = false);

  // Reads one line into `s` without its line end. False when no line end could be read; `s`
  // then holds the last, unterminated line (or is empty).
  virtual bool readLine(RWCString& s);

  // The open file whose bytes this stream reads, unbuffered and unchanged, from position()
  // to size(): a sender may hand them to the socket straight from the file and then seek
  // past what went. Null (the default) for every other stream.
  virtual const platform::File* sendableFile() { return nullptr; }

  // The size of the block saveOn writes: size + 4.
  virtual int32_t storedSize();

  // Writes the whole content at the file's offset as a length-prefixed block (see
  // XOutStream.h) and keeps this stream's position. Throws RWFileErr "[READERR] Read error"
  // without writing when the size exceeds kMaxBlockSize or the content cannot be read, and
  // "[WRITEERR] Write error" when the file refuses a write.
  virtual void saveOn(RWFile& file);
};

}  // namespace corvia
