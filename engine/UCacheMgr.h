// UCacheMgr: the one cache manager. It owns a disk cache per sponsor (a subscribed package's
// URL) and the patch cache ("v", registered under the `patchspecurl` setting), keeps the
// sponsor index, finds the cache that holds a URL, answers documents of the pseudo host, and
// schedules the fetch agents of every open delivery session (at most five running at once).
// Sponsor index (in the cache directory; little-endian; a text is a uint32 byte count and
// the bytes):
//   offset 0  uint32  N: records that follow (the patch cache is never written)
//   offset 4  N times: text sponsor name, text cache name (three lower-case letters)
// Records follow the iteration order of the sponsor dictionary (64 buckets, hashString).
// The cache named abc lives in the directory abc below the cache directory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "classlib/RWCString.h"
#include "classlib/RWHashDictionary.h"
#include "engine/UAgentState.h"
#include "engine/UCache.h"

namespace corvia {

class UListener;
class XInStream;

// What the scheduler needs of a delivery session.
class UAgentQueue {
 public:
  virtual ~UAgentQueue() = default;

  // Starts one waiting agent; true when one started. May complete work synchronously and
  // so call UCacheMgr::removeSession or moveAgent before it returns.
  virtual bool startWaitingAgent() = 0;
};

class UCacheMgr {
 public:
  // Fetch agent states as counted here.
  using AgentState = UAgentState;
  using enum UAgentState;

  static constexpr int32_t kMaxRunning = 5;
  static constexpr const char* kIndexFileName = "CACHES.IDX";
  static constexpr const char* kPatchCacheName = "v";
  // Below the template directory; the one spelling of the directory start-up creates.
  static constexpr const char* kPatchDirectoryName = "PATCH";

  UCacheMgr();
  // Saves the tables of contents that no longer match their records.
  virtual ~UCacheMgr();
  UCacheMgr(const UCacheMgr&) = delete;
  UCacheMgr& operator=(const UCacheMgr&) = delete;

  // The directory that holds the caches and the index.
  void setDirectory(const XPath& directory);

  const std::string& directory() const { return cacheDirectory_; }

  // Told (cookie, 0) on every agent state change; not owned. May be null.
  void setOwner(UListener* owner, int32_t cookie);

  // The host name of the program's own pages, and the directory below which their files
  // are served.
  void setPseudoHost(const RWCString& host) { pseudoHost_ = host; }

  void setProgramDirectory(const std::string& directory) { programDirectory_ = directory; }

  // The port on which this program's proxy listens; 0 (the default) for none.
  void setLocalProxyPort(uint16_t port) { localProxyPort_ = port; }

  // True when `url` names this machine on the local proxy's port: fetching it would ask
  // the program's own proxy.
  bool isOwnProxy(const XURL& url) const;

  // Takes ownership of the patch cache and registers it under `sponsor`, replacing (and
  // deleting) an earlier patch cache.
  void setPatchCache(const RWCString& sponsor, std::unique_ptr<UCache> cache);

  // Start-up: opens the patch cache "v" in the PATCH directory below `templateDirectory`,
  // loads its table of contents and registers it under `sponsor`. Throws as UCache::setName.
  void openPatchCache(const XPath& templateDirectory, const RWCString& sponsor);

  UCache* patchCache() const { return patchCache_; }

  const RWCString& patchSponsor() const { return patchSponsor_; }

  // Reads the index `file` of the cache directory and opens the caches it lists. Records
  // whose cache name is not three lower-case letters (or "v"), or names a cache already
  // registered, are damage and skipped; a count larger than the file or a record cut short
  // ends the load with what was read. A damaged index is reported on standard error and a
  // copy kept as "<file>.bad" before the next save replaces it. True when at least one
  // cache is registered. Throws as UCache::setName when a listed cache cannot be opened.
  bool LoadSponsors(const RWCString& file);  // NOLINT(readability-identifier-naming)

  // Writes the index (`file`, or the name LoadSponsors was given) aside and renames it into
  // place; N is the number of records written. False when it could not be written, and
  // when an index is there that cannot be read (it is never written over).
  [[nodiscard]] bool saveSponsors(const RWCString& file = RWCString());

  // The sponsor's cache; with `create`, a new cache under a fresh three-letter name when
  // there is none. Null without create for an unknown sponsor. Throws as UCache::setName;
  // a cache that failed to open is never kept.
  UCache* getCache(const RWCString& sponsor, bool create);

  // Clears and deletes a sponsor's cache (its directory stays).
  void removeCache(const RWCString& sponsor);

  UCache* findCacheByName(const RWCString& name) const;

  // Some cache's record file has `file` as a key.
  bool ownsFile(const RWCString& file);

  // A cache holds the URL, or it is a pseudo-host URL.
  bool findCache(const XURL& url);

  // The image map stored for `map` in the cache that holds it (UCache::loadImageMap); false
  // when no cache holds it, and when a damaged record cannot be read.
  bool loadImageMap(const XURL& map, const UCache::ImageMapSink& sink);

  // The sponsor of the cache holding the URL; empty when none.
  RWCString cacheNameFor(const XURL& url);

