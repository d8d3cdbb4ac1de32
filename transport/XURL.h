// XURL: the URL value of the program (fetch targets, cache keys, links, the proxy's request
// URLs). It keeps the URL's text and derives its pieces ("forms") on request by splitting
// the text with XURLParts; the last form asked for is kept so that asking again (the cache
// key form 12 above all) does not split again.
//
// A split text has eight parts; part i runs from boundary b[i] to b[i+1] (part 7 to the end)
// and the separators belong to the end of the part before them. For
// "http://srv.a.b:8080/dir/sub/page.htm#top?x=1":
//   0 scheme "http://"  1 host "srv.a.b:"  2 port "8080"  3 directory "/dir/sub/"
//   4 file name "page."  5 extension "htm#"  6 fragment "top?"  7 query "x=1"
// A '#' behind the first '?' also starts a fragment: part 7 then holds the query, '#' and
// the fragment ("p.htm?q#f"), and the forms cut it there. A text without "://" before its first
// '?', or with an unknown scheme, does not split. The userinfo form "http://u:p@h/" splits
// with the host "u" and port 0, as it always has.
//
// Stored form (writeTo/readFrom): a 4-byte little-endian length, then the bytes.
//
// registry:// and inifile:// addresses are for configuration code only: every place that
// takes a URL from outside (request lines, links in pages, commands, site specifications)
// accepts http (and https only towards an upstream proxy) and refuses other schemes.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"

namespace corvia {

class XInStream;
class XOutStream;

// Scheme codes.
inline constexpr int kSchemeOther = 0;
inline constexpr int kSchemeHttp = 1;
inline constexpr int kSchemeFtp = 2;
inline constexpr int kSchemeFile = 3;
inline constexpr int kSchemeHttps = 4;
inline constexpr int kSchemeRegistry = 5;
inline constexpr int kSchemeIniFile = 6;

// The split form of one URL text.
class XURLParts {
 public:
  XURLParts() = default;
  XURLParts(const XURLParts&) = default;
  XURLParts& operator=(const XURLParts&) = default;
  // Moves leave the other empty and without parts (its offsets would name text it no longer
  // has).
  XURLParts(XURLParts&& other) noexcept;
  XURLParts& operator=(XURLParts&& other) noexcept;
  virtual ~XURLParts() = default;

  // Splits `text` (leading blanks removed; a missing path gets its "/" inserted). True when
  // it is a URL of a known scheme with a port of at most 65535; otherwise every part is
  // empty and the scheme is 0.
  bool parse(const RWCString& text);

  // As parse, and an http URL with port 80 then loses its ":80".
  bool setText(const RWCString& text);

  // Resolves `reference` against the URL held here and keeps the result (canonicalised and
  // stored with setText). False for an empty reference, a reference with an unknown scheme,
  // and a result that does not split; what is held here is then unspecified.
  bool resolve(const RWCString& reference);

  // The text of parts first..last: from b[first] to b[last + 1], less a ':', '#' or '?'
  // that ends it when it ends at b[2], b[6] or b[7]. Empty when the text did not split.
  RWCString parts(int first, int last) const;

  // The text as split (with an inserted "/").
  const RWCString& text() const { return text_; }

  bool isValid() const { return valid_; }

  int scheme() const { return scheme_; }

  // The port written in the text; 0 when none.
  int port() const { return port_; }

  // True when a ':' follows the host.
  bool hasPort() const { return valid_ && b_[2] != b_[3]; }

  // True when the text has a fragment (a '#' before or behind the query).
  bool hasFragment() const;

  // The query (part 7 up to a '#' in it) and the fragment (part 6, or what follows a '#'
  // in part 7).
  RWCString query() const;
  RWCString fragment() const;

  // The fragment and the query with their '#' and '?' (empty when neither is written).
  RWCString fragmentAndQuery() const;

 private:
  void clearParts();
  bool hashBeforeQuery() const;

