/*
 * Holds the subscriptions in memory, sorted by name and indexed by package URL, and mirrors them
 * to a text file or to a keyed store, which is a block file with a disk tree over it. In the keyed
 * store a URL leads through keysByUrl_ to a key, the tree turns the key into an offset, and there
 * lie a four-byte length and the record's text. setFile chooses and opens the file but reads no
 * records; restoreFile must follow it to fill the lists from an existing store. Changes to stored
 * records run inside an XBlockFile::Update that counts only once committed. sites_ owns the
 * subscriptions, while sitesByUrl_ only points to them.
 */
#include "engine/PCSiteDb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "classlib/Rand.h"
#include "engine/USite.h"
#include "foundation/XBlockFile.h"
#include "foundation/XBufferedReader.h"
#include "foundation/XDiskTree.h"
#include "foundation/XFileStream.h"
#include "foundation/XMemoryStream.h"
#include "foundation/XOutStream.h"
#include "platform/File.h"
#include "platform/SafeFile.h"

namespace corvia {

namespace {

constexpr int32_t kNodeBuffers = 10;
constexpr int32_t kKeyLength = 16;
constexpr int32_t kHalfOrder = 10;
constexpr int32_t kMinimumFill = 10;
constexpr int32_t kReaderWindow = 2048;
// Draws before the free numbers are searched in order: the generator gives only 32768
// distinct numbers, so a store holding that many keys would otherwise never find one.
constexpr int kMaxDraws = 65536;

// Number 7 gives "sub7.001". A number of five digits gives 12 characters, which still fits in
// kKeyLength.
RWCString keyFor(int n) {
  return RWCString("sub" + std::to_string(n) + ".001");
}

// Text keys are NUL-padded to the key length; the stored text ends at the first NUL.
RWCString keyText(std::string_view keyBytes) {
  // A key that fills all 16 bytes has no NUL: find then returns npos and substr takes the whole
  // key.
  const size_t end = keyBytes.find('\0');
  return RWCString(keyBytes.substr(0, end));
}

}  // namespace

PCSiteDb::PCSiteDb() : random_([] { return corvia::rand(); }) {}

PCSiteDb::~PCSiteDb() {
  while (!sites_.empty()) {
    sites_.pop_back();
  }
  closeFile();
}

// The text file is converted only when it exists and the keyed file does not. Once there is a
// keyed file it wins, even beside a text file that was kept, and with neither file a keyed store
// is opened.
void PCSiteDb::openUserDirectory(const std::string& userDirectory) {
  const std::string text = userDirectory + "/" + kTextFileName;
  const std::string keyed = userDirectory + "/" + kKeyedFileName;
  if (!platform::pathExists(text) || platform::pathExists(keyed)) {
    setFile(keyed, true);
    restoreFile();
    return;
  }
  setFile(text, false);
  // The text must be in memory before the switch below, because the conversion writes out what
  // sites_ holds.
  restoreFile();
  // The conversion goes to a file of its own, which becomes "subs.dat" only when whole.
  const std::string aside = keyed + ".tmp";
  // Left over from a conversion cut short, or absent.
  (void)platform::removeFile(aside);
  (void)platform::removeFile(XBlockFile::journalName(aside));
  // The path is set and useBTree_ is still false, so this takes setFile's first branch, which
  // stores every subscription and sets converted_.
  setFile(aside, true);
  closeFile();
  if (!platform::renameFile(aside, keyed)) {
    std::fprintf(stderr, "delivery: %s could not be renamed to %s\n", aside.c_str(), keyed.c_str());
    throw RWFileErr::writeError();
  }
  // No restoreFile is needed after reopening: sites_ is already filled, and keysByUrl_ holds the
  // keys that storeAll drew for this same file under its earlier name.
  filePath_ = keyed;
  openKeyedStore();
  if (!converted_) {
    std::fprintf(stderr, "delivery: not every subscription of %s could be converted; it is kept\n",
                 text.c_str());
  } else if (!platform::removeFile(text)) {
    std::fprintf(stderr, "delivery: the converted %s could not be deleted\n", text.c_str());
  }
}

void PCSiteDb::setFile(const std::string& path, bool useBTree) {
  // Going from a text file to a keyed one carries the subscriptions in memory over. In the other
  // cases nothing is written from sites_.
  if (!filePath_.empty() && !useBTree_ && useBTree) {
    closeFile();
    filePath_ = path;
    useBTree_ = true;
    openKeyedStore();
    converted_ = storeAll();
    return;
  }
  filePath_ = path;
  useBTree_ = useBTree;
  if (useBTree_) {
    // The old tree has to go before a new block file replaces the one it works on.
    closeFile();
    openKeyedStore();
  }
}

// Returns only with a valid block file in place and otherwise throws. Damage leads to one more try
// with an empty store, after the damaged file has been put aside; a write error is passed on
// unchanged.
void PCSiteDb::openKeyedStore() {
  bool damaged = false;
  try {
    createKeyedStore();
  } catch (const RWFileErr& e) {
    if (e.errorType() == RWFileErr::ErrorType::kWriteErr) {
      // A full or failing disk is not damage: the file stays as it is.
      closeFile();
      throw;
    }
    damaged = true;
  } catch (const RWxmsg&) {
    damaged = true;
  }
  if (damaged && keepStoreAside()) {
    createKeyedStore();
  }
  // Also reached when keepStoreAside failed: it has closed the file, so blockFile_ is null here.
  if (!blockFile_ || !blockFile_->isValid()) {
    closeFile();
    std::fprintf(stderr,
                 "delivery: the subscriptions in %s cannot be opened; the file is left as it is\n",
                 filePath_.c_str());
    throw RWFileErr::readError();
  }
}

// An invalid block file is left in blockFile_ without a tree; openKeyedStore tests for that after
// the call.
void PCSiteDb::createKeyedStore() {
  blockFile_ = std::make_unique<XBlockFile>(filePath_);
  if (!blockFile_->isValid()) {
    return;
  }
  tree_ = std::make_unique<XDiskTree>(*blockFile_, kNodeBuffers, 0, kKeyLength, 0, -1, 0,
                                      kHalfOrder, kMinimumFill);
}

// A damaged store is closed and kept aside with its journal under the first free ".bad"
// name, and the start-up is told, so that no cache is taken for an orphan because of the
// loss. False when it cannot be kept: the file then stays where it is.
bool PCSiteDb::keepStoreAside() {
  closeFile();
  if (!XBlockFile::keepDamaged(filePath_, "subscription store")) {
    return false;
  }
  recreated_ = true;
  return true;
}

void PCSiteDb::closeFile() {
  // The tree was built on the block file, so it is destroyed first.
  tree_.reset();
  blockFile_.reset();
}

void PCSiteDb::restoreFile() {
  if (!useBTree_) {
    XFileStream file;
    if (!file.open(filePath_, XFileStream::kRead)) {
      return;
    }
    XBufferedReader reader(file, kReaderWindow);
    for (;;) {
      auto site = std::make_unique<USite>();
      // The first record that read refuses ends the loop, be it the end of the file or not.
      if (!site->read(reader)) {
        break;
      }
      try {
        insert(std::move(site), true);
      } catch (const RWInternalErr&) {
        // A second record of the same package: the first one stays.
      }
    }
    return;
  }
  badKeys_.clear();
  unreadRecords_ = 0;
  if (!tree_) {
    return;
  }
  std::string unreadReason;
  // Keeps the error text of the first failure only. It must be called straight after the failed
  // read, before another call can change errno.
  const auto noteUnreadRecord = [this](std::string& reason) {
    if (unreadRecords_++ == 0) {
      reason = std::strerror(errno);
    }
  };
  try {
    // The keys and offsets are copied out first, so the walk over the tree is over before records
    // are read or keys removed.
    std::vector<std::pair<RWCString, int32_t>> entries;
    tree_->applyInOrder(tree_->root(), [&entries](std::string_view key, int32_t value) {
      entries.emplace_back(keyText(key), value);
    });
    for (const auto& [key, offset] : entries) {
      try {
        // A record that the file holds but that cannot be read now (an I/O error) is not
        // damaged: it stays in the file for the next start.
        unsigned char n[4];
        if (!blockFile_->holds(offset, 4)) {
          badKeys_.push_back(key);
          continue;
        }
        if (!blockFile_->tryReadAt(offset, n, 4)) {
          noteUnreadRecord(unreadReason);
          continue;
        }
        const uint32_t length = getLe32(n);
        // The length is tested before a string of that size is made. A length of 300 at offset
        // 1000 needs bytes 1004 to 1303 in the file; the sum is done in 64 bits so that a large
        // offset cannot overflow.
        if (length > static_cast<uint32_t>(kMaxBlockSize) ||
            !blockFile_->holds(int64_t{offset} + 4, length)) {
          badKeys_.push_back(key);
          continue;
        }
        std::string bytes(length, '\0');
        if (!blockFile_->tryReadAt(int64_t{offset} + 4,
                                   reinterpret_cast<unsigned char*>(bytes.data()), length)) {
          noteUnreadRecord(unreadReason);
          continue;
        }
        XMemoryStream record;
        record.write(bytes.data(), static_cast<int32_t>(length));
        record.seek(0);
        auto site = std::make_unique<USite>();
        // A second record of the same package counts as bad too, so the first in key order stays.
        if (!site->read(record) || find(site->packageUrl()) != nullptr) {
          badKeys_.push_back(key);
          continue;
        }
        const RWCString url = site->packageUrl();
        // Not stored again, since the record is already in the file. Noting its key lets a later
        // save replace this record instead of adding another.
        insert(std::move(site), false);
        keysByUrl_.insertKeyAndValue(url, key);
      } catch (const RWxmsg&) {
        badKeys_.push_back(key);
      }
    }
    if (unreadRecords_ > 0) {
      std::fprintf(stderr,
                   "delivery: %d subscription records in %s could not be read (%s); they "
                   "stay in the file for the next start\n",
                   unreadRecords_, filePath_.c_str(), unreadReason.c_str());
    }
    if (!badKeys_.empty()) {
      std::fprintf(stderr,
                   "delivery: %zu subscription records in %s could not be read; they "
                   "were dropped\n",
                   badKeys_.size(), filePath_.c_str());
      // All bad keys go in one update. Their blocks are not deallocated, as a bad offset may lie
      // outside the file.
      XBlockFile::Update update(*blockFile_);
      for (const RWCString& key : badKeys_) {
        (void)tree_->remove(key.view(), nullptr, nullptr);
      }
      tree_->flush();
      update.commit();
    }
    badKeys_.clear();
  } catch (const RWxmsg&) {
    badKeys_.clear();
    // Reached when the walk or the removal of bad keys fails, not for a single bad record. The new
    // store receives the subscriptions read so far; the others remain only in the file put aside.
    if (!keepStoreAside()) {
      std::fprintf(stderr,
                   "delivery: the subscriptions in %s cannot be read whole; the file is left "
                   "as it is\n",
                   filePath_.c_str());
      throw RWFileErr::readError();
    }
    createKeyedStore();
    // These keys belong to the file put aside; storeAll draws new ones.
    keysByUrl_.clear();
    (void)storeAll();
  }
}

// Takes ownership, and throws if the package URL is already present. Names are compared without
// case and equal ones keep their order of arrival: "beta" inserted into "alpha", "Beta" goes last.
void PCSiteDb::insert(std::unique_ptr<USite> site, bool store) {
  if (find(site->packageUrl()) != nullptr) {
    throw RWInternalErr("Can't insert subscription because it is already in db.");
  }
  USite* raw = site.get();
  raw->setOwner(owner_);
  size_t i = 0;
  while (i < sites_.size() &&
         sites_[i]->name().compareTo(raw->name(), RWCString::CaseCompare::kIgnoreCase) <= 0) {
    ++i;
  }
  sites_.insert(sites_.begin() + static_cast<std::ptrdiff_t>(i), std::move(site));
  // The plain pointer stays good when sites_ grows or shifts, because only the owning pointers
  // move.
  sitesByUrl_.insertKeyAndValue(raw->packageUrl(), raw);
  if (store && useBTree_ && tree_) {
    // A record that cannot be stored leaves the subscription in memory; the caller hears
    // why.
    storeRecord(*raw);
  }
}

void PCSiteDb::remove(USite* site) {
  const int32_t i = indexOf(site);
  if (i < 0) {
    throw RWBoundsErr("[INDEX] Index (" + std::to_string(i) + ") out of range [0->" +
                      std::to_string(sites_.size()) + "]");
  }
  // The delivery is stopped while the subscription still exists; erasing it from sites_ destroys
  // it.
  site->stopDelivery();
  // A copy, needed by the steps below. dropRecord looks the key up in keysByUrl_, so it must run
  // before that entry is taken out.
  const RWCString url = site->packageUrl();
  if (useBTree_ && tree_) {
    dropRecord(url);
  }
  (void)sitesByUrl_.take(url);
  (void)keysByUrl_.take(url);
  sites_.erase(sites_.begin() + i);
}

// In text mode the whole file is rewritten whichever subscription is given. In the keyed store
// only the given one is written, and null just flushes the tree.
void PCSiteDb::save(USite* site) {
  if (!useBTree_) {
    saveText();
    return;
  }
  if (!tree_) {
    return;
  }
  if (site != nullptr) {
    storeRecord(*site);
  }
  tree_->flush();
}

std::string PCSiteDb::recordText(const USite& site) const {
  XMemoryStream out;
  site.write(out);
  std::string text(static_cast<size_t>(out.size()), '\0');
  out.seek(0);
  (void)out.readRaw(text.data(), out.size());
  return text;
}

// The new record is built and checked before anything changes; the old record goes and the
// new one comes in one update of the store, so a failure leaves the old one in place.
void PCSiteDb::storeRecord(USite& site) {
  const std::string text = recordText(site);
  // The same bound as in restoreFile, which would drop a longer record as bad at the next start.
  if (text.size() > static_cast<size_t>(kMaxBlockSize)) {
    throw RWFileErr::readError();
  }
  const RWCString& url = site.packageUrl();
  XBlockFile::Update update(*blockFile_);
  if (const RWCString* old = keysByUrl_.find(url)) {
    int32_t offset = -1;
    if (tree_->remove(old->view(), nullptr, &offset)) {
      blockFile_->deallocate(offset);
    }
  }
  const auto n = static_cast<int32_t>(text.size());
  // A text of 300 bytes takes a block of 304: the length at `at`, the text from `at` + 4.
  const int32_t at = blockFile_->allocate(n + 4);
  unsigned char length[4];
  putLe32(length, static_cast<uint32_t>(n));
  blockFile_->writeAt(at, length, 4);
  blockFile_->writeAt(int64_t{at} + 4, reinterpret_cast<const unsigned char*>(text.data()),
                      text.size());
  // Each save draws a fresh key. The old one has left the tree by now, so its number may be drawn
  // again.
  const RWCString key = drawKey();
  if (!tree_->insert(key.view(), at)) {
    throw RWInternalErr("subscription key drawn twice");
  }
  update.commit();
  // Noted only after the commit: if a step above throws, the map still names the old key, which is
  // still in the file.
  keysByUrl_.insertKeyAndValue(url, key);
}

void PCSiteDb::dropRecord(const RWCString& packageUrl) {
  const RWCString* key = keysByUrl_.find(packageUrl);
  // A subscription that was never stored has no key, and nothing needs to be dropped.
  if (key == nullptr) {
    return;
  }
  XBlockFile::Update update(*blockFile_);
  int32_t offset = -1;
  if (tree_->remove(key->view(), nullptr, &offset)) {
    blockFile_->deallocate(offset);
    tree_->flush();
  }
  update.commit();
}

// Tries random numbers first, then takes the lowest free one. It throws only when every number
// below kKeyRange is in use.
RWCString PCSiteDb::drawKey() {
  for (int i = 0; i < kMaxDraws; ++i) {
    RWCString key = keyFor(random_() % kKeyRange);
    if (!tree_->find(key.view(), nullptr, nullptr)) {
      return key;
    }
  }
  for (int n = 0; n < kKeyRange; ++n) {
    RWCString key = keyFor(n);
    if (!tree_->find(key.view(), nullptr, nullptr)) {
      return key;
    }
  }
  throw RWInternalErr("no subscription key is free");
}

void PCSiteDb::saveText() {
  if (filePath_.empty()) {
    return;
  }
  XMemoryStream out;
  for (const auto& site : sites_) {
    site->write(out);
  }
  std::string bytes(static_cast<size_t>(out.size()), '\0');
  out.seek(0);
  (void)out.readRaw(bytes.data(), out.size());
  // The new file is readable and writable by its owner alone. A failure is reported but not
  // thrown, so callers of save do not learn of it in text mode.
  if (!platform::replaceFileAtomically(filePath_, bytes, 0600)) {
    std::fprintf(stderr, "delivery: the subscriptions could not be written to %s\n",
                 filePath_.c_str());
  }
}

// Stores every subscription in `sites_` order; one that cannot be stored is reported and
// the others go on. True when every one was stored.
bool PCSiteDb::storeAll() {
  if (!tree_) {
    return false;
  }
  bool all = true;
  for (const auto& site : sites_) {
    try {
      // Each call commits an update of its own, so a failure here does not undo the records stored
      // before it.
      storeRecord(*site);
    } catch (const RWxmsg& e) {
      std::fprintf(stderr, "delivery: the subscription %s could not be stored: %s\n",
                   site->packageUrl().data(), e.what());
      all = false;
    }
  }
  tree_->flush();
  return all;
}

USite* PCSiteDb::find(const RWCString& packageUrl) const {
  USite* const* site = sitesByUrl_.find(packageUrl);
  return site == nullptr ? nullptr : *site;
}

// Compares addresses, not URLs; -1 means that the object is not in the list.
int32_t PCSiteDb::indexOf(const USite* site) const {
  for (size_t i = sites_.size(); i-- > 0;) {
    if (sites_[i].get() == site) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

bool PCSiteDb::anyDue() {
  for (size_t i = sites_.size(); i-- > 0;) {
    if (sites_[i]->isDue()) {
      return true;
    }
  }
  return false;
}

void PCSiteDb::deliverDue(const std::function<void(USite*)>& queue) {
  for (size_t i = sites_.size(); i-- > 0;) {
    // The index is tested again because a delivery may shorten the list. If three subscriptions
    // shrink to one during the first call, index 1 is skipped and index 0 still gets its turn.
    if (i < sites_.size() && sites_[i]->isDue()) {
      sites_[i]->deliverScheduled(queue);
    }
  }
}

XTime PCSiteDb::nextDeliveryTime() const {
  XTime next;
  for (size_t i = sites_.size(); i-- > 0;) {
    const USchedule& schedule = sites_[i]->schedule();
    if (schedule.kind() == USchedule::kNever) {
      continue;
    }
    // The first schedule that is not kNever is taken as it is, and later ones only when earlier:
    // 500 then 300 gives 300. If all are kNever, the result stays a default XTime.
    if (!next.isValid() || schedule.nextDue().seconds() < next.seconds()) {
      next = schedule.nextDue();
    }
  }
  return next;
}

RWCString PCSiteDb::keyOf(const RWCString& packageUrl) const {
  const RWCString* key = keysByUrl_.find(packageUrl);
  return key == nullptr ? RWCString() : *key;
}

// Reads the tree rather than keysByUrl_, so it also lists records that restoreFile could not read
// and left in the file.
std::vector<RWCString> PCSiteDb::storedKeys() {
  std::vector<RWCString> keys;
  if (tree_) {
    tree_->applyInOrder(tree_->root(),
                        [&keys](std::string_view key, int32_t) { keys.push_back(keyText(key)); });
  }
  return keys;
}

}  // namespace corvia
