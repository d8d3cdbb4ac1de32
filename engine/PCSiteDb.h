// PCSiteDb: the one subscription database. It owns every subscription (USite), keeps them
// sorted by name ignoring case (equal names in the order they came), finds them by package
// URL and stores them in one of two forms in the user directory:
//   "subscrib.cfg"  text: the records one after another, as USite::write writes them;
//   "subs.dat"      keyed: a block file with one B-tree (key length 16, NUL-padded text
//                   keys, half order 10, minimum fill 10). Each key "sub<n>.001" (n drawn
//                   below 100000, no leading zeros) maps to the data offset of a block:
//                     offset 0  uint32 n, little-endian, n <= 32736
//                     offset 4  n bytes of the record text
// A first start that finds only "subscrib.cfg" converts it once (openUserDirectory).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classlib/RWCString.h"
#include "classlib/RWHashDictionary.h"
#include "foundation/XTime.h"

namespace corvia {

class USite;
class USiteOwner;
class XBlockFile;
class XDiskTree;

// The subscription database as the package selection sees it: its subscriptions in database
// order and the look-up by exact package URL.
class PCSiteIndex {
 public:
  virtual ~PCSiteIndex() = default;

  virtual int32_t siteCount() const = 0;

  // Requires: 0 <= i < siteCount().
  virtual USite* siteAt(int32_t i) const = 0;

  // The subscription whose package URL equals `packageUrl` exactly, or null.
  virtual USite* findSite(const RWCString& packageUrl) const = 0;
};

// The subscription database as the shell's tick and menu see it: besides the index, whether
// a subscription is due and the hand-over of the due ones to the delivery queue.
class PCSubscriptions : public PCSiteIndex {
 public:
  // True when the schedule of a subscription that is not being delivered is due.
  virtual bool anyDue() = 0;

  // Hands every due subscription that is not being delivered, last first, to `queue` and
  // advances its schedule.
  virtual void deliverDue(const std::function<void(USite*)>& queue) = 0;
};

class PCSiteDb : public PCSubscriptions {
 public:
  static constexpr const char* kTextFileName = "subscrib.cfg";
  static constexpr const char* kKeyedFileName = "subs.dat";
  static constexpr int32_t kKeyRange = 100000;

  // Draws the numbers of new keys; the program's own generator unless a test gives one.
  using RandomSource = std::function<int()>;

  // Empty, text form, no file.
  PCSiteDb();
  // Deletes every subscription (the last first) and closes the keyed store.
  ~PCSiteDb() override;
  PCSiteDb(const PCSiteDb&) = delete;
  PCSiteDb& operator=(const PCSiteDb&) = delete;

  // The application every subscription delivers for (borrowed); given to each site that
  // is inserted.
  void setOwner(USiteOwner* owner) { owner_ = owner; }

  // Start-up: in `userDirectory`, converts "subscrib.cfg" into "subs.dat" when only the
  // former exists (written as "subs.dat.tmp" and renamed, so an interrupted conversion runs
  // again; the converted text file is deleted then, as it may hold older unsealed
  // credentials), otherwise opens "subs.dat" and reads it.
  void openUserDirectory(const std::string& userDirectory);

  // Chooses the file and the form. Switching an open text database to the keyed form stores
  // every subscription there (the conversion). A keyed store that is damaged is kept aside
  // as "<file>.bad" (or the next free ".bad<n>") and begun anew. Throws as the keyed store,
  // and RWFileErr "[READERR]" when a damaged store cannot be kept aside (it is then left as
  // it is, never deleted).
  void setFile(const std::string& path, bool useBTree);

  // Loads every subscription of the file. Keyed: a record that does not read is dropped
  // from the file and reported; a store that cannot be walked is kept aside as
  // "<file>.bad" (or the next free ".bad<n>"), reported, and started afresh with the
  // subscriptions read so far. Throws RWFileErr "[READERR]" when such a store cannot be
  // kept aside: it is left as it is and closed, and the subscriptions read so far stay.
  void restoreFile();

  // Adds `site` (owned from now on); with `store`, in keyed form, its record is stored.
  // Throws RWInternalErr "Can't insert subscription because it is already in db." (the site
  // is then not taken: the caller still owns it) for a known package URL.
  void insert(std::unique_ptr<USite> site, bool store);

  // Stops the site's delivery, drops its record and deletes it. Throws RWBoundsErr for a
  // site that is not in the database.
  void remove(USite* site);

  // Keyed form: replaces the site's record (a new block and key) and flushes; with null
  // only flushes. Text form: rewrites the whole file. A record over 32736 bytes throws
  // RWFileErr "[READERR] Read error" and the stored record stays as it was.
  void save(USite* site);

  USite* find(const RWCString& packageUrl) const;

  // The site's position, searched from the end; -1 when absent.
  int32_t indexOf(const USite* site) const;

  // PCSubscriptions: from the last site to the first.
  bool anyDue() override;
  void deliverDue(const std::function<void(USite*)>& queue) override;

  // The earliest next due time of the scheduled sites; 0 when none is scheduled.
  XTime nextDeliveryTime() const;

  void closeFile();

  // PCSiteIndex
  int32_t siteCount() const override { return static_cast<int32_t>(sites_.size()); }

  USite* siteAt(int32_t i) const override { return sites_[static_cast<size_t>(i)].get(); }

  USite* findSite(const RWCString& packageUrl) const override { return find(packageUrl); }

  // True when the keyed store was found damaged at this start and begun anew: its
  // subscriptions cannot vouch for the caches, so none may be removed as an orphan.
  bool storeWasRecreated() const { return recreated_; }

  // True when every subscription of the store was read at this start, so that a cache that
  // none of them names is really an orphan: false after the store was begun anew, or when a
  // record could not be read (it stays in the file).
  bool vouchesForCaches() const { return !recreated_ && unreadRecords_ == 0; }

  const std::string& filePath() const { return filePath_; }

  bool usesBTree() const { return useBTree_; }

  // The storage key of a site's record ("" when it has none).
  RWCString keyOf(const RWCString& packageUrl) const;

  // The keys the B-tree holds, in key order (tests).
  std::vector<RWCString> storedKeys();

  void setRandomSource(RandomSource source) { random_ = std::move(source); }

 private:
  void openKeyedStore();
  void createKeyedStore();
  [[nodiscard]] bool keepStoreAside();
  void storeRecord(USite& site);
  void dropRecord(const RWCString& packageUrl);
  RWCString drawKey();
  std::string recordText(const USite& site) const;
  void saveText();
  bool storeAll();

  OrderedHashDict<RWCString, USite*> sitesByUrl_{64};
  OrderedHashDict<RWCString, RWCString> keysByUrl_{64};
  std::vector<std::unique_ptr<USite>> sites_;
  std::string filePath_;
  bool useBTree_ = false;
  std::unique_ptr<XBlockFile> blockFile_;
  std::unique_ptr<XDiskTree> tree_;
  std::vector<RWCString> badKeys_;
  bool recreated_ = false;
  int unreadRecords_ = 0;   // records that an I/O error kept from being read at this start
  bool converted_ = false;  // the last conversion stored every subscription
  RandomSource random_;
  USiteOwner* owner_ = nullptr;
};

}  // namespace corvia
