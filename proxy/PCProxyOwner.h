// PCProxyOwner: what the proxy's browser connections need of the application that owns the
// proxy server: the cache manager, the pseudo host's name, the page renderer, the preference
// values that answering a request reads, and the operations by which it changes the
// application's state. The application (shell) implements it; the proxy sits below the shell
// and reaches it only through this interface. No call may delete the caller.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "transport/CHttpRequest.h"
#include "transport/XURL.h"

namespace corvia {

class PCCommandOwner;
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

  // Writes the template `name` as a banner for a page of another site (whose scripts can read
  // it) into `out`: as renderPage, but with no command token anywhere in it, so that its
  // command links and forms stay as written and are refused as any foreign page's are. False
  // when there is no such page. Must not delete the caller.
  virtual bool renderBanner(const RWCString& name, XOutStream& out) = 0;

  // True when the template `name` (a page name from a request) exists, so that a missing one
  // gets the not-found answer before any head is written.
  virtual bool hasPage(const RWCString& name) = 0;

  // The machine counts as online: requests that are not answered locally go to the network.
  virtual bool isOnline() = 0;

  // The browser's "User-Agent"; empty until a request brought one.
  virtual const RWCString& browserAgent() = 0;

  // Keeps `agent` as the browser's "User-Agent".
  virtual void setBrowserAgent(const RWCString& agent) = 0;

  // Root pages of the pseudo host are redirected to a fresh directory each time.
  virtual bool aggCacher() = 0;

  // The number of the next such directory; the stored number then counts one up.
  virtual int32_t takeAggCacheNumber() = 0;

  // The first-time page is to be shown once after start-up.
  virtual bool firstTime() = 0;

  // The first-time page was shown since start-up (never stored).
  virtual bool firstTimeShown() = 0;

  // Notes that the first-time page was shown; firstTimeShown is true from now on.
  virtual void markFirstTimeShown() = 0;

  // The upstream proxy of relayed requests; empty when none.
  virtual const XURL& httpProxy() = 0;

  // Keeps `request` as the page request that the pages of the pseudo host show.
  virtual void setCurrentRequest(const CHttpRequest& request) = 0;

  // Keeps `request` as the last request meant for the network, which the offline pages show.
  virtual void recordLastNetworkRequest(const CHttpRequest& request) = 0;

  // What the proxycache commands work on; null when the owner runs none (every request is
  // then an ordinary one).
  virtual PCCommandOwner* commandOwner() { return nullptr; }

  // Where banners go in pages: 0 none, 1 at the top, 2 at the bottom.
  virtual int32_t timestamping() = 0;

  // The parts of the markups written around links in cached pages: `which` 2 the opening
  // part, 3 the closing part; for links whose target some cache holds, and for the others.
  virtual RWCString inCacheMarkup(int32_t which) = 0;
  virtual RWCString outCacheMarkup(int32_t which) = 0;

  // Brings the dial-up line up for the browser when the machine needs one; the outcome is
  // not reported (a relay without a line fails as the network does).
  virtual void connectForBrowser() = 0;
};

}  // namespace corvia
