// CHttpHeader: an ordered block of HTTP header fields. The same name may occur more than
// once (several "Set-Cookie" fields); lookups compare names ignoring ASCII case and find the
// first field of the name. Values set through set and append never carry CR, LF or NUL, so a
// value that came from outside (a redirect target, a decoded form value) cannot add a field
// or end the head.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "classlib/RWCString.h"

namespace corvia {

class XInStream;

// Outcome of reading a head incrementally.
enum class HeadRead {
  kNeedMore,  // the empty line that ends the head has not arrived yet
  kComplete,  // the head is whole; the position is just behind its empty line
  kTooLarge,  // the head grew past its limit without ending
};

class CHttpHeader {
 public:
  // Heads longer than this (request or status line included) are refused.
  static constexpr size_t kMaxHeadSize = size_t{64} * 1024;

  CHttpHeader() = default;
  CHttpHeader(const CHttpHeader&) = default;
  CHttpHeader& operator=(const CHttpHeader&) = default;
  CHttpHeader(CHttpHeader&&) noexcept = default;
  CHttpHeader& operator=(CHttpHeader&&) noexcept = default;
  virtual ~CHttpHeader() = default;

  // Splits `text` into lines (at CR LF, LF or CR); every line holding a ':' becomes a field
  // appended to the block: the name is the text before the first ':', the value the text
  // behind it without leading blanks and tabs. Lines without ':' (a status line) are skipped.
  void parse(const RWCString& text);

  // Reads header lines from `data` starting at `pos` and appends their fields. Stops behind
  // the first empty line (kComplete; only that one line end belongs to the head, so a body
  // that begins with CR or LF keeps its bytes) or when the bytes run out (kNeedMore, with
  // `pos` at the start of the first unfinished line so the caller continues there once more
  // bytes have arrived). A line ends at LF, CR LF or a CR followed by another byte; a CR at
  // the end of `data` waits for the next byte unless `atEnd` says no more will come. A line
  // end right at `pos` is an empty head. The lines read are kept in the raw text.
  // kTooLarge once the raw text passes kMaxHeadSize.
  [[nodiscard]] HeadRead read(std::string_view data, size_t& pos, bool atEnd = false);

  // As read above, on the bytes of `in` from its position: the stream is left just behind
  // the head (kComplete) or at the start of the first unfinished line (kNeedMore), so the
  // caller reads on from there once more bytes have been appended.
  [[nodiscard]] HeadRead read(XInStream& in);

  // The header text as read so far (the request or status line excluded).
  const RWCString& rawText() const { return raw_; }

  // Every field as name, ": ", value, CR LF, in order, then one more CR LF.
  RWCString headersText() const;

  // Appends headersText() to `out`.
  void copyHeadersText(RWCString& out) const;

  bool has(const RWCString& name) const;

  // The value of the first field of that name; false (and `value` unchanged) when absent.
  bool get(const RWCString& name, RWCString& value) const;

  // Removes the first field of that name.
  void remove(const RWCString& name);

  // Replaces name and value of the first field of that name (ignoring case; the field takes
  // the new spelling of the name and keeps its position), or appends a new field. CR, LF and
  // NUL are removed from both.
  void set(const RWCString& name, const RWCString& value);

  // Appends a field without looking for one of the same name. CR, LF and NUL are removed.
  void append(const RWCString& name, const RWCString& value);

  size_t count() const { return fields_.size(); }

  // Field `i` (0-based); false when there is none.
  bool at(size_t i, RWCString& name, RWCString& value) const;

  bool getLocation(RWCString& value) const { return get("Location", value); }

  void setLocation(const RWCString& value) { set("Location", value); }

  bool getContentType(RWCString& value) const { return get("Content-Type", value); }

  void setContentType(const RWCString& value) { set("Content-Type", value); }

  // "Content-Length" as a decimal number: 0 when absent, negative or not a number; a value
  // too large for the type is clamped.
  long getContentLength() const;

  // True when a "Content-Length" field holds a decimal number (what getContentLength gives).
  bool hasContentLength() const;

  void setContentLength(long length);

  // When both are non-empty, sets "Authorization" to "Basic " and the base64 of
  // user ":" password; otherwise changes nothing.
  void setBasicAuth(const RWCString& user, const RWCString& password);

 protected:
  // Forgets the fields and the raw text.
  void clearHeaders();

 private:
  struct Field {
    RWCString name;
    RWCString lowerName;  // the lookup key
    RWCString value;
  };

  long findField(const RWCString& name) const;
  void addField(RWCString name, RWCString value);

  RWCString raw_;
  std::vector<Field> fields_;
};

}  // namespace corvia
