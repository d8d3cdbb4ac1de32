// UFetchRequest: the request options of one delivery (credentials, identification fields,
// upstream proxy, conditional requests, the MIME types wanted and their "Accept" texts, the
// site's cookies), and the building of the HTTP request for one URL from them.
// UDialer is what a request needs of the dial-up connection; null means always online.
#pragma once

#include <memory>
#include <vector>

#include "classlib/RWCString.h"
#include "foundation/UMimeList.h"
#include "transport/UCookie.h"
#include "transport/XURL.h"

namespace corvia {

class CHttpSocket;

class UDialer {
 public:
  virtual ~UDialer() = default;

  virtual bool isConnected() = 0;

  // Brings the line up; true when it is up. Runs synchronously.
  virtual bool dial() = 0;

  // Finds and closes the system's dialog that offers to re-establish a lost line; true when
  // one was closed.
  virtual bool closeReestablishDialog() = 0;
};

class UFetchRequest {
 public:
  UFetchRequest() { reset(); }

  virtual ~UFetchRequest() = default;
  UFetchRequest(const UFetchRequest&) = default;
  UFetchRequest& operator=(const UFetchRequest&) = default;
  UFetchRequest(UFetchRequest&&) noexcept = default;
  UFetchRequest& operator=(UFetchRequest&&) noexcept = default;

  // Clears the dialer, the credentials, the user agent, the proxy and the sites credentials
  // go to; sets imageMaps to 1. The other fields keep their values.
  void reset();

  // Lets "Authorization" go to the host and port of `site` (the subscribed site).
  void addAuthorizedSite(const XURL& site);

  // True when `url`'s host and port are those of an authorized site.
  bool isAuthorizedFor(const XURL& url) const;

  // A new GET request for `url` with the fields these options give: "Accept" (pageAccept),
  // "Authorization" (Basic; only with both credentials and only to an authorized site),
  // "User-Agent", "Forward", "Referer" (each when not empty) and "Cookie" (when the cookies
  // give one for the URL now); through proxyUrl when it is set. Dials first when a dialer
  // is set and the line is down. The caller owns the socket; nothing is sent yet.
  std::unique_ptr<CHttpSocket> buildSocket(const XURL& url) const;

  UDialer* dialer = nullptr;  // not owned
  RWCString userName;
  RWCString password;
  RWCString userAgent;
  RWCString forward;
  RWCString referrer;  // sent as "Referer"
  XURL proxyUrl;
  int32_t conditionalGet = 0;
  int32_t imageMaps = 1;
  UMimeList pageTypes;
  UMimeList inlineTypes;
  RWCString pageAccept;
  RWCString inlineAccept;
  UCookieList cookies;

 private:
  std::vector<RWCString> authorizedSites_;  // "host:port"
};

}  // namespace corvia
