// XRecordReader: rows of delimited fields read from a stream. A record ends at CR or LF;
// empty lines are passed over, also before the first record. A NUL byte ends the reading:
// the record that holds it ends there and no record follows (a text file with a NUL in it
// is damaged, and no caller may loop on one).
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"

namespace corvia {

class CCELL;
class XInStream;

class XRecordReader {
 public:
  // `source` is not owned and must outlive the reader; `delimiters` separate the fields.
  XRecordReader(XInStream& source, const RWCString& delimiters);
  XRecordReader(const XRecordReader&) = delete;
  XRecordReader& operator=(const XRecordReader&) = delete;
  ~XRecordReader() = default;

  // Moves to the next record: passes the rest of the current one (except on the first
  // call) and every line end after it. False at the end of the source or at a NUL byte, and
  // on every later call.
  bool next();

  // Reads the next field of the current record into `value`: the bytes up to a field
  // delimiter (which is consumed), the record's end or the end of the source. Past the last
  // field of a record the value is empty. `number` is that of the next field and selects
  // nothing. Always true.
  bool field(int32_t number, RWCString& value);

  // The same, the field becoming a string cell.
  bool field(int32_t number, CCELL& value);

 private:
  XInStream& source_;
  RWCString delimiters_;
  RWCString stops_;  // delimiters + LF + CR
  bool first_ = true;
  bool ended_ = false;
};

}  // namespace corvia
