/*
 * Keeps the disk caches of the program, one for each sponsor, and finds the cache that holds a
 * URL. The manager owns the caches in one list, while the sponsor map, the current cache and the
 * patch cache are plain pointers into it, so they must be dropped before a cache is freed. Lookups
 * try the current cache first and make the cache that answers current, which later calls rely on.
 * URLs of the pseudo host are answered from the patch cache or from files below the program
 * directory. It also counts agents by state and lets the sessions start waiting ones in turn.
 */
#include "engine/UCacheMgr.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "classlib/Rand.h"
#include "foundation/XFileStream.h"
#include "foundation/XLog.h"
#include "platform/Ascii.h"
#include "platform/File.h"
#include "platform/FileKind.h"
#include "platform/FileSystem.h"
#include "platform/LocalAddresses.h"
#include "platform/SafeFile.h"
#include "platform/SecretStore.h"
#include "transport/CHttpHeader.h"
#include "transport/HttpDate.h"
#include "transport/HttpUtil.h"
#include "transport/UListener.h"

namespace corvia {

namespace {

constexpr const char* kSubscriptionsSponsor = "subscriptions";
// Three letters give 26 * 26 * 26 = 17576 names; the bound ends the search when random draws keep
// hitting names in use.
constexpr int kMaxNameDraws = 100000;
// The smallest index record is two empty texts, each a 4-byte count.
constexpr uint32_t kMinIndexRecord = 8;

// Three lower-case letters, or the patch cache's name.
bool isCacheName(const RWCString& name) {
  if (name == UCacheMgr::kPatchCacheName) {
    return true;
  }
  if (name.length() != 3) {
    return false;
  }
  for (size_t i = 0; i < 3; ++i) {
    if (name[i] < 'a' || name[i] > 'z') {
      return false;
    }
  }
  return true;
}

// Files that are never served as pseudo-host documents, whatever name reaches them: the
// keyed store and index files, configuration and registry files (oem.cfg among them) and
// logs, key files (".key"), and the copies written aside or kept aside of them ("subs.dat.bad",
// "abc.toc.tmp-12", "x.reg.tmp-12"): any extension of the base name counts, not only the last.
bool isStoreOrSettingsFile(const std::string& path) {
  // Only the base name is looked at: "a.dat/page.html" is not refused, "a/page.dat" is.
  const size_t slash = path.rfind('/');
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (char& c : base) {
    c = asciiToLower(c);
  }
  size_t dot = base.find('.');
  while (dot != std::string::npos) {
    const size_t next = base.find('.', dot + 1);
    const std::string_view ext =
        std::string_view(base).substr(dot + 1, next == std::string::npos ? next : next - dot - 1);
    for (std::string_view refused : {"dat", "toc", "mud", "idx", "cfg", "log", "reg", "key"}) {
      if (ext == refused) {
        return true;
      }
    }
    dot = next;
  }
  return false;
}

// `path` lies inside the directory `directory` (both canonical).
bool isBelow(const std::string& path, const std::string& directory) {
  // The slash is part of the comparison, so "/a/bc" does not count as inside "/a/b", and a
  // directory is not inside itself. The root needs its own case because "/" plus a slash would
  // match nothing.
  return directory == "/" || path.compare(0, directory.size() + 1, directory + "/") == 0;
}

// Guards the use of a state as an index into agentCounts_; slotOf itself does not check.
bool isKnownState(UAgentState state) {
  return static_cast<int32_t>(state) >= 0 && static_cast<int32_t>(state) < kAgentStateCount;
}

size_t slotOf(UAgentState state) {
  return static_cast<size_t>(state);
}

// Percent-decodes a URL path; a "%" not followed by two hex digits stays as it is.
std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A sequence at the very end still counts: in "%41" i is 0 and 2 is below the size of 3. The
    // text is decoded once, so "%2541" becomes "%41" and not "A".
    if (s[i] == '%' && i + 2 < s.size() && platform::hexValue(s[i + 1]) >= 0 &&
        platform::hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(platform::hexValue(s[i + 1]) * 16 + platform::hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

UCacheMgr::UCacheMgr() : random_([] { return corvia::rand(); }) {}

UCacheMgr::~UCacheMgr() {
  // Shutdown: every table of contents that no longer matches its records is written, so
  // that the next start trusts it instead of rebuilding.
  for (const auto& cache : owned_) {
    if (cache->isOpen() && cache->tableIsStale()) {
      // Caught for each cache, so that one that cannot be saved neither stops the others nor lets
      // the exception leave the destructor.
      try {
        cache->checkpoint();
      } catch (const RWxmsg& e) {
        std::fprintf(stderr, "cache %s: the table of contents cannot be saved: %s\n",
                     cache->directory().c_str(), e.why());
      }
    }
  }
}

void UCacheMgr::setDirectory(const XPath& directory) {
  cacheDirectory_ = directory.directory().str();
  // File and cache names are appended directly to this text, so it must not be empty.
  if (cacheDirectory_.empty()) {
    cacheDirectory_ = "./";
  }
}

void UCacheMgr::setOwner(UListener* owner, int32_t cookie) {
  owner_ = owner;
  ownerCookie_ = cookie;
}

// Takes ownership of the cache and registers it under the sponsor. A null cache just drops the
// patch cache held so far and records the sponsor.
void UCacheMgr::setPatchCache(const RWCString& sponsor, std::unique_ptr<UCache> cache) {
  if (patchCache_ != nullptr) {
    destroy(patchCache_);
  }
  patchSponsor_ = sponsor;
  // The plain pointer is taken before the move below empties `cache`.
  patchCache_ = cache.get();
  if (cache != nullptr) {
    owned_.push_back(std::move(cache));
    if (UCache** old = caches_.find(sponsor)) {
      destroy(*old);
    }
    caches_.insertKeyAndValue(sponsor, patchCache_);
  }
}

// The order matters: setName opens the record file in the directory set before it, and loadToc
// reads through that open file. The cache is handed over once it is loaded, so a failure here
// leaves the previous patch cache in place.
void UCacheMgr::openPatchCache(const XPath& templateDirectory, const RWCString& sponsor) {
  XPath dir;
  dir.set(templateDirectory.directory() + kPatchDirectoryName, true);
  auto cache = std::make_unique<UCache>();
  cache->setDirectory(dir);
  cache->setName(kPatchCacheName);
  cache->loadToc();
  setPatchCache(sponsor, std::move(cache));
}

// Drops every plain pointer the manager holds to the cache without freeing it. The loop goes over
// keys() and not over the dictionary, because it removes entries on the way.
void UCacheMgr::forget(UCache* cache) {
  for (const RWCString& sponsor : caches_.keys()) {
    if (*caches_.find(sponsor) == cache) {
      caches_.remove(sponsor);
    }
  }
  if (currentCache_ == cache) {
    currentCache_ = nullptr;
    currentSponsor_ = RWCString();
  }
  if (patchCache_ == cache) {
    patchCache_ = nullptr;
  }
}

// The pointers go first, then the owner: the unique_ptr erased here frees the cache, and the
// caller's pointer is dead afterwards.
void UCacheMgr::destroy(UCache* cache) {
  forget(cache);
  std::erase_if(owned_, [cache](const std::unique_ptr<UCache>& c) { return c.get() == cache; });
}

// Each cache gets a directory named after it below the cache directory. The table of contents is
// not loaded here, and the caller must put the result into owned_.
std::unique_ptr<UCache> UCacheMgr::openCache(const RWCString& name) {
  auto cache = std::make_unique<UCache>();
  XPath dir;
  dir.set(RWCString(cacheDirectory_) + name, true);
  cache->setDirectory(dir);
  cache->setName(name);
  return cache;
}

// Reads the index: a uint32 count, then for each cache the sponsor and the cache name as texts.
// The file name is remembered even when the file does not open, for saveSponsors to use; the
// caches already held then stay. The result tells whether there is a cache at all, the patch cache
// included.
bool UCacheMgr::LoadSponsors(const RWCString& file) {
  indexFileName_ = file;
  const std::string path = cacheDirectory_ + file.str();
  RWFile f(path, "rb");
  if (f.isValid()) {
    for (const RWCString& sponsor : caches_.keys()) {
      UCache* c = *caches_.find(sponsor);
      // The patch cache is not listed in the index, so it has to survive the reload. Its map entry
      // goes with the clear() below and is put back after the records are read.
      if (c != patchCache_) {
        destroy(c);
      }
    }
    caches_.clear();
    currentCache_ = nullptr;
    currentSponsor_ = RWCString();
    bool damaged = false;
    uint32_t n = 0;
    if (!f.Read(n)) {
      // An empty file is taken as an index without records; one of 1 to 3 bytes is damage.
      damaged = f.size() != 0;
    }
    // A count larger than the file can hold is damage: the records that are there load.
    if (n > static_cast<uint64_t>(f.size()) / kMinIndexRecord) {
      n = static_cast<uint32_t>(static_cast<uint64_t>(f.size()) / kMinIndexRecord);
      damaged = true;
    }
    for (uint32_t i = 0; i < n; ++i) {
      RWCString sponsor;
      RWCString name;
      try {
        sponsor = readLengthPrefixed(f);
        name = readLengthPrefixed(f);
      } catch (const RWxmsg&) {
        damaged = true;
        break;  // cut short: keep what was read
      }
      // The name becomes a directory name in openCache, so its form is checked first. Two caches
      // under one name would work on the same record file.
      if (!isCacheName(name) || findCacheByName(name) != nullptr) {
        damaged = true;
        continue;  // damage, or a second record for a file already open
      }
      std::unique_ptr<UCache> cache = openCache(name);
      // When a sponsor is listed twice under different names, the later record wins.
      if (UCache** old = caches_.find(sponsor)) {
        destroy(*old);
      }
      caches_.insertKeyAndValue(sponsor, cache.get());
      owned_.push_back(std::move(cache));
    }
    if (damaged) {
      // A copy, so that what the index named can still be recovered after the next save
      // writes it anew.
      (void)platform::keepDamagedFile(path, "cache index", platform::KeepMode::kCopy);
    }
    if (patchCache_ != nullptr) {
      // An indexed cache under the patch sponsor gives way to the patch cache.
      if (UCache** old = caches_.find(patchSponsor_)) {
        destroy(*old);
      }
      caches_.insertKeyAndValue(patchSponsor_, patchCache_);
    }
    // Tables are loaded after the whole index is read, so caches replaced above cost no loading.
    // The patch cache is passed over, as openPatchCache has loaded its table.
    for (auto& e : caches_) {
      if (e.value != patchCache_) {
        e.value->loadToc();
      }
    }
  }
  return !caches_.isEmpty();
}

// An empty file name means the one given to LoadSponsors last. The records are gathered before the
// count is written, because the patch cache is left out and n is known only after the loop.
bool UCacheMgr::saveSponsors(const RWCString& file) {
  const RWCString name = file.isNull() ? indexFileName_ : file;
  std::string records;
  uint32_t n = 0;
  for (const auto& e : caches_) {
    if (e.value == patchCache_) {
      continue;
    }
    appendLengthPrefixed(records, e.key);
    appendLengthPrefixed(records, e.value->name());
    ++n;
  }
  const std::string path = cacheDirectory_ + name.str();
  if (platform::pathExists(path) && !RWFile(path, "rb").isValid()) {
    // An index that cannot be read may list caches that were never loaded.
    return false;
  }
  std::string bytes;
  appendLe32(bytes, n);
  bytes += records;
  return platform::replaceFileAtomically(path, bytes, 0600);
}

// Makes the sponsor's cache current and returns it. A miss without `create` returns null and also
// leaves no cache current. A new cache is entered in the map but not in the index file; that takes
// a saveSponsors call.
UCache* UCacheMgr::getCache(const RWCString& sponsor, bool create) {
  if (currentCache_ != nullptr && sponsor == currentSponsor_) {
    return currentCache_;
  }
  if (UCache** held = caches_.find(sponsor)) {
    currentCache_ = *held;
    currentSponsor_ = sponsor;
    return currentCache_;
  }
  currentCache_ = nullptr;
  currentSponsor_ = RWCString();
  if (!create) {
    return nullptr;
  }
  RWCString name;
  for (int draw = 0;; ++draw) {
    if (draw == kMaxNameDraws) {
      throw RWExternalErr("No free cache name");
    }
    name = RWCString();
    for (int i = 0; i < 3; ++i) {
      // A draw of 27 gives 27 % 26 = 1, the letter "b".
      name += static_cast<char>('a' + random_() % 26);
    }
    if (findCacheByName(name) == nullptr) {
      break;
    }
  }
  // openCache may throw; at this point neither the map nor the owner list has changed, and no
  // cache is current.
  std::unique_ptr<UCache> cache = openCache(name);
  UCache* c = cache.get();
  owned_.push_back(std::move(cache));
  caches_.insertKeyAndValue(sponsor, c);
  currentCache_ = c;
  currentSponsor_ = sponsor;
  return c;
}

// Empties the cache's files first, while it is still open, then frees it. `cache` must not be used
// after destroy.
void UCacheMgr::removeCache(const RWCString& sponsor) {
  UCache* cache = getCache(sponsor, false);
  if (cache == nullptr) {
    return;
  }
  try {
    cache->clear();
  } catch (const RWxmsg&) {
    // The files could not all be removed; the cache goes from the index all the same.
  }
  destroy(cache);
}

UCache* UCacheMgr::findCacheByName(const RWCString& name) const {
  for (const auto& e : caches_) {
    if (e.value->name() == name) {
      return e.value;
    }
  }
  return nullptr;
}

// Asks the record tree of each cache in the map, so this costs a key search per cache for every
// file name.
bool UCacheMgr::ownsFile(const RWCString& file) {
  for (const auto& e : caches_) {
    if (e.value->findKey(file)) {
      return true;
    }
  }
  return false;
}

bool UCacheMgr::isPseudoHost(const XURL& url) const {
  return !pseudoHost_.isNull() && url.text(XURL::kFormHost) == pseudoHost_;
}

bool UCacheMgr::isHttpUrl(const XURL& url) {
  return url.scheme() == kSchemeHttp;
}

// A hit makes the cache that holds the URL current, together with its sponsor; a miss leaves the
// current one as it was. When several caches hold the URL, the current one wins, then the first in
// map order.
UCache* UCacheMgr::lookup(const XURL& url) {
  if (currentCache_ != nullptr && currentCache_->contains(url)) {
    return currentCache_;
  }
  for (const auto& e : caches_) {
    if (e.value->contains(url)) {
      currentCache_ = e.value;
      currentSponsor_ = e.key;
      return currentCache_;
    }
  }
  return nullptr;
}

// A pseudo-host URL counts as found even when no file stands behind it, and it does not change the
// current cache.
bool UCacheMgr::findCache(const XURL& url) {
  return isPseudoHost(url) || lookup(url) != nullptr;
}

bool UCacheMgr::loadImageMap(const XURL& map, const UCache::ImageMapSink& sink) {
  UCache* cache = lookup(map);
  if (cache == nullptr) {
    return false;
  }
  // A read error is reported like a missing map. Pairs that reached `sink` before it are not taken
  // back.
  try {
    return cache->loadImageMap(map, sink);
  } catch (const RWxmsg&) {
    return false;
  }
}

RWCString UCacheMgr::cacheNameFor(const XURL& url) {
  // lookup has to run first: on a hit it leaves currentSponsor_ naming the cache that holds the
  // URL.
  return lookup(url) != nullptr ? currentSponsor_ : RWCString();
}

// Gives the canonical path of the program file that a pseudo-host URL names, or an empty text when
// it is refused or not there. The name is tested twice, as spelled in the URL and as resolved,
// because a link called "a.html" may lead to "x.cfg".
std::string UCacheMgr::servedLocalFile(const XURL& url) const {
  const std::string decoded = percentDecode(url.text(XURL::kFormPath).str());
  // Tested after decoding, so "%5C" and "%00" are caught too. System calls end a name at a NUL, so
  // the name tested would differ from the file opened.
  if (decoded.find('\\') != std::string::npos || decoded.find('\0') != std::string::npos) {
    return std::string();
  }
  if (isStoreOrSettingsFile(decoded)) {
    return std::string();
  }
  const std::optional<std::string> joined = resolveUrlPath(programDirectory_, decoded);
  if (!joined || !platform::isRegularFile(*joined)) {
    return std::string();
  }
  const std::optional<std::string> real = platform::canonicalPath(*joined);
  const std::optional<std::string> base = platform::canonicalPath(programDirectory_);
  // The program's own executables (and any other program file) are never served, however
  // the path spells them: the check is on the file itself.
  if (!real || !base || !isBelow(*real, *base) || isStoreOrSettingsFile(*real) ||
      platform::isExecutableFile(*real)) {
    return std::string();
  }
  const std::optional<std::string> caches = platform::canonicalPath(cacheDirectory_);
  // When the cache directory is the program directory itself, this test would refuse every file;
  // the extension rule alone then keeps the cache files back.
  if (caches && *caches != *base && isBelow(*real, *caches)) {
    return std::string();
  }
  // The secret store's directory may lie below the program directory: nothing in it is
  // served. (One that holds the whole program directory is left to the ".key" rule.)
  const std::optional<std::string> secrets =
      platform::canonicalPath(platform::secretKeyDirectory());
  if (secrets && isBelow(*real, *secrets) && *base != *secrets && !isBelow(*base, *secrets)) {
    return std::string();
  }
  // The checked file itself, not the path that led there: a link swapped after the check
  // cannot send the open elsewhere.
  return *real;
}

bool UCacheMgr::isOwnProxy(const XURL& url) const {
  if (localProxyPort_ == 0) {
    return false;
  }
  // A URL without a port means port 80. The port is compared first, so the host is looked at only
  // when it matches.
  const int port = url.port() == 0 ? 80 : url.port();
  return port == localProxyPort_ && platform::isOwnHost(url.text(XURL::kFormHost).str());
}

// For a pseudo-host URL the entry is made up on the spot and the answer is true even without a
// file. For others the record is read from the current cache, then from each cache in map order,
// and the one that answers becomes current.
bool UCacheMgr::fetchEntry(const XURL& url, UCacheEntry& entry) {
  if (isPseudoHost(url)) {
    entry.url = url;
    entry.fetchTime = XTime::now();
    const std::string file = servedLocalFile(url);
    if (!file.empty()) {
      const XTime modified = XFileStream::modificationTime(file);
      if (modified.isValid()) {
        CHttpHeader header;
        // Gives lastModified(entry) the file's own time; without this header it would fall back to
        // fetchTime, which is now.
        header.set("Last-modified", formatHttpDate(modified));
        entry.headers = header.headersText();
      }
    }
    return true;
  }
  if (currentCache_ != nullptr && findIn(*currentCache_, url, entry)) {
    return true;
  }
  for (const auto& e : caches_) {
    if (findIn(*e.value, url, entry)) {
      currentCache_ = e.value;
      currentSponsor_ = e.key;
      return true;
    }
  }
  return false;
}

// A read error counts as a miss here, so a damaged record in one cache does not end the search
// through the others.
bool UCacheMgr::findIn(UCache& cache, const XURL& url, UCacheEntry& entry) {
  try {
    return cache.find(url, entry);
  } catch (const RWxmsg& e) {
    reportOnce(cache, url, "cannot be read", e.why());
    return false;
  }
}

void UCacheMgr::reportOnce(const UCache& cache,
                           const XURL& url,
                           const char* what,
                           const char* why) {
  // The directory and the kind of trouble are part of the key: the same URL is reported again for
  // another cache or another fault, but not for each repeated request. The key holds the full URL,
  // the printed line the text from maskForLog.
  const std::string key = cache.directory() + " " + what + " " + url.text(0).str();
  if (reported_.insert(key).second) {
    std::fprintf(stderr, "cache record of %s in %s %s: %s\n",
                 maskForLog(url.text(0).view()).c_str(), cache.directory().c_str(), what, why);
  }
}

// Moves a pseudo-host URL below the patch sponsor's URL: scheme, host, port and leading directory
// come from the sponsor, the rest of the path and the query from `url`.
XURL UCacheMgr::patchedUrl(const XURL& url) const {
  XURL patch;
  patch.set(patchSponsor_, 0);
  RWCString text = patch.text(XURL::kFormScheme) + "://" + patch.text(XURL::kFormHost);
  // "0" is how a URL without a port reads, so no port is written for it.
  if (patch.text(XURL::kFormPort) != "0") {
    text += ":" + patch.text(XURL::kFormPort);
  }
  const RWCString dir = url.text(XURL::kFormDirectory);
  // The leading slash of the directory is dropped because the sponsor's directory stands before
  // it: "/img/" adds "img/".
  text += patch.text(XURL::kFormDirectory) + dir(1, dir.length()) + url.text(XURL::kFormFileName);
  const RWCString query = url.text(XURL::kFormQuery);
  if (!query.isNull()) {
    text += "?" + query;
  }
  XURL out;
  out.set(text, 0);
  return out;
}

std::unique_ptr<XInStream> UCacheMgr::openDocument(const XURL& url, bool touch) {
  if (isPseudoHost(url)) {
    if (patchCache_ != nullptr && !patchSponsor_.isNull()) {
      const XURL patched = patchedUrl(url);
      // A document in the patch cache goes before the program file of the same path. When its
      // record cannot be read the answer is null, without falling back to the file.
      if (patchCache_->contains(patched)) {
        UCacheEntry entry;
        if (!findIn(*patchCache_, patched, entry)) {
          return nullptr;
        }
        return patchCache_->openDataStream(entry.key);
      }
    }
    const std::string file = servedLocalFile(url);
    if (file.empty()) {
      return nullptr;
    }
    auto stream = std::make_unique<XFileStream>();
    if (!stream->open(file, XFileStream::kRead)) {
      return nullptr;
    }
    return stream;
  }
  UCacheEntry entry;
  // fetchEntry also makes the cache that holds the URL current, and the overload called below
  // opens the data file there.
  if (!fetchEntry(url, entry)) {
    return nullptr;
  }
  return openDocument(url, entry, touch);
}

std::unique_ptr<XInStream> UCacheMgr::openDocument(const XURL& url,
                                                   UCacheEntry& entry,
                                                   bool touch) {
  if (isPseudoHost(url)) {
    return openDocument(url, touch);
  }
  // `entry` must come from the cache that is current now, as it does straight after fetchEntry;
  // its key is looked up in that cache alone.
  if (currentCache_ == nullptr) {
    return nullptr;
  }
  UCache* cache = currentCache_;
  std::unique_ptr<XFileStream> stream = cache->openDataStream(entry.key);
  // A size of 0 means the length is unknown, so nothing is compared. An image map's data file
  // holds pairs of URLs and not the answer's body, so its length says nothing about entry.size.
  if (stream != nullptr && entry.kind != UCacheEntry::Kind::kImageMap && entry.size != 0 &&
      stream->size() != static_cast<int32_t>(entry.size)) {
    // Cut short (or grown) since it was stored: never a complete page. The next delivery
    // fetches it again, as hasData says it is not there.
    reportOnce(
        *cache, url, "has a data file of another length than its record's",
        (std::to_string(stream->size()) + " bytes, not " + std::to_string(entry.size)).c_str());
    return nullptr;
  }
  if (stream != nullptr && touch) {
    // The caller's entry keeps the raised count even when writing the record fails below.
    ++entry.hitCount;
    try {
      cache->writeEntry(entry);
    } catch (const RWxmsg& e) {
      // The document is sound; only its read count is lost.
      reportOnce(*cache, url, "cannot count a read", e.why());
    }
  }
  return stream;
}

RWCString UCacheMgr::pageTitle(const XURL& url) {
  UCacheEntry entry;
  // Pseudo-host entries are made up without a title, so for them the URL itself is the answer.
  if (fetchEntry(url, entry) && !entry.title.isNull()) {
    return entry.title;
  }
  return url.text(0);
}

XTime UCacheMgr::lastModified(const XURL& url) {
  UCacheEntry entry;
  // A URL that is not cached counts as modified just now.
  return fetchEntry(url, entry) ? lastModified(entry) : XTime::now();
}

XTime UCacheMgr::lastModified(const UCacheEntry& entry) {
  CHttpHeader header;
  header.parse(entry.headers);
  RWCString value;
  XTime parsed;
  // A missing header and a date that does not parse both lead to the fetch time.
  if (header.get("Last-modified", value) && parseHttpDate(value, parsed)) {
    return parsed;
  }
  return entry.fetchTime;
}

uint32_t UCacheMgr::totalEntries() {
  uint32_t n = 0;
  for (auto& e : caches_) {
    n += e.value->entryCount();
  }
  return n;
}

void UCacheMgr::addSession(UAgentQueue* session) {
  // The list does not own the sessions: one must be taken out with removeSession before it is
  // destroyed.
  sessions_.push_back(session);
}

void UCacheMgr::removeSession(UAgentQueue* session) {
  std::erase(sessions_, session);
}

int32_t UCacheMgr::agentCount(AgentState state) const {
  return isKnownState(state) ? agentCounts_[slotOf(state)] : 0;
}

// The counts change first, so that the owner and the scheduler both see the new state. Leaving the
// running state may free a slot, which startWaitingAgents then fills. With an unknown state on
// either side nothing changes, which keeps the sum of the counts steady.
void UCacheMgr::moveAgent(AgentState oldState, AgentState newState) {
  if (!isKnownState(oldState) || !isKnownState(newState)) {
    return;
  }
  --agentCounts_[slotOf(oldState)];
  ++agentCounts_[slotOf(newState)];
  if (owner_ != nullptr) {
    owner_->notify(ownerCookie_, 0);
  }
  startWaitingAgents();
}

// Counts a waiting or running agent as failed; other states are left alone because such an agent
// is no longer pending. Unlike moveAgent, this starts no waiting agent.
void UCacheMgr::dropAgent(AgentState oldState) {
  if (oldState != kWaiting && oldState != kRunning) {
    return;
  }
  --agentCounts_[slotOf(oldState)];
  ++agentCounts_[slotOf(kFailed)];
  if (owner_ != nullptr) {
    owner_->notify(ownerCookie_, 0);
  }
}

// Sessions may end, and so leave the list, inside startWaitingAgent: the size is read on
// every pass, and the loop ends after a full round of sessions that started nothing.
void UCacheMgr::startWaitingAgents() {
  // A session that starts an agent may come back here through moveAgent. The flag makes that inner
  // call return at once, and the outer loop goes on with the changed counts.
  if (scheduling_ || sessions_.empty()) {
    return;
  }
  scheduling_ = true;
  size_t idle = 0;
  while (agentCounts_[slotOf(kWaiting)] > 0 && agentCounts_[slotOf(kRunning)] < kMaxRunning) {
    const size_t n = sessions_.size();
    if (n == 0 || idle >= n) {
      break;
    }
    // The cursor keeps its place between calls, so the sessions take turns: with 3 sessions and
    // the cursor at 2, session 0 is next. The remainder also brings it back into range after
    // sessions have left the list.
    cursor_ = (cursor_ + 1) % n;
    if (sessions_[cursor_]->startWaitingAgent()) {
      idle = 0;
    } else {
      ++idle;
    }
  }
  scheduling_ = false;
}

// Without a subscription list that was read, nothing is removed: every cache could look like an
// orphan. The orphans are collected first because removeCache changes the map.
void UCacheMgr::removeOrphanCaches(
    const std::function<bool(const RWCString& sponsor)>& isSubscribed, bool subscriptionsRead) {
  if (!subscriptionsRead) {
    return;
  }
  std::vector<RWCString> orphans;
  for (const RWCString& sponsor : caches_.keys()) {
    // The subscriptions cache and the patch cache have no subscription of their own, so they are
    // kept without asking.
    if (sponsor != kSubscriptionsSponsor && sponsor != patchSponsor_ && !isSubscribed(sponsor)) {
      orphans.push_back(sponsor);
    }
  }
  for (auto it = orphans.rbegin(); it != orphans.rend(); ++it) {
    removeCache(*it);
  }
}

// Deletes the plain files directly in the cache directory that belong to no cache in the map,
// except the index "caches.idx". A cache missing from the map loses its files here, so the index
// must be loaded first.
void UCacheMgr::cleanCacheDirectory() {
  const std::optional<std::vector<std::string>> names = platform::listDirectory(cacheDirectory_);
  if (!names) {
    return;
  }
  std::vector<std::string> doomed;
  for (const std::string& n : *names) {
    const RWCString name(n);
    if (ownsFile(name) || name.isEqualNoCase("caches.idx")) {
      continue;
    }
    if (name.endsWith(".dat", RWCString::CaseCompare::kIgnoreCase) ||
        name.endsWith(".toc", RWCString::CaseCompare::kIgnoreCase)) {
      // The name up to the first dot is the cache's name: "abc.toc" stays while a cache "abc" is
      // in the map.
      if (findCacheByName(RWCString(n.substr(0, n.find('.')))) != nullptr) {
        continue;
      }
    }
    doomed.push_back(n);
  }
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    // Directories stay, as each cache opened by openCache lives in one of them.
    if (!platform::isDirectory(cacheDirectory_ + *it)) {
      (void)platform::removeFile(cacheDirectory_ + *it);  // tried again at the next clean
    }
  }
}

}  // namespace corvia
