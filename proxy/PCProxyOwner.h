// PCProxyOwner: what the proxy's browser connections need of the application that owns the
// proxy server: the cache manager, the pseudo host's name, the page renderer and the
// preference values that answering a request reads and changes. The application (shell)
// implements it; the proxy sits below the shell and reaches it only through this interface.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "transport/CHttpRequest.h"
#include "transport/XURL.h"

namespace corvia {

class UCacheMgr;
class XOutStream;

class PCProxyOwner {
 public:
  virtual ~PCProxyOwner() = default;

  // The cache manager whose caches answer requests; borrowed, may be null (nothing is then
  // cached).
  virtual UCacheMgr* cacheManager() = 0;

  // The host name under which the proxy serves its own pages and files.
  virtual const RWCString& pseudoHost() = 0;

  // Writes the page of the pseudo host named `name` (a template name such as "home.htm")
  // into `out`. False when there is no such page. Must not delete the caller.
  virtual bool renderPage(const RWCString& name, XOutStream& out) = 0;

  // Preference values, read and written by the connections.
  // The machine counts as online: requests that are not answered locally go to the network.
  virtual bool isOnline() = 0;
  // The browser's "User-Agent", learnt from the first request that has one.
  virtual RWCString& browserAgent() = 0;
  // Root pages of the pseudo host are redirected to a fresh directory each time.
  virtual bool aggCacher() = 0;
  // The number of the next such directory.
  virtual int32_t& lastAggCacheNum() = 0;
  // The first-time page is to be shown once after start-up.
  virtual bool firstTime() = 0;
  // The first-time page was shown since start-up (never stored).
  virtual bool& firstTimeShown() = 0;
  // The upstream proxy of relayed requests; empty when none.
  virtual XURL& httpProxy() = 0;
  // The page request and the network request that the pages of the pseudo host show.
  virtual CHttpRequest& currentRequest() = 0;
  virtual CHttpRequest& lastNetworkRequest() = 0;
};

}  // namespace corvia