  RWCString text_;
  int scheme_ = kSchemeOther;
  int port_ = 0;
  bool valid_ = false;
  size_t b_[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// Removes blanks around a text that begins with one, every CR and LF, and the "/../" steps
// before the query (a step that would climb above the host stays); adds the "/" after a
// bare "//host". Returns the result.
RWCString canonicalizeURL(const RWCString& text);

// True when the text's first ':' is followed by "//" and no '?' comes before that ':'.
bool isAbsoluteURL(const RWCString& text);

class XURL {
 public:
  // Forms of text().
  static constexpr int kFormText = 0;
  static constexpr int kFormScheme = 1;
  static constexpr int kFormPort = 2;
  static constexpr int kFormDirectory = 3;
  static constexpr int kFormHost = 4;
  static constexpr int kFormFileName = 5;
  static constexpr int kFormQuery = 6;
  static constexpr int kFormExtension = 7;
  static constexpr int kFormFragment = 8;
  static constexpr int kFormDomain = 11;
  static constexpr int kFormNoFragment = 12;  // the cache key
  static constexpr int kFormPath = 13;
  static constexpr int kFormNoQuery = 14;

  // Modes of set().
  static constexpr int kSetText = 0;
  static constexpr int kSetScheme = 1;
  static constexpr int kSetPort = 2;
  static constexpr int kSetDirectory = 3;
  static constexpr int kSetHost = 4;
  static constexpr int kSetFileName = 5;
  static constexpr int kSetAbsolute = 9;
  static constexpr int kSetResolve = 10;

  XURL() = default;
  XURL(const XURL&) = default;
  XURL& operator=(const XURL&) = default;
  // Moves leave the other empty, with nothing cached.
  XURL(XURL&& other) noexcept;
  XURL& operator=(XURL&& other) noexcept;
  virtual ~XURL() = default;

  // The texts are equal byte for byte.
  bool operator==(const XURL& other) const { return text_ == other.text_; }

  // The text in `form` (into `out`): 0 the stored text; 1 the scheme name; 2 the port in
  // decimal ("0" when none); 3 the directory; 4 the host; 5 the file name with its
  // extension; 6 the query; 7 the extension; 8 the fragment; 11 the domain (the host from
  // behind its second-to-last '.'); 12 the URL without its fragment (the stored text itself
  // when it holds no '#'); 13 the absolute path without fragment and query; 14 the URL
  // without fragment and query; any other form, and every form but 0 (and 12 without '#')
  // of a text that does not split, empty.
  void get(RWCString& out, int form) const;

  RWCString text(int form = kFormText) const;

  bool isEmpty() const { return text_.isNull(); }

  void clear();

  // 4 + the text's length: the bytes writeTo writes.
  int32_t storedSize() const { return static_cast<int32_t>(4 + text_.length()); }

  // The texts in `form` are equal (ignoring ASCII case for form 11 only).
  bool compare(const XURL& other, int form) const;

  // Stores or builds the URL; the result tells success:
  // 0 stores the text (trimmed of blanks when it begins with one); true when not empty.
  // 1 replaces the scheme; false (URL unchanged) when the result does not split.
  // 2 replaces the port (an empty text removes it), 3 the directory, 4 the host, 5 the file
  //   name with its extension; these report success even when the result does not split,
  //   and the URL is then empty.
  // 9 makes an absolute URL ("http://" is put in front of a text that is not absolute by
  //   the RWCString form only); ":80" of http goes; false (URL unchanged) when it does not
  //   split.
  // 10 resolves the text against the URL and canonicalises the result; false (URL
  //   unchanged) for an empty reference or one of an unknown scheme.
  // Any other mode changes nothing and fails.
  bool set(const char* text, int mode);

  bool set(const RWCString& text, int mode);

  // Scheme code and port (0 when none) of the split text.
  int scheme() const;

  int port() const;

  // The extension (form 7) equals `extension`, ignoring ASCII case.
  bool hasExtension(const RWCString& extension) const;

  // Reads one stored string: a non-empty one is stored with mode 0, an empty one clears the
  // URL. False (URL unchanged) when the stream ends early or the length exceeds
  // kMaxStoredLength.
  bool readFrom(XInStream& in);

  // Writes the stored form; false when the stream refuses a byte.
  bool writeTo(XOutStream& out) const;

  static constexpr uint32_t kMaxStoredLength = 1 << 20;

 private:
  bool setMode(const RWCString& text, int mode, bool prefixHttp);

  void changed() { cachedForm_ = kNoForm; }

  static constexpr int kNoForm = 15;

  RWCString text_;
  mutable RWCString cachedText_;
  mutable int cachedForm_ = kNoForm;
};

}  // namespace corvia
