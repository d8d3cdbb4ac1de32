/*
 * Parses, stores and writes an ordered list of header fields. Both parse and the incremental read
 * split lines and pass them through splitField to addField, which stores a lower-case key beside
 * the original name; lookups go through findField and that key. read also collects the consumed
 * lines in raw_, whose length enforces the size limit across calls. Fields set by code go through
 * clean first, while parsed ones need no CR or LF removal because lines are cut at those
 * characters.
 */
#include "transport/CHttpHeader.h"

#include <climits>

#include "foundation/XInStream.h"
#include "transport/HttpUtil.h"

namespace corvia {

namespace {

RWCString clean(const RWCString& text) {
  std::string out;
  out.reserve(text.length());
  for (char c : text.str()) {
    if (c != '\r' && c != '\n' && c != '\0') {
      out += c;
    }
  }
  return RWCString(std::move(out));
}

// Takes the field of one line (without its line end) when it holds a ':'.
bool splitField(std::string_view line, RWCString& name, RWCString& value) {
  // The first colon splits, so "Host: a:80" gives the name "Host" and the value "a:80". Trailing
  // blanks stay in the value.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  size_t v = colon + 1;
  while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) {
    ++v;
  }
  name = RWCString(line.substr(0, colon));
  value = RWCString(line.substr(v));
  return true;
}

// Parses the decimal number at the start of `text` (after blanks); false when there is none
// or it is negative.
bool decimal(const RWCString& text, long& out) {
  const std::string& s = text.str();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
    ++i;
  }
  if (i < s.size() && s[i] == '+') {
    ++i;
  }
  if (i >= s.size() || !asciiIsDigit(s[i])) {
    return false;
  }
  long n = 0;
  for (; i < s.size() && asciiIsDigit(s[i]); ++i) {
    int d = s[i] - '0';
    // Tests before multiplying, so the signed value cannot overflow; once clamped to LONG_MAX it
    // stays there for all further digits. Text behind the digits is ignored: "12abc" gives 12.
    n = n > (LONG_MAX - d) / 10 ? LONG_MAX : n * 10 + d;
  }
  out = n;
  return true;
}

}  // namespace

void CHttpHeader::parse(const RWCString& text) {
  std::string_view s = text.view();
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      end = s.size();
    }
    RWCString name;
    RWCString value;
    // Empty lines hold no colon and are skipped, so unlike read this does not stop at the end of a
    // head.
    if (splitField(s.substr(pos, end - pos), name, value)) {
      addField(std::move(name), std::move(value));
    }
    pos = end;
    if (pos < s.size() && s[pos] == '\r') {
      ++pos;
    }
    if (pos < s.size() && s[pos] == '\n') {
      ++pos;
    }
  }
}

HeadRead CHttpHeader::read(std::string_view data, size_t& pos, bool atEnd) {
  while (pos < data.size()) {
    size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      // The unfinished line counts together with the lines already consumed, so a line that never
      // ends is refused too.
      return raw_.length() + (data.size() - pos) > kMaxHeadSize ? HeadRead::kTooLarge
                                                                : HeadRead::kNeedMore;
    }
    size_t next = end + 1;
    if (data[end] == '\r') {
      // If the CR were taken now, an LF arriving next would be read as an empty line and end the
      // head early.
      if (next == data.size() && !atEnd) {
        return HeadRead::kNeedMore;
      }
      if (next < data.size() && data[next] == '\n') {
        ++next;
      }
    }
    std::string_view line = data.substr(pos, end - pos);
    // Text and position advance together by whole lines, so a repeated call neither adds a line
    // twice nor loses one. The closing empty line is part of the raw text.
    raw_.append(data.data() + pos, next - pos);
    pos = next;
    // Tested before the limit, so a head is still complete when only its closing line end crosses
    // the limit.
    if (line.empty()) {
      return HeadRead::kComplete;
    }
    if (raw_.length() > kMaxHeadSize) {
      return HeadRead::kTooLarge;
    }
    RWCString name;
    RWCString value;
    if (splitField(line, name, value)) {
      addField(std::move(name), std::move(value));
    }
  }
  return HeadRead::kNeedMore;
}

