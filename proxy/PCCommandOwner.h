// PCCommandOwner: what the proxycache commands need of the application that owns the proxy:
// the subscriptions and caches they change, the selection of packages they work on, the
// delivery queue, the external logger, the schedules, the user variables of the pages, the
// preferences they set and the state the commands keep between runs (PCCommandState). The
// application (shell) implements it; the command processor and the page handler sit below the
// shell and reach it only through this interface. No call deletes the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classlib/RWCString.h"
#include "classlib/RWHashDictionary.h"
#include "classlib/RWTOrderedVector.h"
#include "engine/USchedule.h"
#include "transport/CHttpRequest.h"
#include "transport/XURL.h"

namespace corvia {

class PCSiteDb;
class PCSiteIndex;
class UCacheMgr;
class USite;
class USiteOwner;

// An ordered list of subscriptions (borrowed; the subscription database owns them).
using PCSiteList = RWTOrderedVector<USite*>;

// The schedules that pages and commands offer, in order; "schedule.cfg" keeps them.
using PCScheduleList = RWTOrderedVector<USchedule>;

// Replaces `selection` by the packages that the `pc_package` values `packages` name, in
// order: "all" adds every subscription of `sites` (may be null: none), "alldeliveries" every
// entry of `deliveries`, any other value the subscription with that package URL; an entry
// already in the list is not added again. With no values the list stays as it was.
void selectPackages(const std::vector<RWCString>& packages,
                    const PCSiteIndex* sites,
                    const PCSiteList& deliveries,
                    PCSiteList& selection);

// What the commands keep for the whole run of the program.
struct PCCommandState {
  PCCommandState();
  ~PCCommandState();
  PCCommandState(const PCCommandState&) = delete;
  PCCommandState& operator=(const PCCommandState&) = delete;

  // Recording: while the flag is set the relay adds the pages it passes to a package, of
  // the category text (no recording subscription) or to the recording subscription, which
  // is owned here until pc_recordstop puts it into the database. The set holds the URLs
  // (without fragment) recorded so far.
  bool recording = false;
  RWCString recordingCategory;
  std::unique_ptr<USite> recordingSite;
  OrderedHashSet<RWCString> recordedPages{64};

  // The one-time value that the last prepared login form page carries in place of the
  // command token: the recorded login it sends is taken once, with it.
  RWCString loginNonce;

  // New subscriptions whose first delivery still runs: owned here, whoever asked for them,
  // until the delivery ends.
  std::vector<std::unique_ptr<USite>> newSites;

  // True when `packageUrl` is that of a new subscription still being fetched or of the
  // recording subscription.
  bool isPending(const RWCString& packageUrl) const;

  // Hands a new subscription back to the caller; null when it is not held here.
  std::unique_ptr<USite> takeNewSite(const USite* site);
};

class PCCommandOwner {
 public:
  virtual ~PCCommandOwner() = default;

  // Never null.
  virtual UCacheMgr* cacheManager() = 0;

  // The subscription database.
  virtual PCSiteDb& siteDb() = 0;

  // The application that new subscriptions deliver for.
  virtual USiteOwner* siteOwner() = 0;

  // The host name of the program's own pages.
  virtual const RWCString& pseudoHost() = 0;

  virtual PCCommandState& commandState() = 0;

  // True when `given` is this run's command token, which the program's own pages carry in
  // their command links and forms; commands that change state over HTTP need it.
  virtual bool commandTokenMatches(const RWCString& given) = 0;

  // The token itself, for a page of the program's own host that must carry it.
  virtual RWCString commandTokenText() = 0;

  // The packages that the last command concerns.
  virtual PCSiteList& packageList() = 0;

  // Replaces the selected packages by those the `pc_package` values name ("all" every
  // subscription, "alldeliveries" every active or waiting delivery, otherwise a package URL);
  // no values leave the selection as it is.
  virtual void selectPackages(const std::vector<RWCString>& packages) = 0;

  // The active deliveries (running first, then waiting), in order.
  virtual PCSiteList& activeDeliveries() = 0;

  // The delivery queue: queue a full delivery; cancel a waiting one, abort a running one.
  virtual void queueDelivery(USite* site) = 0;
  virtual void cancelDelivery(USite* site) = 0;

  // Forgets `site`, which the caller is about to stop and delete: it leaves the queue and the
  // selection without a report, and the next waiting delivery may start.
  virtual void forgetSite(USite* site) = 0;

  // Starts the external logger with `action` and `code` ("200" or "400"), and the selected
  // packages when `withPackages`.
  virtual void runLogger(const RWCString& action, const RWCString& code, bool withPackages) = 0;

  // Delivers the patcher's own subscription in full.
  virtual void runPatcher() = 0;

  virtual PCScheduleList& schedules() = 0;

  // The user variables of the pages ("$name").
  virtual OrderedHashDict<RWCString, RWCString>& templateVariables() = 0;

  // Preferences that the commands set.
  virtual void setTimestamping(int32_t where) = 0;
  virtual void setOnline(bool online) = 0;
  virtual void setOnlineType(int32_t type) = 0;
  virtual void setInCacheMarkup(const RWCString& markup) = 0;
  virtual void setOutCacheMarkup(const RWCString& markup) = 0;
  virtual void setConnection(const RWCString& entry) = 0;
  virtual void setConnName(const RWCString& user) = 0;
  virtual void setConnPassword(const RWCString& password) = 0;
  // The upstream proxy of relayed requests; an empty URL: none.
  virtual void setHttpProxy(const XURL& proxy) = 0;
  virtual void setHelp(bool on) = 0;
  virtual void setFirstTime(bool on) = 0;

  // A line dialed for the browser is no longer needed for it.
  virtual void releaseForBrowser() = 0;

  // The text the page variable "commanderror" shows.
  virtual void setCommandError(const RWCString& text) = 0;

  // The page request that the pages of the pseudo host show, and the last request meant
  // for the network.
  virtual const CHttpRequest& currentRequest() = 0;
  virtual void setCurrentRequest(const CHttpRequest& request) = 0;
  virtual void recordLastNetworkRequest(const CHttpRequest& request) = 0;
};

}  // namespace corvia
