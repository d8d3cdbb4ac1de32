#include "engine/UCache.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "classlib/Rand.h"
#include "engine/UImageMapFile.h"
#include "engine/UMap.h"
#include "foundation/XBlockFile.h"
#include "foundation/XDiskTree.h"
#include "foundation/XFileStream.h"
#include "foundation/XLog.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/SafeFile.h"
#include "transport/HttpUtil.h"

namespace corvia {

namespace {

constexpr char kTocMagic[] = "1.0.0";
constexpr size_t kTocMagicLength = 5;
constexpr int32_t kNodeBuffers = 10;
constexpr int32_t kKeyLength = 16;
constexpr int32_t kHalfOrder = 10;
constexpr int32_t kMinimumFill = 10;
// A data file's number: a name's first draw is the generator's number below kDataFileRange,
// as caches have always drawn them, so the names of a cache come in the same order as
// before; a draw after a collision joins two numbers into one below kWideDataFileRange, so
// a cache holds more documents than the generator has numbers.
constexpr int32_t kDataFileRange = 100000;
constexpr int64_t kWideDataFileRange = 100000000;
constexpr size_t kMaxDataFileDigits = 8;
// A table of contents larger than this is not read; the records are read instead.
constexpr int64_t kTocReadLimit = int64_t{1} << 30;
constexpr const char* kOpenError = "Unable to open UCache database.";
// Up to this many data files a checkpoint flushes each; beyond, the whole file system.
constexpr size_t kSyncEachUpTo = 16;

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
    (void)platform::makeDirectory(directory_);  // a failure shows when the files are opened
  }
}

void UCache::setName(const RWCString& name) {
  name_ = name;
  dataFilePattern_ = name + "#####.MUD";
  close();
  open();
}

std::string UCache::openErrorText() const {
  // The text stays as it is; the file and the system's reason follow on a line of their own.
  return std::string(kOpenError) + "\n" + platform::failureText(datPath());
}

void UCache::open() {
  bool opened = false;
  try {
    opened = openOnce();
  } catch (const RWFileErr& e) {
    if (e.errorType() == RWFileErr::ErrorType::kWriteErr) {
      // A full or failing disk, not damage: an unfinished change could not be undone yet
      // (its journal stays for the next attempt), or the file could not be formatted.
      close();
      throw;
    }
    close();
    setAsideRecordFile();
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
    throw RWExternalErr(openErrorText());
  }
}

void UCache::close() {
  tree_.reset();
  blockFile_.reset();
}

void UCache::requireOpen() {
  if (!isOpen()) {
    open();
  }
}

// After a failed change the record file holds what it held before (the change was undone,
// or its journal undoes it when the file is opened): the map and the tree are read again
// from it. A cache that cannot be opened now stays closed and tries again at its next use.
void UCache::reopenAfterFailure() {
  close();
  try {
    open();
  } catch (const RWxmsg&) {
    close();
  }
}

template <typename F>
void UCache::change(F&& work) {
  requireOpen();
  try {
    XBlockFile::Update update(*blockFile_);
    work();
    update.commit();
  } catch (const RWxmsg&) {
    reopenAfterFailure();
    throw;
  }
}

// The first change after a table of contents was saved marks the record file, so that a
// table that no longer matches it is never trusted.
void UCache::markChanged() {
  if (stamp_ != 0) {
    writeStamp(0);
  }
}

void UCache::writeStamp(uint32_t stamp) {
  int32_t at = -1;
  if (!tree_->find(kVersionKey, nullptr, &at)) {
    throw RWFileErr::readError();
  }
  if (blockFile_->readWord(at - 4) < 12) {
    // A version block of an older file has no room for the stamp: move it to a larger one.
    const int32_t bigger = blockFile_->allocate(8);
    blockFile_->writeWord(bigger, UCacheEntry::kCurrentVersion);
    int32_t old = -1;
    (void)tree_->replaceValue(kVersionKey, bigger, &old);
    blockFile_->deallocate(old);
    at = bigger;
  }
  blockFile_->writeWord(at + 4, static_cast<int32_t>(stamp));
  stamp_ = stamp;
}

uint32_t UCache::readStamp() {
  int32_t at = -1;
  if (!tree_->find(kVersionKey, nullptr, &at) || !blockFile_->holds(at, 4) ||
      blockFile_->readWord(at - 4) < 12 || !blockFile_->holds(at, 8)) {
    return 0;
  }
  return static_cast<uint32_t>(blockFile_->readWord(at + 4));
}

