#include "transport/UCookie.h"

#include <libpsl.h>
#include <string_view>

#include "transport/HttpDate.h"
#include "transport/XURL.h"

namespace corvia {

namespace {

// True when `domain` (lower case) is a public suffix ("co.uk", "github.io"), under which
// unrelated sites register their names. The list is the system's copy (kept up to date by
// its package) when it can be read, else the one built into the library.
bool isPublicSuffix(const RWCString& domain) {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list != nullptr && psl_is_public_suffix2(list, domain.data(), PSL_TYPE_ANY) != 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// `host` is `domain` or one of its subdomains (both lower case).
bool domainMatches(const RWCString& host, const RWCString& domain) {
  if (host == domain) {
    return true;
  }
  return host.length() > domain.length() && host.endsWith(domain) &&
         host[host.length() - domain.length() - 1] == '.';
}

bool isAddress(const RWCString& host) {
  for (char c : host.str()) {
    if (!asciiIsDigit(c) && c != '.') {
      return false;
    }
  }
  return true;
}

// RFC 6265 path-match: the cookie path is the request path, or a prefix of it that ends in
// '/' or is followed by '/'.
bool pathMatches(const RWCString& requestPath, const RWCString& cookiePath) {
  if (cookiePath.isNull()) {
    return true;
  }
  std::string_view r = requestPath.view();
  std::string_view c = cookiePath.view();
  if (r.substr(0, c.size()) != c) {
    return false;
  }
  return r.size() == c.size() || c.back() == '/' || r[c.size()] == '/';
}

// Max-Age: an optional '-' and digits; false for anything else.
bool parseMaxAge(std::string_view s, int64_t& seconds) {
  bool negative = !s.empty() && s.front() == '-';
  if (negative) {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return false;
  }
  int64_t n = 0;
  for (char c : s) {
    if (!asciiIsDigit(c)) {
      return false;
    }
    if (n < (int64_t{1} << 40)) {
      n = n * 10 + (c - '0');
    }
  }
  seconds = negative ? -n : n;
  return true;
}

}  // namespace

void UCookie::set(const RWCString& name,
                  const RWCString& value,
                  const RWCString& domain,
                  const RWCString& path,
                  XTime expiry) {
  name_ = name;
  value_ = value;
  domain_ = domain;
  path_ = path;
  expiry_ = expiry;
  hostOnly_ = false;
  secure_ = false;
}

bool UCookie::matches(const XURL& url, XTime now) const {
  if (expiry_.isValid() && now > expiry_) {
    return false;
  }
  if (secure_ && url.scheme() != kSchemeHttps) {
    return false;
  }
  RWCString host = url.text(XURL::kFormHost);
  host.toLower();
  RWCString domain = domain_;
  domain.toLower();
  if (host.isNull() || (hostOnly_ ? host != domain : !domainMatches(host, domain))) {
    return false;
  }
  RWCString path = url.text(XURL::kFormPath);
  if (path.isNull()) {
    path = "/";
  }
  return pathMatches(path, path_);
}

// NOLINTNEXTLINE(bugprone-copy-constructor-init): operator= copies the cookies
UCookieList::UCookieList(const UCookieList& other) : RWTOrderedVector<UCookie>() {
  *this = other;
}

UCookieList& UCookieList::operator=(const UCookieList& other) {
  if (this != &other) {
    clear();
    for (const UCookie& c : other) {
      append(c);
    }
  }
  return *this;
}

void UCookieList::parseSetCookie(const RWCString& field, const XURL& url, XTime now) {
  std::string_view text = field.view();
  size_t semi = text.find(';');
  std::string_view pair = text.substr(0, semi);
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) {
    return;
  }
  RWCString name(trim(pair.substr(0, eq)));
  if (name.isNull()) {
    return;
  }
  RWCString value(trim(pair.substr(eq + 1)));
  RWCString host = url.text(XURL::kFormHost);
  host.toLower();
  if (host.isNull()) {
    return;
  }

  RWCString domain;
  bool haveDomain = false;
  RWCString path;
  XTime expiry;
  bool haveMaxAge = false;
  bool secure = false;
  while (semi != std::string_view::npos) {
    size_t start = semi + 1;
    semi = text.find(';', start);
    std::string_view av = text.substr(start, semi == std::string_view::npos ? semi : semi - start);
    size_t aeq = av.find('=');
    RWCString key = toLower(trim(av.substr(0, aeq)));
    std::string_view val =
        aeq == std::string_view::npos ? std::string_view() : trim(av.substr(aeq + 1));
    if (key == "domain") {
      while (!val.empty() && val.front() == '.') {
        val.remove_prefix(1);
      }
      // An empty value leaves the cookie host-only.
      haveDomain = !val.empty();
      domain = toLower(val);
    } else if (key == "path") {
      path = !val.empty() && val.front() == '/' ? RWCString(val) : RWCString();
    } else if (key == "max-age") {
      int64_t seconds = 0;
      if (parseMaxAge(val, seconds)) {
        haveMaxAge = true;
        // 1 is the earliest valid time: the cookie is expired at once.
        expiry = seconds <= 0 ? XTime(1) : now.plusSeconds(seconds);
        if (!expiry.isValid()) {
          expiry = XTime(1);
        }
      }
    } else if (key == "expires") {
      XTime t;
      if (!haveMaxAge && parseHttpDate(RWCString(val), t)) {
        expiry = t.isValid() ? t : XTime(1);
      }
    } else if (key == "secure") {
      secure = true;
    }
  }

  UCookie cookie;
  if (haveDomain) {
    bool parent = domainMatches(host, domain) && (!isAddress(host) || host == domain);
    if (!parent || domain.first('.') == RWCString::kNpos) {
      return;
    }
    if (!isAddress(host) && isPublicSuffix(domain)) {
      // A cookie for every site under a public suffix is refused; a host that is itself
      // one keeps it for itself alone.
      if (host != domain) {
        return;
      }
      haveDomain = false;
    }
  }
  if (haveDomain) {
    cookie.set(name, value, domain, path, expiry);
  } else {
    cookie.set(name, value, host, path, expiry);
    cookie.setHostOnly(true);
  }
  cookie.setSecure(secure);
  for (size_t i = entries(); i > 0; --i) {
    const UCookie& c = (*this)[i - 1];
    if (c.name() == cookie.name() && c.domain() == cookie.domain() && c.path() == cookie.path()) {
      removeAt(i - 1);
    }
  }
  append(cookie);
}

void UCookieList::cookieHeader(RWCString& out, const XURL& url, XTime now) const {
  out = RWCString();
  for (size_t i = entries(); i > 0; --i) {
    const UCookie& c = (*this)[i - 1];
    if (!c.matches(url, now)) {
      continue;
    }
    if (!out.isNull()) {
      out.append("; ");
    }
    out.append(c.name()).append("=").append(c.value());
  }
}

}  // namespace corvia
