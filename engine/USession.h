// USession: one delivery's use of one sponsor's cache. Every URL the delivery needs is
// asked of it with request: it answers from the cache when the cached copy is fresh
// enough, joins the fetch already under way for the URL, or files a new fetch agent that
// waits for the cache manager to start it. It counts what it fetched and aborts the whole
// delivery when the item or kilobyte limit is reached. At most one agent per URL.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "classlib/RWCString.h"
#include "classlib/RWHashDictionary.h"
#include "engine/UAgent.h"
#include "engine/UCacheMgr.h"
#include "engine/UFetchRequest.h"
#include "engine/ULink.h"
#include "foundation/XTime.h"

namespace corvia {

class UCache;
class UListener;

class USession : public UAgentQueue {
 public:
  // Refresh modes.
  static constexpr int32_t kAnyCopyFresh = 0;
  static constexpr int32_t kFreshSinceStart = 1;
  static constexpr int32_t kNeverFresh = 2;

  // Abort reasons.
  static constexpr int32_t kAbortUser = 1;
  static constexpr int32_t kAbortMaxKB = 2;
  static constexpr int32_t kAbortMaxItems = 3;

  // Bytes free on the file system of a directory; -1 when it cannot be read.
  using FreeSpaceProbe = std::function<int64_t(const std::string& directory)>;

  USession();
  // Closes the session when it is still open, then deletes what is left.
  ~USession() override;
  USession(const USession&) = delete;
  USession& operator=(const USession&) = delete;

  // Closed, not aborted, no limits, sponsor "Unknown", refresh mode 0, start time now.
  void reset();

  // Sets the sponsor and the refresh mode; copies `options` when given.
  void configure(const RWCString& sponsor, int32_t refreshMode, const UFetchRequest* options);

  // Opens the sponsor's cache through `manager` (borrowed; it must outlive the open
  // session), creating it for a new sponsor, and registers with the manager. The limits
  // are 0 for none. Throws as UCacheMgr::getCache; the session then stays closed.
  void open(UCacheMgr* manager, int32_t maxKB, int32_t maxItems, int32_t maxKBPerItem);

  // Deletes the agents (their counts move to "failed" and free run slots are handed on to
  // other sessions), saves the table of contents unless the session was aborted, and
  // unregisters. Safe inside any callback of this session's agents: agents that are still
  // on the stack are kept until they have returned. Nobody is told.
  void close();

  // The first reason sticks; every agent is asked to abort, whatever its state.
  void abort(int32_t reason);

  // Asks for one URL; `listener` (borrowed, may be null) is told (cookie, result) with a
  // UAgent::Result, possibly before request returns. `options` (copied; null: the
  // session's) are used when a new agent is made.
  void request(const ULink& link,
               UListener* listener,
               int32_t cookie,
               const UFetchRequest* options = nullptr);

  bool isFresh(const XURL& url);

  bool isFetchable(const XURL& url) const { return UCacheMgr::isHttpUrl(url); }

  // Called by an agent after every change of its state.
  void agentChanged(UAgent* agent, UAgentState oldState);

  // UAgentQueue: starts the first waiting agent in table order.
  bool startWaitingAgent() override;

  UAgent* findAgent(const XURL& url);

  // Files the agent (taking ownership) under its URL and sets it waiting.
  void addAgent(std::unique_ptr<UAgent> agent);

  // Detaches and deletes every agent.
  void dropAgents();

  bool isOpen() const { return manager_ != nullptr; }

  UCacheMgr* manager() const { return manager_; }

  UCache* cache() const { return cache_; }

  const RWCString& sponsor() const { return sponsor_; }

  int32_t refreshMode() const { return refreshMode_; }

  XTime startTime() const { return startTime_; }

  UFetchRequest& options() { return options_; }

  int32_t abortResult() const { return abortResult_; }

  int32_t kbCount() const { return kbCount_; }

  int32_t itemCount() const { return itemCount_; }

  // When the last item was counted; invalid until one is, and again when the session opens.
  XTime lastItemTime() const { return lastItemTime_; }

  int32_t maxKBPerItem() const { return maxKBPerItem_; }

  size_t agentCount() const { return agents_.entries(); }

  // The URLs asked for while the session is open whose fetch did not end with a stored or
  // unchanged document (it failed, was aborted or never finished). Empty once closed.
  std::vector<XURL> failedUrls() const;

  // Free bytes where the cache keeps its files (64-bit; -1 when unknown).
  int64_t freeSpace() const;

  // Test seam: replaces the free-space query.
  void setFreeSpaceProbe(FreeSpaceProbe probe) { freeSpace_ = std::move(probe); }

 private:
  class Busy;

  // Where a filed agent comes in the table's walk: its bucket, then when it was filed.
  using Place = std::pair<size_t, uint64_t>;

  void retire(std::unique_ptr<UAgent> agent);
  void reap();
  // Keeps `waiting_` in step with an agent's change of state.
  void noteState(UAgent* agent, UAgentState oldState);

  RWCString sponsor_;
  int32_t refreshMode_ = kAnyCopyFresh;
  XTime startTime_;
  UCacheMgr* manager_ = nullptr;
  UCache* cache_ = nullptr;
  UFetchRequest options_;
  int32_t maxKB_ = 0;
  int32_t maxItems_ = 0;
  OrderedHashDict<RWCString, std::unique_ptr<UAgent>> agents_;
  // Beside the table: the place of every filed agent, and the waiting ones by place, so
  // that the scheduler finds the first waiting agent in table order without walking those
  // that have already run.
  std::unordered_map<const UAgent*, Place> places_;
  std::map<Place, UAgent*> waiting_;
  uint64_t filings_ = 0;
  int32_t kbCount_ = 0;
  int32_t itemCount_ = 0;
  XTime lastItemTime_;
  int32_t maxKBPerItem_ = 0;
  int32_t abortResult_ = 0;
  // Calls into this session that may have an agent on the stack; agents dropped meanwhile
  // wait in retired_ until no such call is left.
  int32_t busy_ = 0;
  bool closing_ = false;
  std::vector<std::unique_ptr<UAgent>> retired_;
  FreeSpaceProbe freeSpace_;
};

}  // namespace corvia
