// UCacheEntry: the record a disk cache keeps for every cached document (the body lives in a
// data file named by `key`). A record is stored in the layout of the entry's `version`; all
// numbers are little-endian, a text is a uint32 byte count followed by the bytes, and a URL
// is the text of its whole form (empty text for an empty URL):
//   field        encoding  from version
//   url          text      1
//   redirectUrl  text      1
//   hitCount     uint32    1
//   fetchTime    uint32    1   seconds since 1901-01-01 00:00:00 GMT, 0 = invalid
//   title        text      1
//   headers      text      1
//   size         uint32    1
//   parentUrl    text      2
//   linkDepth    int32     3
//   kind         int16     4
// The 32-bit time counted from 1901 ends early in February 2037; the layout cannot change.
#pragma once

#include <cstdint>
#include <string>

#include "classlib/RWCString.h"
#include "foundation/XTime.h"
#include "transport/XURL.h"

namespace corvia {

class RWFile;

// The media type of a Content-Type value: the text before any ";", without surrounding
// blanks, in lower case. Every comparison with "text/html", "image/gif" and the like goes
// through it; stored values stay whole because the proxy sends them back as they came.
RWCString mediaType(const RWCString& contentType);

class UCacheEntry {
 public:
  // What the answer was. The values are stored in records and never change.
  enum class Kind : int16_t {
    kDocument = 0,
    kRedirect = 1,
    kNoContent = 2,     // status 204
    kImageMap = 3,      // the data file holds image-map pairs
    kUnauthorized = 4,  // status 401
  };

  static constexpr int32_t kCurrentVersion = 4;

  UCacheEntry() = default;
  virtual ~UCacheEntry() = default;
  UCacheEntry(const UCacheEntry&) = default;
  UCacheEntry& operator=(const UCacheEntry&) = default;
  UCacheEntry(UCacheEntry&&) = default;
  UCacheEntry& operator=(UCacheEntry&&) = default;

  // The number of bytes saveOn writes for this entry's `version`.
  uint32_t storedSize() const;

  // The record in the layout of `version`, storedSize() bytes.
  std::string recordBytes() const;

  // Writes the record in the layout of `version` at the file's current offset, in one write.
  // Throws RWFileErr "[WRITEERR] Write error" when a write fails.
  void saveOn(RWFile& file) const;

  // Reads a record in the layout of `version` from the file's current offset. `limit` bounds
  // the bytes the record may span (the block's length; by default the rest of the file): a
  // text longer than what is left is damage. Throws RWFileErr "[READERR] Read error" on a
  // short read, a damaged length or an empty URL; the entry is then partly overwritten.
  // Before version 4, a non-empty `redirectUrl` makes the entry a redirect.
  void restoreFrom(RWFile& file, int64_t limit = -1);

  // The entry's MIME type, worked out once and remembered: the value set by setContentType,
  // else the "Content-Type" header, else the type of the URL's extension (possibly empty).
  const RWCString& contentType();

  void setContentType(const RWCString& type) { contentType_ = type; }

  // mediaType() of contentType().
  RWCString mediaType() { return corvia::mediaType(contentType()); }

  XURL url;                // the document's URL as fetched
  XURL redirectUrl;        // redirect answers: the resolved "Location"
  uint32_t hitCount = 0;   // reads by the browser through the proxy; 0 = unread
  XTime fetchTime;         // fetched, or last answered "not modified"; 0 = invalid
  RWCString title;         // the page's title element
  RWCString headers;       // the answer's header lines, as the header parser reads them
  uint32_t size = 0;       // the answer's Content-Length; 0 when missing and for redirects
  XURL parentUrl;          // nearest cached ancestor on the shortest known crawl path
  int32_t linkDepth = -1;  // cached ancestors on that path; -1 unknown
  Kind kind = Kind::kDocument;
  RWCString key;  // data file name and record key; not stored in the record
  int32_t version = kCurrentVersion;

 private:
  RWCString contentType_;
};

}  // namespace corvia