  // The URL's entry. Pseudo-host URLs always give an entry (fetched now, with the local
  // file's "Last-modified" when it is a file the program serves). A record that cannot be
  // read gives false; it is reported on standard error once, not at every request.
  bool fetchEntry(const XURL& url, UCacheEntry& entry);

  // The document's body, or null; the caller owns the stream. With `touch`, a read of a
  // cached document is counted in its hit count (a count that cannot be written is reported
  // once and the document is still given). A data file whose length is not its record's is
  // damaged: reported once, and null. Pseudo-host documents come from the patch
  // cache first, then from the files below the program directory that may be served.
  std::unique_ptr<XInStream> openDocument(const XURL& url, bool touch);

  // The same for `entry`, which fetchEntry has just given for `url` (no other look-up of
  // this manager in between): the record is not looked up again, and a counted read is
  // counted in `entry` too.
  std::unique_ptr<XInStream> openDocument(const XURL& url, UCacheEntry& entry, bool touch);

  RWCString pageTitle(const XURL& url);

  // The document's modification time: its "Last-modified" when that reads as an HTTP date,
  // else its fetch time; now when it is not cached.
  XTime lastModified(const XURL& url);

  // The same for an entry that fetchEntry gave.
  static XTime lastModified(const UCacheEntry& entry);

  uint32_t totalEntries();

  // The local file behind a pseudo-host URL, when it may be served: a regular file below
  // the program directory through the checked join, judged by the file that links lead to:
  // never a store file (".dat", ".toc", ".MUD", ".IDX"), a configuration or registry file
  // (".cfg", ".reg"), a log (".log"), a key file (".key"), a copy of one of them written or
  // kept aside ("subs.dat.bad"), an executable, or anything in the cache directory or the
  // secret store's directory. The canonical path of that file; empty otherwise. Templates
  // and every other pseudo-host document are opened only through it.
  std::string servedLocalFile(const XURL& url) const;

  bool isPseudoHost(const XURL& url) const;

  static bool isHttpUrl(const XURL& url);

  // Sessions register while open; not owned.
  void addSession(UAgentQueue* session);

  void removeSession(UAgentQueue* session);

  int32_t agentCount(AgentState state) const;

  // Counts an agent's change of state, tells the owner, and starts waiting agents while
  // fewer than kMaxRunning run (not when called from inside that loop). Sessions take
  // turns. States outside 0..6 are ignored.
  void moveAgent(AgentState oldState, AgentState newState);

  // Counts an agent that is deleted while waiting or running as failed and tells the owner,
  // without starting others; the caller runs startWaitingAgents once it is done deleting.
  void dropAgent(AgentState oldState);

  // The start loop of moveAgent.
  void startWaitingAgents();

  // Start-up: removes the caches of sponsors that are not "subscriptions", not the patch
  // sponsor and not subscribed, the last found first. Does nothing when the subscription
  // store could not be read (`subscriptionsRead` false), so that damage there never wipes
  // the delivered content.
  void removeOrphanCaches(const std::function<bool(const RWCString& sponsor)>& isSubscribed,
                          bool subscriptionsRead);

  // Start-up with "-e": deletes the files of the cache directory that no cache owns, keeping
  // "caches.idx" in any case and "<name>.dat" / "<name>.toc" of registered caches, the last
  // listed first. Sub-directories stay.
  void cleanCacheDirectory();

  // The sponsors in iteration order.
  std::vector<RWCString> sponsors() const { return caches_.keys(); }

  void setRandomSource(UCache::RandomSource source) { random_ = std::move(source); }

 private:
  // Creates and opens a cache named `name` in its directory; throws when it cannot open.
  std::unique_ptr<UCache> openCache(const RWCString& name);

  UCache* lookup(const XURL& url);

  // cache.find, with a record that cannot be read reported and taken as absent.
  bool findIn(UCache& cache, const XURL& url, UCacheEntry& entry);

  // One line on standard error per cache, URL and kind of failure.
  void reportOnce(const UCache& cache, const XURL& url, const char* what, const char* why);

  void destroy(UCache* cache);

  void forget(UCache* cache);

  XURL patchedUrl(const XURL& url) const;

  UListener* owner_ = nullptr;
  int32_t ownerCookie_ = 0;
  uint16_t localProxyPort_ = 0;
  std::string cacheDirectory_ = "./";
  RWCString indexFileName_ = "cindex.urs";
  std::vector<UAgentQueue*> sessions_;
  bool scheduling_ = false;
  size_t cursor_ = 0;
  OrderedHashDict<RWCString, UCache*> caches_;
  std::vector<std::unique_ptr<UCache>> owned_;
  UCache* currentCache_ = nullptr;
  RWCString currentSponsor_;
  UCache* patchCache_ = nullptr;
  RWCString patchSponsor_;
  std::array<int32_t, kAgentStateCount> agentCounts_{};
  RWCString pseudoHost_;
  std::string programDirectory_ = ".";
  UCache::RandomSource random_;
  std::set<std::string> reported_;
};

}  // namespace corvia
