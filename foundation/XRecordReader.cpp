/*
 * Reads delimited rows in one forward pass over a stream: next() puts the source at the first byte
 * of a record, then field() takes that record's values in order. The source's own position holds
 * the place within a record, so moving it between calls changes what field() reads.
 */
#include "foundation/XRecordReader.h"

#include "foundation/CCELL.h"
#include "foundation/XInStream.h"

namespace corvia {

XRecordReader::XRecordReader(XInStream& source, const RWCString& delimiters)
    : source_(source), delimiters_(delimiters), stops_(delimiters + "\n\r") {}

bool XRecordReader::next() {
  if (ended_) {
    return false;
  }
  RWCString skipped;
  if (!first_) {
    const int stop = source_.readUntil(skipped, "\r\n");
    if (stop != '\r' && stop != '\n') {
      ended_ = true;  // the end of the source, or a NUL
      return false;
    }
  }
  first_ = false;
  source_.readWhile(skipped, "\r\n");
  char c = 0;
  if (source_.readRaw(&c, 1) != 1 || c == '\0') {
    ended_ = true;
    return false;
  }
  // The byte was read only to tell a record from the end; stepping back leaves it for field().
  source_.skip(-1);
  return true;
}

bool XRecordReader::field(int32_t /*number*/, RWCString& value) {
  const int stop = source_.readUntil(value, stops_);
  // A CR or LF stays unread, so further calls in this record give empty values.
  if (stop > 0 && delimiters_.first(static_cast<char>(stop)) != RWCString::kNpos) {
    source_.skip(1);
  }
  return true;
}

bool XRecordReader::field(int32_t number, CCELL& value) {
  RWCString text;
  field(number, text);
  value.setString(text);
  return true;
}

}  // namespace corvia
