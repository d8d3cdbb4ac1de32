// Cookies of one owner (a site delivery, a session, a fetch agent, a crawler), read from the
// "Set-Cookie" fields of answers and sent back in the "Cookie" field of later requests, with
// the domain and path rules of RFC 6265: a cookie without a Domain attribute goes back only
// to the host that set it; a Domain attribute is taken only for that host or a parent
// domain of it (never an empty or single-label one, nor a public suffix such as "co.uk"
// unless the host is that suffix itself, which then keeps it host-only) and then covers its
// subdomains; a
// Secure cookie is never sent over plain http. One "Set-Cookie" field is one cookie, and a
// cookie replaces the one with the same name, domain and path.
#pragma once

#include <cstddef>

#include "classlib/RWCString.h"
#include "classlib/RWTOrderedVector.h"
#include "foundation/XTime.h"

namespace corvia {

class XURL;

class UCookie {
 public:
  UCookie() = default;

  // Sets the five fields; the flags are cleared (a domain cookie, not secure).
  void set(const RWCString& name,
           const RWCString& value,
           const RWCString& domain,
           const RWCString& path,
           XTime expiry);

  // True when the cookie goes with a request for `url` at `now`: not expired (an expiry of
  // 0 never expires), the URL's host is the domain (host-only) or the domain or one of its
  // subdomains, the URL's path lies at or below the cookie's path (an empty path covers
  // every path), and a secure cookie only for https.
  bool matches(const XURL& url, XTime now) const;

  const RWCString& name() const { return name_; }

  const RWCString& value() const { return value_; }

  const RWCString& domain() const { return domain_; }

  const RWCString& path() const { return path_; }

  XTime expiry() const { return expiry_; }

  bool hostOnly() const { return hostOnly_; }

  void setHostOnly(bool hostOnly) { hostOnly_ = hostOnly; }

  bool secure() const { return secure_; }

  void setSecure(bool secure) { secure_ = secure; }

  // Equal in name, value, domain, path and expiry (byte for byte).
  friend bool operator==(const UCookie& a, const UCookie& b) {
    return a.name_ == b.name_ && a.value_ == b.value_ && a.domain_ == b.domain_ &&
           a.path_ == b.path_ && a.expiry_ == b.expiry_;
  }

 private:
  RWCString name_;
  RWCString value_;
  RWCString domain_;  // lower case, without a leading '.'
  RWCString path_;
  XTime expiry_;
  bool hostOnly_ = false;
  bool secure_ = false;
};

// The class library's ordered vector of cookies (index, append, occurrencesOf, remove,
// removeAll, entries, operator[], removeAt; equality is that of UCookie).
class UCookieList : public RWTOrderedVector<UCookie> {
 public:
  UCookieList() = default;
  UCookieList(const UCookieList& other);

  // Empties the list (room back to 64) and appends copies of the other's cookies in order.
  UCookieList& operator=(const UCookieList& other);

  // Moves take the other's cookies (and room) as they are; the other is left empty.
  UCookieList(UCookieList&& other) noexcept = default;
  UCookieList& operator=(UCookieList&& other) noexcept = default;

  virtual ~UCookieList() = default;

  size_t count() const { return entries(); }

  // Requires: i < count().
  const UCookie& at(size_t i) const { return (*this)[i]; }

  // Reads one "Set-Cookie" field value from an answer for `url`, received at `now`: the
  // text up to the first ';' is the cookie's name, '=' and value (the value is everything
  // behind the first '=', trimmed of blanks); the rest are attributes by name, ignoring
  // case: Domain, Path (taken when it begins with '/'; else the empty path), Expires (an
  // HTTP date), Max-Age (seconds; it wins over Expires; 0 or less expires the cookie) and
  // Secure; others are ignored. A field without '=' before its first ';', with an empty
  // name, or with a Domain the host may not set, adds nothing. The cookie replaces one of
  // the same name, domain and path and goes to the end of the list.
  void parseSetCookie(const RWCString& field, const XURL& url, XTime now = XTime::now());

  // The value for the "Cookie" field of a request for `url` at `now`: the matching
  // cookies from the last to the first as name=value, separated by "; " (into `out`,
  // replacing it). Empty when none matches, and the caller then sets no field.
  void cookieHeader(RWCString& out, const XURL& url, XTime now = XTime::now()) const;
};

}  // namespace corvia
