/*
 * Serves the URL requests of one delivery from the cache or through fetch agents that it owns. A
 * new agent is filed in agents_ and set waiting; its state changes come back through agentChanged,
 * which keeps waiting_ current, tells the manager and counts fetched items against the limits. The
 * manager starts agents through startWaitingAgent. Since a callback may drop the very agent that
 * is running, dropped agents move to retired_ and are deleted only while busy_ is 0.
 */
#include "engine/USession.h"

#include <limits>
#include <utility>

#include "classlib/RWExceptions.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "foundation/XInStream.h"
#include "platform/FileSystem.h"
#include "transport/UListener.h"

namespace corvia {

// Marks a call into the session during which an agent may be on the stack.
class USession::Busy {
 public:
  // A count rather than a flag, because these calls nest: agentChanged may call abort, and the end
  // of the inner call must not make deletion possible while the outer one still runs.
  explicit Busy(USession& session) : session_(session) { ++session_.busy_; }

  ~Busy() { --session_.busy_; }

  // A copy would lower the count without having raised it.
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  USession& session_;
};

USession::USession() {
  reset();
}

USession::~USession() {
  if (isOpen()) {
    close();
  }
  agents_.clear();
  places_.clear();
  waiting_.clear();
  retired_.clear();
}

void USession::reset() {
  abortResult_ = 0;
  maxKBPerItem_ = 0;
  cache_ = nullptr;
  manager_ = nullptr;
  startTime_ = XTime::now();
  sponsor_ = "Unknown";
  refreshMode_ = kAnyCopyFresh;
  kbCount_ = 0;
  itemCount_ = 0;
  lastItemTime_ = XTime();
}

void USession::configure(const RWCString& sponsor,
                         int32_t refreshMode,
                         const UFetchRequest* options) {
  sponsor_ = sponsor;
  refreshMode_ = refreshMode;
  if (options != nullptr) {
    options_ = *options;
  }
}

void USession::open(UCacheMgr* manager, int32_t maxKB, int32_t maxItems, int32_t maxKBPerItem) {
  if (busy_ == 0) {
    reap();
  }
  // Nothing is kept until the cache is there, so a failed open leaves a closed session.
  UCache* cache = manager->getCache(sponsor_, true);
  if (cache == nullptr) {
    return;
  }
  manager_ = manager;
  cache_ = cache;
  startTime_ = XTime::now();
  manager_->addSession(this);
  kbCount_ = 0;
  itemCount_ = 0;
  lastItemTime_ = XTime();
  maxKB_ = maxKB;
  maxItems_ = maxItems;
  maxKBPerItem_ = maxKBPerItem;
}

void USession::close() {
  if (!isOpen() || closing_) {
    return;
  }
  // While this is set, a nested close returns at once and request answers kAborted, so callbacks
  // run by the closing cannot file new agents.
  closing_ = true;
  // Must come while manager_ is still set, because retire reports each dropped agent to it.
  dropAgents();
  if (cache_ != nullptr) {
    // Aborted or not, what the session stored is made durable and the table of contents
    // written from the records as they are.
    try {
      cache_->checkpoint();
    } catch (const RWxmsg&) {
      // The table of contents is rebuilt from the records at the next start.
    }
  }
  // request refuses everything while a reason is set, so it is cleared for the next open.
  abortResult_ = 0;
  // The local copy is needed for the calls below; the members are cleared first, so the session
  // already counts as closed when the manager runs.
  UCacheMgr* manager = manager_;
  manager_ = nullptr;
  cache_ = nullptr;
  manager->removeSession(this);
  closing_ = false;
  // The run slots of the agents just dropped go to the other sessions.
  manager->startWaitingAgents();
}

void USession::abort(int32_t reason) {
  if (abortResult_ == 0) {
    abortResult_ = reason;
  }
  Busy busy(*this);
  for (const RWCString& key : agents_.keys()) {
    // Looked up again for each key, because aborting one agent can run callbacks that drop others.
    if (std::unique_ptr<UAgent>* agent = agents_.find(key)) {
      (*agent)->abort();
    }
  }
}

void USession::request(const ULink& link,
                       UListener* listener,
                       int32_t cookie,
                       const UFetchRequest* options) {
  if (abortResult_ != 0 || closing_) {
    if (listener != nullptr) {
      listener->notify(cookie, UAgent::kAborted);
    }
    return;
  }
  if (!isOpen()) {
    if (listener != nullptr) {
      listener->notify(cookie, UAgent::kFailedResult);
    }
    return;
  }
  if (busy_ == 0) {
    reap();
  }
  const XURL& url = link.url;
  // Pages of the pseudo host never get an agent: they are opened on the spot, and only when a
  // listener wants the result.
  if (manager_->isPseudoHost(url)) {
    if (listener != nullptr) {
      (void)manager_->getCache(sponsor_, false);
      const bool opened = manager_->openDocument(url, false) != nullptr;
      listener->notify(cookie, opened ? UAgent::kCached : UAgent::kFailedResult);
    }
    return;
  }
  // A record may be fresh while its data is gone, so both are tested.
  if (isFresh(url) && cache_->hasData(url)) {
    if (listener != nullptr) {
      listener->notify(cookie, UAgent::kCached);
    }
    return;
  }
  // Every refresh mode joins a fetch under way, so a URL never has two agents.
  if (UAgent* agent = findAgent(url)) {
    agent->addListener(listener, cookie);
    return;
  }
  if (UCacheMgr::isHttpUrl(url)) {
    auto agent = std::make_unique<UAgent>(*this, link, options != nullptr ? *options : options_);
    // The listener is added before the agent is filed, since filing may start the agent at once
    // and the result could otherwise be missed.
    agent->addListener(listener, cookie);
    Busy busy(*this);
    addAgent(std::move(agent));
    return;
  }
  if (listener != nullptr) {
    listener->notify(cookie, UAgent::kFailedResult);
  }
}

bool USession::isFresh(const XURL& url) {
  if (!isOpen()) {
    return false;
  }
  if (manager_->isPseudoHost(url)) {
    (void)manager_->getCache(sponsor_, false);
    return manager_->openDocument(url, false) != nullptr;
  }
  UCacheEntry entry;
  try {
    if (!cache_->find(url, entry)) {
      return false;
    }
  } catch (const RWxmsg&) {
    return false;  // a damaged record is fetched again
  }
  switch (refreshMode_) {
    case kAnyCopyFresh:
      return true;
    case kFreshSinceStart:
      // A copy fetched at the very start time still counts as fresh.
      return entry.fetchTime >= startTime_;
    default:
      return false;
  }
}

void USession::agentChanged(UAgent* agent, UAgentState oldState) {
  Busy busy(*this);
  noteState(agent, oldState);  // before the manager may start the next waiting agent
  const UAgentState state = agent->state();
  if (manager_ != nullptr) {
    manager_->moveAgent(oldState, state);
  }
  // Tested after moveAgent, which may start other agents whose callbacks close this session. The
  // agent itself stays alive because of the Busy above.
  if (!isOpen() || (state != UAgent::kFetched && state != UAgent::kNotModified)) {
    return;
  }
  UCacheEntry entry;
  bool found = false;
  try {
    found = cache_->find(agent->url(), entry) || manager_->fetchEntry(agent->url(), entry);
  } catch (const RWxmsg&) {
    found = false;
  }
  // Empty documents count neither as items nor towards the kilobytes.
  if (!found || entry.size == 0) {
    return;
  }
  ++itemCount_;
  lastItemTime_ = XTime::now();
  // Each item is rounded down to whole kilobytes: 1500 bytes add 1, 900 bytes add 0. The sum is
  // made in 64 bits and capped, so the counter cannot wrap to a negative number and slip under the
  // limit.
  const int64_t kb = static_cast<int64_t>(kbCount_) + entry.size / 1024;
  kbCount_ = static_cast<int32_t>(std::min<int64_t>(kb, std::numeric_limits<int32_t>::max()));
  // With a limit of 10, the tenth counted item aborts the session. When both limits are reached at
  // once, the item limit gives the reason.
  if (maxItems_ != 0 && itemCount_ >= maxItems_) {
    abort(kAbortMaxItems);
  } else if (maxKB_ != 0 && kbCount_ >= maxKB_) {
    abort(kAbortMaxKB);
  }
}

bool USession::startWaitingAgent() {
  Busy busy(*this);
  if (waiting_.empty()) {
    return false;
  }
  // The smallest place comes first: the lowest bucket, and within it the agent filed earliest.
  UAgent* agent = waiting_.begin()->second;
  agent->start();  // may close this session; the agent stays alive while busy
  return true;
}

void USession::noteState(UAgent* agent, UAgentState oldState) {
  const bool waiting = agent->state() == UAgent::kWaiting;
  // Only entering or leaving the waiting state changes waiting_; a step between two other states
  // ends here.
  if ((oldState == UAgent::kWaiting) == waiting) {
    return;
  }
  const auto place = places_.find(agent);
  if (place == places_.end()) {
    return;  // not filed
  }
  if (waiting) {
    waiting_.emplace(place->second, agent);
  } else {
    waiting_.erase(place->second);
  }
}

UAgent* USession::findAgent(const XURL& url) {
  // Without the fragment, page.html#a and page.html#b share one key and so one agent.
  std::unique_ptr<UAgent>* agent = agents_.find(url.text(XURL::kFormNoFragment));
  return agent == nullptr ? nullptr : agent->get();
}

void USession::addAgent(std::unique_ptr<UAgent> agent) {
  Busy busy(*this);
  UAgent* added = agent.get();
  const RWCString key = agent->url().text(XURL::kFormNoFragment);
  // An agent already under this key is taken out and retired rather than overwritten, as it may
  // still be on the stack.
  if (std::optional<std::unique_ptr<UAgent>> old = agents_.take(key)) {
    retire(std::move(*old));
  }
  // The place must be recorded before setState below, or noteState would not find it and the agent
  // would never reach waiting_. The running number keeps places in the same bucket distinct.
  places_[added] = Place(agents_.bucketOf(key), filings_++);
  agents_.insertKeyAndValue(key, std::move(agent));
  added->setState(UAgent::kWaiting);
}

void USession::dropAgents() {
  for (const RWCString& key : agents_.keys()) {
    if (std::optional<std::unique_ptr<UAgent>> agent = agents_.take(key)) {
      retire(std::move(*agent));
    }
  }
  agents_.clear();
  places_.clear();
  waiting_.clear();
  // If a call is still under way, the agents stay in retired_ until a later open, request or
  // dropAgents finds busy_ at 0.
  if (busy_ == 0) {
    reap();
  }
}

std::vector<XURL> USession::failedUrls() const {
  std::vector<XURL> out;
  for (const auto& entry : agents_) {
    const UAgentState state = entry.value->state();
    // Agents still waiting or running are listed too; those that ended with kWrongType are not.
    if (state != UAgent::kFetched && state != UAgent::kNotModified && state != UAgent::kWrongType) {
      out.push_back(entry.value->url());
    }
  }
  return out;
}

int64_t USession::freeSpace() const {
  const std::string directory = cache_ != nullptr ? cache_->directory() : std::string(".");
  if (freeSpace_) {
    return freeSpace_(directory);
  }
  const std::optional<uint64_t> bytes = platform::freeBytes(directory.empty() ? "." : directory);
  if (!bytes) {
    return -1;
  }
  // Capped before the cast, because a larger unsigned value would turn negative and could be taken
  // for the -1 that means unknown.
  return static_cast<int64_t>(std::min<uint64_t>(*bytes, std::numeric_limits<int64_t>::max()));
}

// A dropped agent stops at once; its count moves from waiting or running to failed without
// starting others (the caller hands the slots on once it is done).
void USession::retire(std::unique_ptr<UAgent> agent) {
  // Read before detaching, so that the manager lowers the count the agent was in until now.
  const UAgentState state = agent->state();
  if (const auto place = places_.find(agent.get()); place != places_.end()) {
    // Has no effect for an agent that had already left the waiting state.
    waiting_.erase(place->second);
    places_.erase(place);
  }
  agent->detach();
  if (manager_ != nullptr) {
    manager_->dropAgent(state);
  }
  retired_.push_back(std::move(agent));
}

void USession::reap() {
  retired_.clear();
}

}  // namespace corvia
