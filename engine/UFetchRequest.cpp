/*
 * Turns the options of a delivery into a socket that is ready to send, and decides which sites
 * receive the credentials. addAuthorizedSite and isAuthorizedFor both compare sites by the text
 * that siteKey makes. buildSocket brings the line up if needed, then asks isAuthorizedFor before
 * it sets the user name and password.
 */
#include "engine/UFetchRequest.h"

#include <string>

#include "transport/CHttpSocket.h"

namespace corvia {
namespace {

RWCString siteKey(const XURL& url) {
  RWCString host = url.text(XURL::kFormHost);
  host.toLower();
  const int port = url.port() == 0 ? 80 : url.port();
  return host + ":" + RWCString(std::to_string(port));
}

}  // namespace

void UFetchRequest::reset() {
  dialer = nullptr;
  userName = RWCString();
  password = RWCString();
  userAgent = RWCString();
  proxyUrl = XURL();
  imageMaps = 1;
  authorizedSites_.clear();
}

void UFetchRequest::addAuthorizedSite(const XURL& site) {
  if (site.text(XURL::kFormHost).isNull()) {
    return;
  }
  RWCString key = siteKey(site);
  for (const RWCString& known : authorizedSites_) {
    if (known == key) {
      return;
    }
  }
  authorizedSites_.push_back(key);
}

bool UFetchRequest::isAuthorizedFor(const XURL& url) const {
  if (url.text(XURL::kFormHost).isNull()) {
    return false;
  }
  RWCString key = siteKey(url);
  for (const RWCString& known : authorizedSites_) {
    if (known == key) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<CHttpSocket> UFetchRequest::buildSocket(const XURL& url) const {
  if (dialer != nullptr && !dialer->isConnected()) {
    // A second attempt follows only when the first failed and a dialog was closed. Its outcome is
    // ignored: the request is built even if the line is still down.
    if (!dialer->dial() && dialer->closeReestablishDialog()) {
      (void)dialer->dial();
    }
  }
  auto socket = std::make_unique<CHttpSocket>();
  socket->set("Accept", pageAccept);
  if (!userName.isNull() && !password.isNull() && isAuthorizedFor(url)) {
    socket->setBasicAuth(userName, password);
  }
  if (!userAgent.isNull()) {
    socket->set("User-Agent", userAgent);
  }
  if (!forward.isNull()) {
    socket->set("Forward", forward);
  }
  if (!referrer.isNull()) {
    socket->set("Referer", referrer);
  }
  if (!proxyUrl.isEmpty()) {
    socket->setProxy(proxyUrl);
  }
  RWCString cookie;
  cookies.cookieHeader(cookie, url);
  if (!cookie.isNull()) {
    socket->set("Cookie", cookie);
  }
  socket->setMethod(CHttpRequest::kMethodGet);
  socket->url() = url;
  return socket;
}

}  // namespace corvia