HeadRead CHttpHeader::read(XInStream& in) {
  int32_t start = in.position();
  std::string bytes;
  char block[1024];
  int32_t n;
  while ((n = in.read(block, static_cast<int32_t>(sizeof block))) > 0) {
    bytes.append(block, static_cast<size_t>(n));
    if (bytes.size() > 2 * kMaxHeadSize) {
      break;  // enough to decide; the rest stays in the stream
    }
  }
  size_t pos = 0;
  HeadRead result = read(bytes, pos);
  // The blocks usually run past the head, so the stream goes back to the first unused byte: start
  // 40 and pos 100 give position 140.
  in.seek(start + static_cast<int32_t>(pos));
  return result;
}

RWCString CHttpHeader::headersText() const {
  RWCString out;
  copyHeadersText(out);
  return out;
}

void CHttpHeader::copyHeadersText(RWCString& out) const {
  for (const Field& f : fields_) {
    out.append(f.name).append(": ").append(f.value).append("\r\n");
  }
  out.append("\r\n");
}

long CHttpHeader::findField(const RWCString& name) const {
  RWCString key = toLower(name);
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Scanning from the front makes the first of several equal names win, for get, set and remove
    // alike.
    if (fields_[i].lowerName == key) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

void CHttpHeader::addField(RWCString name, RWCString value) {
  RWCString key = toLower(name);
  fields_.push_back({std::move(name), std::move(key), std::move(value)});
}

bool CHttpHeader::has(const RWCString& name) const {
  return findField(name) >= 0;
}

bool CHttpHeader::get(const RWCString& name, RWCString& value) const {
  long i = findField(name);
  if (i < 0) {
    return false;
  }
  value = fields_[static_cast<size_t>(i)].value;
  return true;
}

void CHttpHeader::remove(const RWCString& name) {
  long i = findField(name);
  if (i >= 0) {
    // One call removes one field; a later field of the same name then becomes the one that lookups
    // find.
    fields_.erase(fields_.begin() + i);
  }
}

void CHttpHeader::set(const RWCString& name, const RWCString& value) {
  // Cleaned before the lookup, so the name searched for is the name that gets stored. Otherwise a
  // name with a stray LF would miss its existing field and add a duplicate.
  RWCString n = clean(name);
  long i = findField(n);
  if (i < 0) {
    addField(std::move(n), clean(value));
    return;
  }
  Field& f = fields_[static_cast<size_t>(i)];
  // The key has to be made before n is moved from.
  f.lowerName = toLower(n);
  f.name = std::move(n);
  f.value = clean(value);
}

void CHttpHeader::append(const RWCString& name, const RWCString& value) {
  addField(clean(name), clean(value));
}

bool CHttpHeader::at(size_t i, RWCString& name, RWCString& value) const {
  if (i >= fields_.size()) {
    return false;
  }
  name = fields_[i].name;
  value = fields_[i].value;
  return true;
}

long CHttpHeader::getContentLength() const {
  RWCString text;
  long n = 0;
  if (!get("Content-Length", text) || !decimal(text, n)) {
    // A missing field and a real length of 0 look the same here; hasContentLength tells them
    // apart.
    return 0;
  }
  return n;
}

bool CHttpHeader::hasContentLength() const {
  RWCString text;
  long n = 0;
  return get("Content-Length", text) && decimal(text, n);
}

void CHttpHeader::setContentLength(long length) {
  set("Content-Length", RWCString(std::to_string(length)));
}

void CHttpHeader::setBasicAuth(const RWCString& user, const RWCString& password) {
  if (user.isNull() || password.isNull()) {
    return;
  }
  RWCString auth("Basic ");
  // User "a" and password "b" are joined as "a:b", which gives "Basic YTpi".
  base64Encode(user + ":" + password, auth);
  set("Authorization", auth);
}

void CHttpHeader::clearHeaders() {
  // The raw text must go with the fields, since read counts its length against the limit of the
  // next head.
  raw_ = RWCString();
  fields_.clear();
}

}  // namespace corvia
