/*
 * Decides whether two URLs name one HTTP proxy, treating loopback names as equal and a missing
 * port as the default, and gives a browser its launch data together with the proxy it is to be
 * pointed at.
 */
#include "browsers/XBrowser.h"

namespace corvia {

namespace {

bool isLoopbackHost(const RWCString& host) {
  return host.isEqualNoCase("localhost") || host.startsWith("127.");
}

int effectivePort(const XURL& url) {
  int port = url.port();
  return port == 0 ? 80 : port;
}

}  // namespace

bool isSameProxy(const XURL& a, const XURL& b) {
  if (a.isEmpty() || b.isEmpty() || a.scheme() != kSchemeHttp || b.scheme() != kSchemeHttp) {
    return false;
  }
  RWCString hostA = a.text(XURL::kFormHost);
  RWCString hostB = b.text(XURL::kFormHost);
  if (hostA.isNull() || hostB.isNull()) {
    return false;
  }
  bool sameHost = hostA.isEqualNoCase(hostB) || (isLoopbackHost(hostA) && isLoopbackHost(hostB));
  return sameHost && effectivePort(a) == effectivePort(b);
}

void XBrowser::select(const RWCString& directory,
                      const RWCString& exeName,
                      const RWCString& startPage,
                      const RWCString& ourProxyUrl,
                      int flag) {
  (void)flag;
  init(directory, exeName, startPage);
  ourProxy_.set(ourProxyUrl, XURL::kSetText);
}

}  // namespace corvia
