#include "engine/UCache.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "classlib/Rand.h"
#include "engine/UMap.h"
#include "foundation/XBlockFile.h"
#include "foundation/XDiskTree.h"
#include "foundation/XFileStream.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

namespace corvia {

namespace {

constexpr char kTocMagic[] = "1.0.0";
constexpr size_t kTocMagicLength = 5;
constexpr int32_t kNodeBuffers = 10;
constexpr int32_t kKeyLength = 16;
constexpr int32_t kHalfOrder = 10;
constexpr int32_t kMinimumFill = 10;
constexpr int32_t kDataFileRange = 100000;
constexpr const char* kOpenError = "Unable to open UCache database.";
constexpr int kMaxKeptAside = 100;

// The cache key of a URL: its text without the fragment.
RWCString urlKey(const XURL& url) {
  return url.text(XURL::kFormNoFragment);
}

}  // namespace

UCache::UCache() : random_([] { return corvia::rand(); }) {}

UCache::~UCache() {
  close();
}

void UCache::setDirectory(const XPath& directory) {
  directory_ = directory.directory().str();
  if (directory_.empty()) {
    directory_ = "./";
  }
  if (!platform::isDirectory(directory_)) {
    platform::makeDirectory(directory_);
  }
}

void UCache::setName(const RWCString& name) {
  name_ = name;
  dataFilePattern_ = name + "#####.MUD";
  close();
  open();
}

void UCache::open() {
  bool opened = false;
  try {
    opened = openOnce();
  } catch (const RWxmsg&) {
    // The file opened and did not read: it is damaged.
    close();
    setAsideRecordFile();
    opened = openOnce();
  }
  if (!opened) {
    // Out of descriptors, no permission: the file may be sound, so it stays as it is.
    close();
    std::fprintf(stderr, "cache file %s cannot be opened; it is left as it is\n",
                 datPath().c_str());
    throw RWExternalErr(kOpenError);
  }
}

void UCache::close() {
  tree_.reset();
  blockFile_.reset();
}

// Keeps a damaged record file as "<name>.dat.bad" (".bad1", ".bad2" ... when an earlier one
// is kept already) and says so; the next file is a new one, whose version is read (and
// written) afresh.
void UCache::setAsideRecordFile() {
  formatVersion_ = -1;
  const std::string dat = datPath();
  if (!platform::pathExists(dat)) {
    return;
  }
  std::string aside = dat + ".bad";
  for (int i = 1; platform::pathExists(aside) && i < kMaxKeptAside; ++i) {
    aside = dat + ".bad" + std::to_string(i);
  }
  if (!platform::pathExists(aside) && platform::renameFile(dat, aside)) {
    std::fprintf(stderr, "cache file %s is damaged; it was kept as %s\n", dat.c_str(),
                 aside.c_str());
    return;
  }
  std::fprintf(stderr, "cache file %s is damaged and could not be kept aside\n", dat.c_str());
  platform::removeFile(dat);
}

bool UCache::openOnce() {
  blockFile_ = std::make_unique<XBlockFile>(datPath());
  if (!blockFile_->isValid()) {
    return false;
  }
  tree_ = std::make_unique<XDiskTree>(*blockFile_, kNodeBuffers, false, kKeyLength, false, -1,
                                      false, kHalfOrder, kMinimumFill);
  if (formatVersion_ == -1) {
    int32_t at = -1;
    if (!tree_->find(kVersionKey, nullptr, &at)) {
      formatVersion_ = 1;
    } else {
      RWFile& f = blockFile_->file();
      int32_t v = 0;
      if (!f.SeekTo(at) || !f.Read(v)) {
        throw RWFileErr::readError();
      }
      if (v < 1 || v > UCacheEntry::kCurrentVersion) {
        throw RWExternalErr("Bad cache format version");
      }
      formatVersion_ = v;
    }
  }
  if (formatVersion_ != UCacheEntry::kCurrentVersion) {
    upgrade();
  }
  return true;
}

// Rewrites every record of an older format in the current layout. Each record is read in
// its own layout (reading it in the current one would run past its end), and rewritten
// whatever its parent URL, so that no record is left in the old layout.
void UCache::upgrade() {
  if (entryCount() != 0) {
    for (const auto& [key, offset] : allKeys()) {
      if (key == kVersionKey) {
        continue;
      }
      UCacheEntry entry;
      entry.version = formatVersion_;
      if (readEntry(key, entry)) {
        entry.version = UCacheEntry::kCurrentVersion;
        rewrite(entry);
      }
    }
  }
  int32_t at = -1;
  if (!tree_->find(kVersionKey, nullptr, &at)) {
    at = blockFile_->allocate(4);
  }
  RWFile& f = blockFile_->file();
  if (!f.SeekTo(at) || !f.Write(UCacheEntry::kCurrentVersion)) {
    throw RWFileErr::writeError();
  }
  (void)tree_->insert(kVersionKey, at);
  formatVersion_ = UCacheEntry::kCurrentVersion;
  tree_->flush();
}

std::vector<std::pair<RWCString, int32_t>> UCache::allKeys() {
  std::vector<std::pair<RWCString, int32_t>> keys;
  tree_->applyInOrder(tree_->root(), [&keys](std::string_view keyBytes, int32_t value) {
    keys.emplace_back(RWCString(keyBytes.substr(0, keyBytes.find('\0'))), value);
  });
  return keys;
}

int32_t UCache::writeRecord(const UCacheEntry& entry) {
  const int32_t at = blockFile_->allocate(static_cast<int32_t>(entry.storedSize()));
  RWFile& f = blockFile_->file();
  if (!f.SeekTo(at)) {
    throw RWFileErr::seekError();
  }
  entry.saveOn(f);
  return at;
}

void UCache::rewrite(const UCacheEntry& entry) {
  const int32_t at = writeRecord(entry);
  int32_t old = -1;
  if (tree_->replaceValue(entry.key.view(), at, &old)) {
    blockFile_->deallocate(old);
  } else {
    (void)tree_->insert(entry.key.view(), at);
  }
}

bool UCache::readToc() {
  RWFile f(tocPath(), "rb");
  if (!f.isValid()) {
    return false;
  }
  urlMap_.clear();
  typeMap_.clear();
  try {
    char magic[kTocMagicLength];
    if (!f.Read(magic, kTocMagicLength) || std::string_view(magic, kTocMagicLength) != kTocMagic) {
      return true;
    }
    uint32_t n = 0;
    if (!f.Read(n)) {
      throw RWFileErr::readError();
    }
    for (uint32_t i = 0; i < n; ++i) {
      const RWCString url = readLengthPrefixed(f);
      const RWCString key = readLengthPrefixed(f);
      const RWCString type = readLengthPrefixed(f);
      urlMap_.insertKeyAndValue(url, key);
      typeMap_.insertKeyAndValue(url, type);
    }
  } catch (const RWxmsg&) {
    // A table cut short by a crash: start from nothing and let the records decide.
    urlMap_.clear();
    typeMap_.clear();
  }
  return true;
}

void UCache::loadToc() {
  readToc();
  if (entryCount() == urlMap_.entries()) {
    return;
  }
  const int32_t counted = tree_->entries(true);
  if (static_cast<size_t>(counted <= 0 ? 0 : counted - 1) == urlMap_.entries()) {
    return;
  }
  rebuild();
}

// Rebuilds both maps from the records, in key order: the first key of a URL wins, and the
// records of later keys of the same URL are removed with their blocks and data files.
void UCache::rebuild() {
  urlMap_.clear();
  typeMap_.clear();
  try {
    std::vector<std::pair<RWCString, int32_t>> duplicates;
    std::vector<RWCString> unreadable;
    for (const auto& [key, offset] : allKeys()) {
      if (key == kVersionKey) {
        continue;
      }
      UCacheEntry entry;
      try {
        RWFile& f = blockFile_->file();
        if (!f.SeekTo(offset)) {
          throw RWFileErr::seekError();
        }
        entry.restoreFrom(f);
      } catch (const RWxmsg& e) {
        // One damaged record costs its own document only.
        std::fprintf(stderr, "cache file %s: the record %s cannot be read (%s); it is dropped\n",
                     datPath().c_str(), key.data(), e.why());
        unreadable.push_back(key);
        continue;
      }
      const RWCString url = urlKey(entry.url);
      if (urlMap_.contains(url)) {
        duplicates.emplace_back(key, offset);
      } else {
        urlMap_.insertKeyAndValue(url, key);
        typeMap_.insertKeyAndValue(url, entry.contentType());
      }
    }
    for (const auto& [key, offset] : duplicates) {
      (void)tree_->remove(key.view(), nullptr, nullptr);
      blockFile_->deallocate(offset);
      deleteDataFile(key);
    }
    // The block of a damaged record is not trusted enough to be freed; it stays unused.
    for (const RWCString& key : unreadable) {
      (void)tree_->remove(key.view(), nullptr, nullptr);
    }
  } catch (const RWxmsg&) {
    // The records cannot be trusted: start an empty database and leave no map entry behind
    // that would name a document it no longer has. The data files stay: the record file
    // kept aside still names them, and new names never reuse an existing file.
    urlMap_.clear();
    typeMap_.clear();
    close();
    setAsideRecordFile();
    if (!openOnce()) {
      close();
      throw RWExternalErr(kOpenError);
    }
  }
  tree_->flush();
  try {
    saveToc();
  } catch (const RWxmsg&) {
    // The table only spares the next start a rebuild; the maps in memory are sound.
  }
}

void UCache::saveToc() {
  const std::string toc = tocPath();
  const std::string aside = toc + ".new";
  {
    RWFile f(aside, "wb+", 0600);
    if (!f.isValid()) {
      throw RWFileErr::writeError();
    }
    if (!f.Write(kTocMagic, kTocMagicLength) ||
        !f.Write(static_cast<uint32_t>(urlMap_.entries()))) {
      throw RWFileErr::writeError();
    }
    for (const auto& e : urlMap_) {
      const RWCString* type = typeMap_.find(e.key);
      writeLengthPrefixed(f, e.key);
      writeLengthPrefixed(f, e.value);
      writeLengthPrefixed(f, type == nullptr ? RWCString() : *type);
    }
    if (!f.Flush()) {
      throw RWFileErr::writeError();
    }
  }
  if (!platform::renameFile(aside, toc)) {
    platform::removeFile(aside);
    throw RWFileErr::writeError();
  }
}

void UCache::store(const RWCString& key, const UCacheEntry& entry) {
  UCacheEntry copy = entry;
  copy.key = key;
  remove(copy.url);
  const int32_t at = writeRecord(copy);
  if (!tree_->insert(key.view(), at)) {
    // A stale record under the same key: the new one replaces it.
    int32_t old = -1;
    (void)tree_->replaceValue(key.view(), at, &old);
    blockFile_->deallocate(old);
    tree_->flush();
  }
  const RWCString url = urlKey(copy.url);
  urlMap_.insertKeyAndValue(url, key);
  typeMap_.insertKeyAndValue(url, copy.contentType());
}

void UCache::writeEntry(const UCacheEntry& entry) {
  if (entry.key.isNull() || entry.url.text(0) == entry.parentUrl.text(0)) {
    return;
  }
  rewrite(entry);
  tree_->flush();
}

bool UCache::readEntry(const RWCString& key, UCacheEntry& entry) {
  int32_t at = -1;
  if (tree_ == nullptr || !tree_->find(key.view(), nullptr, &at)) {
    return false;
  }
  RWFile& f = blockFile_->file();
  if (!f.SeekTo(at)) {
    throw RWFileErr::seekError();
  }
  entry.restoreFrom(f);
  entry.key = key;
  if (const RWCString* type = typeMap_.find(urlKey(entry.url))) {
    entry.setContentType(*type);
  }
  return true;
}

bool UCache::find(const XURL& url, UCacheEntry& entry) {
  const RWCString* key = urlMap_.find(urlKey(url));
  if (key == nullptr) {
    return false;
  }
  const RWCString k = *key;
  return readEntry(k, entry);
}

bool UCache::contains(const XURL& url) const {
  return urlMap_.contains(urlKey(url));
}

RWCString UCache::dataFileName(const XURL& url) const {
  const RWCString* key = urlMap_.find(urlKey(url));
  return key == nullptr ? RWCString() : *key;
}

bool UCache::findKey(const RWCString& key) {
  return tree_ != nullptr && tree_->find(key.view(), nullptr, nullptr);
}

bool UCache::hasDataFile(const RWCString& key) {
  UCacheEntry entry;
  try {
    if (!readEntry(key, entry)) {
      return false;
    }
  } catch (const RWxmsg&) {
    return false;
  }
  return entry.kind == UCacheEntry::Kind::kRedirect || platform::pathExists(path(key));
}

bool UCache::hasData(const XURL& url) {
  return hasDataFile(dataFileName(url));
}

std::unique_ptr<XFileStream> UCache::openDataStream(const XURL& url) {
  return openDataStream(dataFileName(url));
}

std::unique_ptr<XFileStream> UCache::openDataStream(const RWCString& key) {
  if (key.isNull()) {
    return nullptr;
  }
  auto stream = std::make_unique<XFileStream>();
  if (!stream->open(path(key), XFileStream::kRead)) {
    return nullptr;
  }
  return stream;
}

std::unique_ptr<XFileStream> UCache::createDataFile(RWCString& key) {
  key = RWCString();
  for (int draw = 0; draw < kMaxDataFileDraws; ++draw) {
    const RWCString candidate = XPath::numberedName(dataFilePattern_, random_() % kDataFileRange);
    if (!findKey(candidate) && !platform::pathExists(path(candidate))) {
      key = candidate;
      break;
    }
  }
  if (key.isNull()) {
    return nullptr;
  }
  auto stream = std::make_unique<XFileStream>();
  if (!stream->open(path(key), XFileStream::kWrite | XFileStream::kUpdate)) {
    return nullptr;
  }
  return stream;
}

void UCache::deleteDataFile(const RWCString& key) {
  if (!key.isNull() && platform::pathExists(path(key))) {
    platform::removeFile(path(key));
  }
}

void UCache::remove(const XURL& url) {
  const RWCString u = urlKey(url);
  const RWCString* found = urlMap_.find(u);
  if (found == nullptr) {
    return;
  }
  const RWCString key = *found;
  int32_t at = -1;
  if (tree_->find(key.view(), nullptr, &at)) {
    blockFile_->deallocate(at);
    (void)tree_->remove(key.view(), nullptr, nullptr);
    tree_->flush();
  }
  urlMap_.remove(u);
  typeMap_.remove(u);
  deleteDataFile(key);
}

void UCache::clear() {
  for (const auto& e : urlMap_) {
    deleteDataFile(e.value);
  }
  urlMap_.clear();
  typeMap_.clear();
  close();
  platform::removeFile(tocPath());
  platform::removeFile(datPath());
  formatVersion_ = -1;
  open();
}

void UCache::forEachEntry(const std::function<void(UCacheEntry&)>& fn) {
  for (const RWCString& url : urlMap_.keys()) {
    const RWCString* key = urlMap_.find(url);
    if (key == nullptr) {
      continue;
    }
    UCacheEntry entry;
    try {
      const RWCString k = *key;
      if (!readEntry(k, entry)) {
        continue;
      }
    } catch (const RWxmsg&) {
      continue;
    }
    fn(entry);
  }
}

void UCache::purge(XTime before) {
  std::vector<XURL> old;
  forEachEntry([&old, before](UCacheEntry& e) {
    if (e.fetchTime < before) {
      old.push_back(e.url);
    }
  });
  for (auto it = old.rbegin(); it != old.rend(); ++it) {
    remove(*it);
  }
}

void UCache::unfreshAll() {
  forEachEntry([this](UCacheEntry& e) {
    ++e.hitCount;
    writeEntry(e);
  });
}

uint32_t UCache::entryCount() {
  if (tree_ == nullptr) {
    return 0;
  }
  const int32_t n = tree_->entries(false);
  return n <= 0 ? 0 : static_cast<uint32_t>(n - 1);
}

uint32_t UCache::unreadPageCount() {
  uint32_t n = 0;
  forEachEntry([&n](UCacheEntry& e) {
    if (e.kind == UCacheEntry::Kind::kDocument && e.hitCount == 0 && e.mediaType() == "text/html") {
      ++n;
    }
  });
  return n;
}

uint32_t UCache::totalSize() {
  uint32_t n = 0;
  forEachEntry([&n](UCacheEntry& e) { n += e.size; });
  return n;
}

bool UCache::loadMap(UMap& map) {
  if (tree_ == nullptr) {
    return false;
  }
  for (const RWCString& url : typeMap_.keys()) {
    const RWCString* type = typeMap_.find(url);
    if (type == nullptr || mediaType(*type) != "text/html") {
      continue;
    }
    XURL u;
    u.set(url, 0);
    UCacheEntry entry;
    try {
      if (!find(u, entry)) {
        continue;
      }
    } catch (const RWxmsg&) {
      continue;
    }
    if (entry.kind != UCacheEntry::Kind::kDocument) {
      continue;
    }
    const RWCString parent = entry.parentUrl.text(0);
    const RWCString self = entry.url.text(0);
    map.addChild(!parent.isNull() && parent != self ? parent : RWCString(), self);
  }
  return true;
}

}  // namespace corvia