// Keeps a damaged record file aside as "<name>.dat.bad" (".bad1", ".bad2" ... when an earlier
// one is kept already) and says so; the next file is a new one, whose version is read (and
// written) afresh. A file that cannot be kept aside stays where it is, never deleted: opening
// it again then fails as before, and the error reaches the caller.
void UCache::setAsideRecordFile() {
  formatVersion_ = -1;
  const std::string dat = datPath();
  if (platform::pathExists(dat)) {
    (void)XBlockFile::keepDamaged(dat, "cache file");  // reported there either way
  }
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
    XBlockFile::Update update(*blockFile_);
    upgrade();
    update.commit();
  }
  stamp_ = readStamp();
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

// The record goes out with its block's size word, in one write.
int32_t UCache::writeRecord(const UCacheEntry& entry) {
  return blockFile_->allocateWith(entry.recordBytes());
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

namespace {

// A cursor over a table of contents read whole; every read is checked against the bytes
// left, so a table cut short or holding a wrong length never reads past its end.
class TocReader {
 public:
  explicit TocReader(std::string_view bytes) : bytes_(bytes) {}

  bool word(uint32_t& v) {
    if (bytes_.size() - at_ < 4) {
      return false;
    }
    v = getLe32(reinterpret_cast<const unsigned char*>(bytes_.data() + at_));
    at_ += 4;
    return true;
  }

  bool text(RWCString& out) {
    uint32_t n = 0;
    if (!word(n) || bytes_.size() - at_ < n) {
      return false;
    }
    out = RWCString(bytes_.substr(at_, n));
    at_ += n;
    return true;
  }

  bool skip(std::string_view expected) {
    if (bytes_.substr(at_, expected.size()) != expected) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

}  // namespace

// The table is read in one piece and parsed in memory: a large cache's table is many
// thousands of fields, and a system call for each made opening it slow.
bool UCache::readToc(uint32_t& stamp) {
  stamp = 0;
  std::string bytes;
  if (platform::readWholeFile(tocPath(), bytes, kTocReadLimit) != platform::ReadResult::kOk) {
    return false;
  }
  urlMap_.clear();
  TocReader in(bytes);
  if (!in.skip(std::string_view(kTocMagic, kTocMagicLength))) {
    return true;
  }
  uint32_t n = 0;
  bool whole = in.word(n);
  // Room for every entry at once; a count larger than the bytes could hold (each entry has
  // at least its three length words) is not believed.
  const size_t room = std::min<size_t>(n, bytes.size() / 12);
  urlMap_.reserve(room);
  for (uint32_t i = 0; whole && i < n; ++i) {
    RWCString url;
    RWCString key;
    RWCString type;
    whole = in.text(url) && in.text(key) && in.text(type);
    if (whole) {
      urlMap_.insertKeyAndValue(std::move(url), Mapped{std::move(key), std::move(type)});
    }
  }
  if (!whole) {
    // A table cut short by a crash: start from nothing and let the records decide.
    urlMap_.clear();
    return true;
  }
  // The stamp of the record file the table was written from; tables written before there
  // were stamps end here.
  uint32_t trailer = 0;
  if (in.word(trailer) && in.atEnd()) {
    stamp = trailer;
  }
  return true;
}

void UCache::loadToc() {
  requireOpen();
  uint32_t tocStamp = 0;
  readToc(tocStamp);
  // The table is trusted only when it was written from the records as they are now: a
  // table of the same length can still name data files that belong to other URLs since.
  const bool matches = stamp_ != 0 && tocStamp == stamp_;
  if (!matches && !(entryCount() == 0 && urlMap_.isEmpty())) {
    rebuild();
  }
  removeOrphanDataFiles();
}

namespace {

// The digits of a name of this cache's data files (`prefix`, 1 to kMaxDataFileDigits
// decimal digits, ".MUD"), the names the sweep may remove; nullopt for any other name.
std::optional<std::string_view> dataFileDigits(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".MUD";
  if (name.size() <= prefix.size() + kSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string_view digits =
      name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  if (digits.size() > kMaxDataFileDigits ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return digits;
}

// The number behind a data file name's digits when createDataFile writes it so (no leading
// zeros): that name and that number stand for each other.
std::optional<uint32_t> dataFileNumber(std::string_view digits) {
  if (digits.size() > 1 && digits[0] == '0') {
    return std::nullopt;
  }
  uint32_t n = 0;
  for (const char c : digits) {
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

}  // namespace

// Data files that no record names: bodies of fetches that never finished, or of replaced
// documents whose old copy was not deleted yet when the program ended.
void UCache::removeOrphanDataFiles() {
  // The data files the map names, by number: the map agrees with the records (trusted,
  // or rebuilt from them), so the tree is asked only about files it does not name. A large
  // cache's directory holds as many files as it has documents; numbers, sorted, are looked
  // up without a string allocation or hash per file.
  const std::string_view prefix = name_.view();
  std::vector<uint32_t> named;
  named.reserve(urlMap_.entries());
  for (const auto& e : urlMap_) {
    if (const std::optional<std::string_view> digits = dataFileDigits(e.value.key.view(), prefix)) {
      if (const std::optional<uint32_t> n = dataFileNumber(*digits)) {
        named.push_back(*n);
      }
    }
  }
  std::sort(named.begin(), named.end());
  std::vector<RWCString> orphans;
  const bool listed = platform::forEachDirectoryEntry(directory_, [&](std::string_view file) {
    const std::optional<std::string_view> digits = dataFileDigits(file, prefix);
    if (!digits) {
      return;
    }
    const std::optional<uint32_t> n = dataFileNumber(*digits);
    if (n && std::binary_search(named.begin(), named.end(), *n)) {
      return;
    }
    RWCString key(file);
    if (!findKey(key)) {
      orphans.push_back(std::move(key));
    }
  });
  if (!listed) {
    return;
  }
  // Removed once the walk is over: the directory does not change under it.
  int removed = 0;
  for (const RWCString& key : orphans) {
    if (platform::removeFile(path(key))) {
      ++removed;
    }
  }
  if (removed > 0) {
    std::fprintf(stderr, "cache %s: %d data files that no record names were removed\n",
                 directory_.c_str(), removed);
  }
}

// Rebuilds the map from the records, in key order: the first key of a URL wins, and the
// records of later keys of the same URL are removed with their blocks and data files.
void UCache::rebuild() {
  urlMap_.clear();
  try {
    XBlockFile::Update update(*blockFile_);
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
        urlMap_.insertKeyAndValue(url, Mapped{key, entry.contentType()});
      }
    }
    for (const auto& [key, offset] : duplicates) {
      (void)tree_->remove(key.view(), nullptr, nullptr);
      blockFile_->deallocate(offset);
    }
    // The block of a damaged record is not trusted enough to be freed; it stays unused.
    for (const RWCString& key : unreadable) {
      (void)tree_->remove(key.view(), nullptr, nullptr);
    }
    if (!duplicates.empty() || !unreadable.empty()) {
      markChanged();
    }
    update.commit();
  } catch (const RWxmsg&) {
    // The records cannot be trusted: start an empty database and leave no map entry behind
    // that would name a document it no longer has. The data files stay: the record file
    // kept aside still names them, and new names never reuse an existing file.
    urlMap_.clear();
    close();
    setAsideRecordFile();
    if (!openOnce()) {
      close();
      throw RWExternalErr(openErrorText());
    }
  }
  tree_->flush();
  try {
    saveToc();
  } catch (const RWxmsg&) {
    // The table only spares the next start a rebuild; the map in memory is sound.
  }
}

// The table is in place, whole and on the device, before the record file's stamp claims it:
// a crash in between leaves a table that the record file does not name, which is rebuilt.
void UCache::saveToc() {
  requireOpen();
  const uint32_t stamp = nextStamp();
  std::string bytes(kTocMagic, kTocMagicLength);
  appendLe32(bytes, static_cast<uint32_t>(urlMap_.entries()));
  for (const auto& e : urlMap_) {
    appendLengthPrefixed(bytes, e.key);
    appendLengthPrefixed(bytes, e.value.key);
    appendLengthPrefixed(bytes, e.value.type);
  }
  appendLe32(bytes, stamp);
  if (!platform::replaceFileAtomically(tocPath(), bytes, 0600)) {
    throw RWFileErr::writeError();
  }
  change([&] { writeStamp(stamp); });
}

uint32_t UCache::nextStamp() {
  lastStamp_ = std::max(lastStamp_, stamp_) + 1;
  if (lastStamp_ == 0) {
    lastStamp_ = 1;
  }
  return lastStamp_;
}

void UCache::checkpoint() {
  requireOpen();
  if (unsynced_.size() > kSyncEachUpTo) {
    // A delivery's worth of files: one flush of the file system beats one per file.
    if (!platform::syncFileSystem(directory_)) {
      throw RWFileErr::writeError();
    }
  } else {
    for (const RWCString& key : unsynced_) {
      RWFile data(path(key), "rb");
      if (data.isValid() && !data.Flush()) {
        throw RWFileErr::writeError();
      }
    }
  }
  unsynced_.clear();
  if (!blockFile_->sync()) {
    throw RWFileErr::writeError();
  }
  saveToc();
}

// The new record goes in under its own key before the URL's old record goes, both in one
// update: a crash or a failed write leaves the old copy or the new one, never neither. The
// old data file is deleted only once the change is final.
void UCache::store(const RWCString& key, const UCacheEntry& entry) {
  UCacheEntry copy = entry;
  copy.key = key;
  const RWCString url = urlKey(copy.url);
  const Mapped* mapped = urlMap_.find(url);
  const RWCString oldKey = mapped != nullptr && mapped->key != key ? mapped->key : RWCString();
  change([&] {
    markChanged();
    const int32_t at = writeRecord(copy);
    if (!tree_->insert(key.view(), at)) {
      // A stale record under the same key: the new one replaces it.
      int32_t old = -1;
      (void)tree_->replaceValue(key.view(), at, &old);
      blockFile_->deallocate(old);
    }
    int32_t oldAt = -1;
    if (!oldKey.isNull() && tree_->find(oldKey.view(), nullptr, &oldAt) &&
        recordHoldsUrl(oldAt, url)) {
      (void)tree_->remove(oldKey.view(), nullptr, nullptr);
      blockFile_->deallocate(oldAt);
      tree_->flush();
    }
  });
  urlMap_.insertKeyAndValue(url, Mapped{key, copy.contentType()});
  // Past kSyncEachUpTo files the checkpoint flushes the whole file system, so which files
  // came after that no longer matters: the set stays small however many are stored.
  if (unsynced_.size() <= kSyncEachUpTo) {
    unsynced_.insert(key);
  }
  if (!oldKey.isNull() && !findKey(oldKey)) {
    deleteDataFile(oldKey);
  }
}

// True when the record at `at` is the URL's (an unreadable one counts as the URL's: the map
// named it, and nothing else can be said of it).
bool UCache::recordHoldsUrl(int32_t at, const RWCString& url) {
  UCacheEntry e;
  try {
    RWFile& f = blockFile_->file();
    if (!f.SeekTo(at)) {
      return true;
    }
    e.restoreFrom(f);
  } catch (const RWxmsg&) {
    return true;
  }
  return urlKey(e.url) == url;
}

void UCache::writeEntry(const UCacheEntry& entry) {
  if (entry.key.isNull() || entry.url.text(0) == entry.parentUrl.text(0)) {
    return;
  }
  change([&] {
    // A record that still fits its block (a read counted, a title set) is written over in
    // place: one write of the bytes that changed, and the tree and the free list stay as
    // they are.
    const int64_t size = entry.storedSize();
    int32_t at = -1;
    if (tree_->find(entry.key.view(), nullptr, &at) && blockFile_->holds(at, size) &&
        blockFile_->readWord(at - 4) - 4 >= size) {
      const std::string bytes = entry.recordBytes();
      blockFile_->overwriteAlone(at, bytes.data(), bytes.size());
      return;
    }
    rewrite(entry);
    tree_->flush();
  });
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
  if (const Mapped* mapped = urlMap_.find(urlKey(entry.url))) {
    entry.setContentType(mapped->type);
  }
  return true;
}

bool UCache::find(const XURL& url, UCacheEntry& entry) {
  const RWCString u = urlKey(url);
  const Mapped* mapped = urlMap_.find(u);
  if (mapped == nullptr) {
    return false;
  }
  const RWCString k = mapped->key;
  UCacheEntry found;
  if (!readEntry(k, found)) {
    return false;
  }
  if (urlKey(found.url) != u) {
    // The map names a record of another URL: never answer with that document.
    std::fprintf(stderr, "cache %s: %s named the record of %s; it is forgotten\n",
                 directory_.c_str(), maskForLog(u.view()).c_str(),
                 maskForLog(urlKey(found.url).view()).c_str());
    urlMap_.remove(u);
    return false;
  }
  entry = std::move(found);
  return true;
}

bool UCache::contains(const XURL& url) const {
  return urlMap_.contains(urlKey(url));
}

RWCString UCache::dataFileName(const XURL& url) const {
  const Mapped* mapped = urlMap_.find(urlKey(url));
  return mapped == nullptr ? RWCString() : mapped->key;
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
  if (entry.kind == UCacheEntry::Kind::kRedirect) {
    return true;
  }
  return dataFileIsWhole(entry);
}

bool UCache::dataFileIsWhole(const UCacheEntry& entry) const {
  RWFile data(path(entry.key), "rb");
  if (!data.isValid()) {
    return false;
  }
  // A length is known for answers that said it; an image map's data has its own.
  return entry.size == 0 || entry.kind == UCacheEntry::Kind::kImageMap ||
         data.sizeWhenOpened() == static_cast<int64_t>(entry.size);
}

bool UCache::loadImageMap(const XURL& map, const ImageMapSink& sink) {
  UCacheEntry entry;
  if (!find(map, entry) || entry.kind != UCacheEntry::Kind::kImageMap) {
    return false;
  }
  const RWCString key = dataFileName(map);
  if (key.isNull()) {
    return false;
  }
  RWFile file(path(key), "rb");
  if (!file.isValid()) {
    return false;
  }
  RWCString probe;
  RWCString target;
  while (UImageMapFile::readPair(file, probe, target)) {
    XURL probeUrl;
    int32_t x = 0;
    int32_t y = 0;
    if (!probeUrl.set(probe, XURL::kSetText) || !parseMapClick(probeUrl, x, y)) {
      continue;
    }
    XURL targetUrl;
    if (!target.isNull()) {
      (void)targetUrl.set(target, XURL::kSetText);
    }
    sink(x, y, targetUrl);
  }
  return true;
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
  auto stream = std::make_unique<XFileStream>();
  for (int draw = 0; draw < kMaxDataFileDraws; ++draw) {
    int32_t number = 0;
    if (draw == 0) {
      number = random_() % kDataFileRange;
    } else {
      const int64_t high = random_() & 0x7FFF;
      const int64_t low = random_() & 0x7FFF;
      number = static_cast<int32_t>(((high << 15) | low) % kWideDataFileRange);
    }
    const RWCString candidate = XPath::numberedName(dataFilePattern_, number);
    if (findKey(candidate)) {
      continue;
    }
    // Making the file is the test that no file has the name: one call, and no other writer
    // can take the name in between.
    if (stream->createNew(path(candidate))) {
      key = candidate;
      return stream;
    }
    if (!platform::pathExists(path(candidate))) {
      key = candidate;  // a free name whose file cannot be made
      return nullptr;
    }
  }
  return nullptr;
}

void UCache::deleteDataFile(const RWCString& key) {
  if (!key.isNull() && platform::pathExists(path(key))) {
    (void)platform::removeFile(path(key));  // a file left behind names no document
  }
}

void UCache::remove(const XURL& url) {
  const RWCString u = urlKey(url);
  const Mapped* found = urlMap_.find(u);
  if (found == nullptr) {
    return;
  }
  const RWCString key = found->key;
  change([&] {
    int32_t at = -1;
    if (tree_->find(key.view(), nullptr, &at) && recordHoldsUrl(at, u)) {
      markChanged();
      blockFile_->deallocate(at);
      (void)tree_->remove(key.view(), nullptr, nullptr);
      tree_->flush();
    }
  });
  urlMap_.remove(u);
  if (!findKey(key)) {
    deleteDataFile(key);
  }
}

void UCache::clear() {
  for (const auto& e : urlMap_) {
    deleteDataFile(e.value.key);
  }
  urlMap_.clear();
  close();
  // Emptied on request: a file that stays is opened again as it is.
  (void)platform::removeFile(tocPath());
  (void)platform::removeFile(datPath());
  (void)platform::removeFile(XBlockFile::journalName(datPath()));
  formatVersion_ = -1;
  unsynced_.clear();
  open();
}

void UCache::forEachEntry(const std::function<void(UCacheEntry&)>& fn) {
  for (const RWCString& url : urlMap_.keys()) {
    if (!urlMap_.contains(url)) {
      continue;
    }
    UCacheEntry entry;
    try {
      XURL u;
      u.set(url, 0);
      if (!find(u, entry)) {
        continue;
      }
    } catch (const RWxmsg&) {
      continue;
    }
    fn(entry);
  }
}

void UCache::purge(XTime before, const std::vector<XURL>& spared) {
  std::set<std::string> keep;
  for (const XURL& url : spared) {
    keep.insert(urlKey(url).str());
  }
  std::vector<XURL> old;
  forEachEntry([&old, &keep, before](UCacheEntry& e) {
    if (e.fetchTime < before && !keep.contains(urlKey(e.url).str())) {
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
  for (const RWCString& url : urlMap_.keys()) {
    const Mapped* mapped = urlMap_.find(url);
    if (mapped == nullptr || mediaType(mapped->type) != "text/html") {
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
