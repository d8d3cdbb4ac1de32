/*
 * Converts text between the forms used in HTTP messages, URLs and form data, keeping no state
 * between calls. The base64 functions append to their output, while the escaping and path
 * conversions rewrite their argument. Parsers and lookups report unusable input through false, an
 * empty text or nullopt. Turning a URL path into a file to open goes through resolveUrlPath, which
 * leaves the containment check to the platform layer.
 */
#include "transport/HttpUtil.h"

#include <cstdint>
#include <string_view>

#include "platform/Ascii.h"
#include "platform/Path.h"
#include "transport/XURL.h"

namespace corvia {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr char kHexUpper[] = "0123456789ABCDEF";

// The inverse of kBase64. '=' gives 0 just as 'A' does, so the decoder has to count padding
// itself.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return 0;
}

// Takes an unsigned char because a plain char may be signed, and bytes from 0x80 up would then
// compare as negative.
bool needsEscape(unsigned char c) {
  if (c >= 0x80) {
    return true;
  }
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '"':
    case '#':
    case '%':
    case '&':
    case '+':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

int32_t leadingNumber(std::string_view s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size() && asciiIsDigit(s[i]); ++i) {
    n = n * 10 + (s[i] - '0');
    // Checking after each digit keeps n small enough for 64 bits however long the run is:
    // "2147483648" gives 2147483647.
    if (n > INT32_MAX) {
      return INT32_MAX;
    }
  }
  return static_cast<int32_t>(n);
}

}  // namespace

void base64Encode(const RWCString& text, RWCString& out) {
  const std::string& in = text.str();
  std::string& o = out.str();
  // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
  o.reserve(o.size() + (in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts to unsigned char stop a byte from 0x80 up from sign-extending over its neighbours.
    // "Man" is 0x4D616E, split into 19, 22, 5 and 46: "TWFu".
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16 |
                 static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    o += kBase64[v >> 18 & 63];
    o += kBase64[v >> 12 & 63];
    o += kBase64[v >> 6 & 63];
    o += kBase64[v & 63];
  }
  size_t rest = in.size() - i;
  // One or two bytes are left over; the missing ones count as zero bits. "Ma" gives "TWE=" and "M"
  // gives "TQ==".
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (rest == 2) {
      v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    }
    o += kBase64[v >> 18 & 63];
    o += kBase64[v >> 12 & 63];
    o += rest == 2 ? kBase64[v >> 6 & 63] : '=';
    o += '=';
  }
}

void base64Decode(const RWCString& text, RWCString& out) {
  const std::string& in = text.str();
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      // A short last group is filled up with '=', so "TWE" decodes like "TWE=" to the two bytes
      // "Ma".
      char c = i + k < in.size() ? in[i + k] : '=';
      if (c == '=') {
        ++pads;
      }
      v = v << 6 | static_cast<uint32_t>(base64Value(c));
    }
    // One character alone carries no whole byte, so three or four "=" give nothing.
    int bytes = pads == 0 ? 3 : pads == 1 ? 2 : pads == 2 ? 1 : 0;
    for (int b = 0; b < bytes; ++b) {
      out += static_cast<char>(v >> (16 - 8 * b) & 0xFF);
    }
  }
}

bool isHeaderComplete(const RWCString& text) {
  const std::string& s = text.str();
  size_t run = 0;
  for (size_t i = s.size(); i > 0 && isLineEnd(s[i - 1]); --i) {
    ++run;
    // The run test comes first: at run 1, s[i] would lie past the last byte. CR LF CR LF has no
    // equal neighbours and passes by its length of 4; a single CR LF does not pass.
    if (run >= 2 && s[i - 1] == s[i]) {
      return true;
    }
  }
  return run >= 4;
}

// '%' is escaped too, so escaping twice changes the text again: "%20" becomes "%2520". '/' becomes
// "%2F", so a whole path loses its separators.
void urlEscape(RWCString& text) {
  const std::string& in = text.str();
  std::string o;
  o.reserve(in.size());
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (needsEscape(c)) {
      o += '%';
      o += kHexUpper[c >> 4];
      o += kHexUpper[c & 15];
    } else {
      o += ch;
    }
  }
  text = RWCString(std::move(o));
}

