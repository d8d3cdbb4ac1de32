/*
 * Splits URL text into eight parts and builds new URLs by joining ranges of those parts.
 * XURLParts::parse computes the boundary offsets, parts() cuts ranges out of the text with them,
 * and resolve() joins such ranges with a reference and splits the result again. XURL stores just
 * the text: get() splits it on demand and keeps the last form made, while setMode() builds new
 * text and stores it. Code that changes text_ must then call changed() or bring the matching kept
 * form along, or get() would hand out a form of the old text.
 */
#include "transport/XURL.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "foundation/XInStream.h"
#include "foundation/XOutStream.h"

namespace corvia {

namespace {

constexpr size_t kNpos = RWCString::kNpos;

struct SchemeName {
  const char* name;
  int code;
};

// Searched in both directions, by name without regard to case and by code, so names and codes must
// each stay unique. A scheme missing here becomes kSchemeOther, which parse refuses.
constexpr SchemeName kSchemes[] = {
    {"http", kSchemeHttp},   {"ftp", kSchemeFtp},           {"file", kSchemeFile},
    {"https", kSchemeHttps}, {"registry", kSchemeRegistry}, {"inifile", kSchemeIniFile},
};

int schemeCode(const RWCString& name) {
  for (const SchemeName& s : kSchemes) {
    if (name.isEqualNoCase(s.name)) {
      return s.code;
    }
  }
  return kSchemeOther;
}

const char* schemeName(int code) {
  for (const SchemeName& s : kSchemes) {
    if (s.code == code) {
      return s.name;
    }
  }
  return "";
}

// [A-Za-z][A-Za-z0-9+.-]*
bool isSchemeName(const RWCString& name) {
  if (name.isNull() || !asciiIsAlpha(name[0])) {
    return false;
  }
  for (size_t i = 1; i < name.length(); ++i) {
    const char c = name[i];
    if (!asciiIsAlpha(c) && !asciiIsDigit(c) && c != '+' && c != '.' && c != '-') {
      return false;
    }
  }
  return true;
}

// A text that begins with a blank loses the blanks at both ends.
RWCString trimIfLeadingBlank(const RWCString& text) {
  if (text.isNull() || text[0] != ' ') {
    return text;
  }
  return text.strip(RWCString::StripType::kBoth);
}

// Position of `c` in [from, to), or kNpos.
size_t findIn(const RWCString& s, char c, size_t from, size_t to) {
  for (size_t i = from; i < to && i < s.length(); ++i) {
    if (s[i] == c) {
      return i;
    }
  }
  return kNpos;
}

size_t findLastIn(const RWCString& s, char c, size_t from, size_t to) {
  // Counts down before it reads, so the unsigned index cannot wrap below zero when `from` is 0.
  for (size_t i = to; i > from;) {
    --i;
    if (i < s.length() && s[i] == c) {
      return i;
    }
  }
  return kNpos;
}

// Reads exactly `n` bytes into `out`; false when the stream ends first.
bool readExactly(XInStream& in, RWCString& out, uint32_t n) {
  char buffer[4096];
  // Progress is measured by the length of `out`, so callers pass an empty string. Reading in
  // blocks makes the string grow with the bytes that really arrive, not with the announced length.
  while (out.length() < n) {
    const auto want = static_cast<int32_t>(std::min<size_t>(sizeof buffer, n - out.length()));
    const int32_t got = in.read(buffer, want);
    if (got <= 0) {
      return false;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

// --- XURLParts ---

XURLParts::XURLParts(XURLParts&& other) noexcept {
  *this = std::move(other);
}

XURLParts& XURLParts::operator=(XURLParts&& other) noexcept {
  if (this != &other) {
    text_ = std::move(other.text_);
    scheme_ = other.scheme_;
    port_ = other.port_;
    valid_ = other.valid_;
    std::copy(std::begin(other.b_), std::end(other.b_), std::begin(b_));
    // A moved-from string has unspecified content, so it is emptied explicitly to match the
    // cleared offsets.
    other.text_ = RWCString();
    other.clearParts();
  }
  return *this;
}

void XURLParts::clearParts() {
  valid_ = false;
  scheme_ = kSchemeOther;
  port_ = 0;
  for (size_t& b : b_) {
    b = 0;
  }
}

// The boundaries are worked out in a local array and copied to b_ after the last check, so a
// failed split leaves the parts cleared. text_ still holds the new text then, so callers must go
// by the result or isValid(), not by text().
bool XURLParts::parse(const RWCString& text) {
  text_ = text;
  clearParts();
  size_t lead = 0;
  while (lead < text_.length() && text_[lead] == ' ') {
    ++lead;
  }
  if (lead > 0) {
    text_.remove(0, lead);
  }
  const size_t sep = text_.index("://");
  size_t query = text_.first('?');
  if (sep == kNpos || (query != kNpos && sep > query)) {
    return false;
  }
  const int code = schemeCode(text_(0, sep));
  if (code == kSchemeOther) {
    return false;
  }
  size_t b[8];
  b[0] = 0;
  b[1] = sep + 3;
  const size_t stop = query == kNpos ? text_.length() : query;  // the '?' or the end
  b[7] = query == kNpos ? text_.length() : query + 1;
  // The search stops at the '?', so a '#' in the query stays in part 7, where query() and
  // fragment() look for it.
  const size_t hash = findIn(text_, '#', b[1], stop);
  b[6] = hash == kNpos ? stop : hash + 1;
  const size_t pathEnd = hash == kNpos ? stop : hash;
  const size_t slash = findIn(text_, '/', b[1], pathEnd);
  if (slash == kNpos) {
    text_.insert(pathEnd, "/");
    b[3] = pathEnd;
    b[4] = b[5] = pathEnd + 1;
    b[6] += 1;
    b[7] += 1;
  } else {
    b[3] = slash;
    const size_t lastSlash = findLastIn(text_, '/', b[3] + 1, pathEnd);
    b[4] = lastSlash == kNpos ? b[3] + 1 : lastSlash + 1;
    const size_t dot = findLastIn(text_, '.', b[4], pathEnd);
    // Without a '.' the extension is empty and part 4 runs up to b[6], taking in a '#' that ends
    // the path; parts(4, 5) drops that '#'.
    b[5] = dot == kNpos ? b[6] : dot + 1;
  }
  const size_t colon = findIn(text_, ':', b[1], b[3]);
  int port = 0;
  if (colon == kNpos) {
    b[2] = b[3];
  } else {
    b[2] = colon + 1;
    // Reading stops at the first character that is not a digit. The limit is tested after each
    // digit, so `port` cannot overflow however many digits follow.
    for (size_t i = b[2]; i < b[3] && asciiIsDigit(text_[i]); ++i) {
      port = port * 10 + (text_[i] - '0');
      if (port > 65535) {
        return false;  // sockets would take it modulo 65536: refuse it
      }
    }
  }
  for (int i = 0; i < 8; ++i) {
    b_[i] = b[i];
  }
  scheme_ = code;
  port_ = port;
  valid_ = true;
  return true;
}

bool XURLParts::setText(const RWCString& text) {
  if (!parse(text)) {
    return false;
  }
  if (scheme_ == kSchemeHttp && port_ == 80) {
    return parse(parts(0, 1) + parts(3, 7));
  }
  return true;
}

RWCString XURLParts::parts(int first, int last) const {
  if (!valid_ || first < 0 || last > 7 || first > last) {
    return RWCString();
  }
  const size_t from = b_[first];
  const size_t to = last == 7 ? text_.length() : b_[last + 1];
  if (to <= from) {
    return RWCString();
  }
  size_t length = to - from;
  const char end = text_[to - 1];
  if ((last == 1 && end == ':') || (last == 5 && end == '#') || (last == 6 && end == '?')) {
    --length;
  }
  return text_(from, length);
}

bool XURLParts::hashBeforeQuery() const {
  // b6 is just behind a '#' before the query, or the '?' (or the end) without one.
  return valid_ && b_[6] > b_[1] && text_[b_[6] - 1] == '#';
}

bool XURLParts::hasFragment() const {
  return hashBeforeQuery() || (valid_ && findIn(text_, '#', b_[7], text_.length()) != kNpos);
}

RWCString XURLParts::query() const {
  RWCString q = parts(7, 7);
  const size_t hash = q.first('#');
  if (hash != kNpos) {
    q.remove(hash);
  }
  return q;
}

RWCString XURLParts::fragment() const {
  if (!valid_) {
    return RWCString();
  }
  if (hashBeforeQuery()) {
    return parts(6, 6);
  }
  const size_t hash = findIn(text_, '#', b_[7], text_.length());
  return hash == kNpos ? RWCString() : text_(hash + 1, RWCString::kNpos);
}

RWCString XURLParts::fragmentAndQuery() const {
  if (!valid_) {
    return RWCString();
  }
  // Part 6 starts behind its '#', so one step back brings the '#' in. Without one, b[6] already
  // stands on the '?' or at the end of the text.
  return text_(hashBeforeQuery() ? b_[6] - 1 : b_[6], RWCString::kNpos);
}

bool XURLParts::resolve(const RWCString& reference) {
  size_t lead = 0;
  while (lead < reference.length() && asciiIsSpace(reference[lead])) {
    ++lead;
  }
  RWCString ref = reference(lead, RWCString::kNpos);
  if (ref.isNull()) {
    return false;
  }
  const size_t query = ref.first('?');
  const size_t sep = ref.index("://");
  // The reference is a whole URL, so nothing of the base is used.
  if (sep != kNpos && (query == kNpos || sep < query)) {
    return setText(canonicalizeURL(ref));
  }
  if (ref.length() >= 2 && ref[0] == '/' && ref[1] == '/') {
    // A network-path reference names another host with the base's scheme.
    if (!valid_) {
      return false;
    }
    return setText(canonicalizeURL(RWCString(schemeName(scheme_)) + ":" + ref));
  }
  const size_t colon = ref.first(':');
  if (colon != kNpos && (query == kNpos || colon < query) && isSchemeName(ref(0, colon))) {
    // A reference such as "http:page.htm" puts its scheme on the base, and the rest is then
    // resolved as a relative one. A scheme outside the table, as in "mailto:x", fails here because
    // parse refuses it.
    if (!parse(ref(0, colon) + "://" + parts(1, 7))) {
      return false;
    }
    ref.remove(0, colon + 1);
  }
  RWCString built;
  // Nothing may be left once a scheme was removed; the '\0' leads to the last branch, which gives
  // the base's directory.
  const char first = ref.isNull() ? '\0' : ref[0];
  if (first == '/') {
    built = parts(0, 2) + ref;
  } else if (first == '#') {
    built = parts(0, 5) + ref;
  } else if (first == '.') {
    built = parts(0, 3);
    size_t at = 0;
    while (at < ref.length() && ref[at] == '.') {
      if (ref.view().substr(at, 2) == "./") {
        at += 2;
      } else if (ref.view().substr(at, 3) == "../") {
        at += 3;
        const size_t n = built.length();
        if (n >= 2 && built[n - 1] == '/') {
          const size_t earlier = built.view().rfind('/', n - 2);
          // A '/' in front of the one found means it belongs to "://", so `built` is already at
          // the root; the surplus "../" is consumed without effect.
          if (earlier != std::string_view::npos && earlier > 0 && built[earlier - 1] != '/') {
            built.remove(earlier + 1);
          }
        }
      } else {
        break;
      }
    }
    built += ref(at, RWCString::kNpos);
  } else {
    built = parts(0, 3) + ref;
  }
  return setText(canonicalizeURL(built));
}

// --- free functions ---

RWCString canonicalizeURL(const RWCString& text) {
  RWCString s = trimIfLeadingBlank(text);
  std::string& raw = s.str();
  std::erase_if(raw, [](char c) { return c == '\r' || c == '\n'; });
  size_t pos = 0;
  for (;;) {
    const size_t step = s.index("/../", pos);
    // Looked up anew on each pass, because removing a step moves the '?'.
    const size_t query = s.first('?');
    if (step == kNpos || (query != kNpos && step > query)) {
      break;
    }
    if (step == 0) {
      s.remove(0, 1);
      continue;
    }
    // The name before the step ends in '.', for instance a ".." that was kept, so it is not
    // cancelled. The search goes on at the slash that closes this step, since that slash may open
    // the next one.
    if (s[step - 1] == '.') {
      pos = step + 3;
      continue;
    }
    if (step >= 2 && s[step - 1] == '/' && s[step - 2] == ':') {
      pos = step + 3;  // "scheme://../": the ".." is the host, not a step
      continue;
    }
    const size_t slash = s.view().rfind('/', step - 1);
    // No directory lies above the removed name, so everything up to the slash that closes the step
    // goes: "/a/../b" becomes "/b".
    if (slash == std::string_view::npos || slash == 0) {
      s.remove(0, step + 3);
      continue;
    }
    if (s[slash - 1] == '/') {
      break;  // the step would climb above the host: it stays
    }
    s.remove(slash, step + 3 - slash);
  }
  const size_t colon = s.first(':');
  if (colon != kNpos && s.view().substr(colon + 1, 2) == "//" &&
      s.view().find('/', colon + 3) == std::string_view::npos) {
    const size_t query = s.first('?');
    if (query == kNpos) {
      s += "/";
    } else if (query > colon) {
      s.insert(query, "/");
    }
  }
  return s;
}

bool isAbsoluteURL(const RWCString& text) {
  const size_t colon = text.first(':');
  if (colon == kNpos || text.view().substr(colon + 1, 2) != "//") {
    return false;
  }
  const size_t query = text.first('?');
  return query == kNpos || query > colon;
}

// --- XURL ---

XURL::XURL(XURL&& other) noexcept {
  *this = std::move(other);
}

XURL& XURL::operator=(XURL&& other) noexcept {
  if (this != &other) {
    text_ = std::move(other.text_);
    cachedText_ = std::move(other.cachedText_);
    // The kept form travels with the text it was made from, so it remains valid here; the other
    // object drops its own through changed().
    cachedForm_ = other.cachedForm_;
    other.text_ = RWCString();
    other.cachedText_ = RWCString();
    other.changed();
  }
  return *this;
}

void XURL::clear() {
  text_ = RWCString();
  changed();
}

// Although const, this writes the kept form, so threads that share one XURL need a lock around it.
void XURL::get(RWCString& out, int form) const {
  if (form == kFormText) {
    out = text_;
    return;
  }
  if (form == cachedForm_) {
    out = cachedText_;
    return;
  }
  // The stored text goes out without a split, so no "/" is inserted and it may even be a text that
  // does not split.
  if (form == kFormNoFragment && text_.first('#') == kNpos) {
    out = text_;
    return;
  }
  XURLParts p;
  p.parse(text_);
  out = RWCString();
  if (p.isValid()) {
    switch (form) {
      case kFormScheme:
        out = schemeName(p.scheme());
        break;
      case kFormPort:
        out = std::to_string(p.port());
        break;
      case kFormDirectory:
        out = p.parts(3, 3);
        break;
      case kFormHost:
        out = p.parts(1, 1);
        break;
      case kFormFileName:
        out = p.parts(4, 5);
        break;
      case kFormQuery:
        out = p.query();
        break;
      case kFormExtension:
        out = p.parts(5, 5);
        break;
      case kFormFragment:
        out = p.fragment();
        break;
      case kFormDomain: {
        out = p.parts(1, 1);
        const size_t last = out.last('.');
        // For "srv.a.b" the last '.' is at 5 and the one before it at 3, so "a.b" remains. A host
        // with fewer than two dots is kept whole. Testing `last` against 0 keeps last - 1 from
        // wrapping.
        if (last != kNpos && last > 0) {
          const size_t second = out.view().rfind('.', last - 1);
          if (second != std::string_view::npos) {
            out.remove(0, second + 1);
          }
        }
        break;
      }
      case kFormNoFragment: {
        out = p.parts(0, 5);
        const RWCString query = p.query();
        if (!query.isNull()) {
          out += "?";
          out += query;
        }
        break;
      }
      case kFormPath:
        out = p.parts(3, 5);
        break;
      case kFormNoQuery:
        out = p.parts(0, 5);
        break;
      default:
        break;
    }
  }
  // An empty result is kept too, so a text that does not split is not tried again for the same
  // form.
  cachedText_ = out;
  cachedForm_ = form;
}

RWCString XURL::text(int form) const {
  RWCString out;
  get(out, form);
  return out;
}

bool XURL::compare(const XURL& other, int form) const {
  const RWCString mine = text(form);
  const RWCString theirs = other.text(form);
  return form == kFormDomain ? mine.isEqualNoCase(theirs) : mine == theirs;
}

bool XURL::set(const char* text, int mode) {
  return setMode(RWCString(text), mode, false);
}

bool XURL::set(const RWCString& text, int mode) {
  return setMode(text, mode, true);
}

// Modes 2 to 5 assemble `built` and share the split at the end. The other modes return from their
// own case, and those that can fail on a split work on a local XURLParts, so text_ changes on
// success alone.
bool XURL::setMode(const RWCString& text, int mode, bool prefixHttp) {
  XURLParts current;
  if (mode >= kSetScheme && mode <= kSetFileName) {
    current.parse(text_);
  }
  RWCString built;
  switch (mode) {
    case kSetText:
      text_ = trimIfLeadingBlank(text);
      changed();
      return !text_.isNull();
    case kSetScheme: {
      XURLParts next;
      if (!next.parse(text + "://" + current.parts(1, 7))) {
        return false;
      }
      text_ = next.text();
      changed();
      return true;
    }
    case kSetPort:
      // parts(0, 1) comes without the ':', so an empty `text` leaves neither colon nor port.
      built = current.parts(0, 1);
      if (!text.isNull()) {
        built += ":";
        built += text;
      }
      built += current.parts(3, 7);
      break;
    case kSetDirectory: {
      RWCString dir = text;
      // Slashes at both ends are removed and one is put back on each side, so "a/b" and "/a/b/"
      // both give "/a/b/", and an empty text or bare slashes give "/".
      while (!dir.isNull() && dir[0] == '/') {
        dir.remove(0, 1);
      }
      while (!dir.isNull() && dir[dir.length() - 1] == '/') {
        dir.remove(dir.length() - 1);
      }
      built = current.parts(0, 2) + (dir.isNull() ? RWCString("/") : "/" + dir + "/") +
              current.parts(4, 7);
      break;
    }
    case kSetHost: {
      RWCString host = text;
      while (!host.isNull() && host[0] == '/') {
        host.remove(0, 1);
      }
      while (!host.isNull() && host[host.length() - 1] == '/') {
        host.remove(host.length() - 1);
      }
      built = current.parts(0, 0) + host;
      const RWCString port = current.parts(2, 2);
      // The old port is carried over to the new host, with its ':' added again because parts(2, 2)
      // holds the digits without it.
      if (current.hasPort() && !port.isNull()) {
        built += ":";
        built += port;
      }
      built += current.parts(3, 7);
      break;
    }
    case kSetFileName:
      // fragmentAndQuery() is used rather than parts(6, 7), which would start behind the '#' and
      // run the fragment into the file name.
      built = current.parts(0, 3) + text + current.fragmentAndQuery();
      break;
    case kSetAbsolute: {
      XURLParts next;
      if (!next.setText(prefixHttp && !isAbsoluteURL(text) ? "http://" + text : text)) {
        return false;
      }
      text_ = next.text();
      changed();
      return true;
    }
    case kSetResolve: {
      // Without ":80" there is no default port to drop, so the split is skipped. This is a plain
      // text search: ":8080", or ":80" in a query, takes the longer way through resolve().
      if (isAbsoluteURL(text) && !text.contains(":80")) {
        text_ = canonicalizeURL(text);
        changed();
        return !text_.isNull();
      }
      // Resolving works on a separate object because a failed resolve() leaves its object
      // unspecified.
      XURLParts base;
      base.parse(text_);
      if (!base.resolve(text)) {
        return false;
      }
      text_ = base.text();
      changed();
      return true;
    }
    default:
      return false;
  }
  XURLParts next;
  // Takes next.text() rather than `built` to get an inserted "/". The result of parse must be
  // tested, since text() is filled even when the split fails.
  text_ = next.parse(built) ? next.text() : RWCString();
  changed();
  return true;
}

// Splits the text on each call, without using the kept form.
int XURL::scheme() const {
  XURLParts p;
  p.parse(text_);
  return p.scheme();
}

int XURL::port() const {
  XURLParts p;
  p.parse(text_);
  return p.port();
}

bool XURL::hasExtension(const RWCString& extension) const {
  return text(kFormExtension).isEqualNoCase(extension);
}

// Both the length and the bytes go into local strings first, so a short stream leaves the URL as
// it was.
bool XURL::readFrom(XInStream& in) {
  RWCString head;
  if (!readExactly(in, head, 4)) {
    return false;
  }
  uint32_t length = 0;
  // Goes from the last byte to the first, as the lowest byte is stored first: bytes 5, 1, 0, 0
  // give 261. The unsigned cast keeps bytes from 0x80 up from being sign-extended.
  for (size_t i = 4; i-- > 0;) {
    length = length << 8 | static_cast<unsigned char>(head[i]);
  }
  RWCString bytes;
  // The length is checked before any of the bytes are read, so an excessive value costs no memory.
  if (length > kMaxStoredLength || !readExactly(in, bytes, length)) {
    return false;
  }
  if (length == 0) {
    clear();
  } else {
    set(bytes, kSetText);
  }
  return true;
}

bool XURL::writeTo(XOutStream& out) const {
  const auto n = static_cast<uint32_t>(text_.length());
  const char head[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                        static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
  if (out.write(head, 4) != 4) {
    return false;
  }
  // An empty URL is complete with its four length bytes, so no write of zero bytes is made.
  return n == 0 || out.write(text_.data(), static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

}  // namespace corvia