void urlUnescape(RWCString& text) {
  const std::string& in = text.str();
  size_t n = in.size();
  // Work from the end: `rev` holds the decoded tail in reverse, so a '%' takes the two
  // bytes that its tail begins with once that tail has been decoded itself.
  std::string rev;
  rev.reserve(n);
  for (size_t i = n; i > 0; --i) {
    char c = in[i - 1];
    // Only literal '&' and '+' are mapped here. A decoded "%26" or "%2B" goes straight into `rev`,
    // so it stays '&' or '+' and is not mistaken for a separator or a blank.
    if (c == '&') {
      c = '\r';
    } else if (c == '+') {
      c = ' ';
    }
    // The size test matters when a later escape has used up bytes: in "%%41" the tail is just "A",
    // so the first '%' is kept and the result is "%A".
    if (c == '%' && i + 1 < n && rev.size() >= 2) {
      // The end of `rev` is the front of the tail, so the high digit is its last byte. "%%341"
      // first becomes "%41" and then "A".
      char a = rev[rev.size() - 1];
      char b = rev[rev.size() - 2];
      rev.resize(rev.size() - 2);
      int hi = platform::hexValue(a);
      int lo = platform::hexValue(b);
      if (hi >= 0 && lo >= 0) {
        rev += static_cast<char>(hi << 4 | lo);
      }
      continue;
    }
    rev += c;
  }
  text = RWCString(std::string(rev.rbegin(), rev.rend()));
}

bool parseMapClick(const XURL& url, int32_t& x, int32_t& y) {
  // `query` must outlive `q`, which is only a view into it.
  RWCString query = url.text(XURL::kFormQuery);
  std::string_view q = query.view();
  size_t comma = q.find(',');
  if (q.empty() || !asciiIsDigit(q[0]) || comma == std::string_view::npos ||
      comma + 1 >= q.size() || !asciiIsDigit(q[comma + 1]) ||
      q.find(',', comma + 1) != std::string_view::npos) {
    return false;
  }
  // Both numbers are read only after every check has passed. Each stops at its first non-digit, so
  // "12,34" gives 12 and 34.
  x = leadingNumber(q);
  y = leadingNumber(q.substr(comma + 1));
  return true;
}

RWCString mimeTypeForExtension(const RWCString& extension) {
  RWCString e = extension;
  e.toLower();
  if (e == "gif") {
    return "image/gif";
  }
  if (e == "jpg" || e == "jpeg") {
    return "image/jpeg";
  }
  if (e.isNull() || e == "htm" || e == "html" || e == "map" || e == "cgi") {
    return "text/html";
  }
  return RWCString();
}

void convertUrlPath(RWCString& path, PathKind from, PathKind to) {
  if (from != PathKind::kUrl) {
    return;
  }
  std::string& s = path.str();
  switch (to) {
    case PathKind::kFile:
    case PathKind::kFile2:
      // Only a leading '/' needs the '.': "/a/b.htm" becomes "./a/b.htm", while "a/b.htm" is
      // already relative.
      if (!s.empty() && s[0] == '/') {
        s.insert(0, 1, '.');
      }
      break;
    case PathKind::kColon:
      for (char& c : s) {
        if (c == '/') {
          c = ':';
        }
      }
      break;
    case PathKind::kUrl:
      break;
  }
}

std::optional<std::string> resolveUrlPath(const std::string& base, const RWCString& urlPath) {
  std::string_view name = urlPath.view();
  if (name.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  // All leading slashes go, so that the name is checked and joined as relative to `base`: "//a/b"
  // is taken as "a/b".
  while (!name.empty() && name.front() == '/') {
    name.remove_prefix(1);
  }
  if (platform::checkName(name) != platform::NameCheck::kOk) {
    return std::nullopt;
  }
  return platform::joinContained(base, name);
}

RWCString splitFileName(const RWCString& text, int part) {
  // Tested before the empty text, so an unknown piece number returns an empty text as it is, not
  // "0".
  if (part < 0 || part > 2) {
    return text;
  }
  if (text.isNull()) {
    return "0";
  }
  size_t first = text.first('.');
  size_t last = text.last('.');
  switch (part) {
    case 0:
      return first == RWCString::kNpos ? text : text(0, first);
    case 1:
      if (first == RWCString::kNpos) {
        return "0";
      }
      // With a single '.', piece 1 runs to the end and piece 2 is "0": "4.7" gives "4", "7" and
      // "0".
      if (first == last) {
        return text(first + 1, text.length());
      }
      return text(first + 1, last - first - 1);
    default:
      if (first == RWCString::kNpos || first == last) {
        return "0";
      }
      return text(last + 1, text.length());
  }
}

}  // namespace corvia
