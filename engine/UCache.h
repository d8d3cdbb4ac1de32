// UCache: one on-disk cache of fetched documents, in a directory of its own. Files there:
//   <name>.dat       record file: a block file holding one B-tree (16-byte NUL-padded text
//                    keys, half order 10, minimum fill 10, 10 node buffers). Key = data file
//                    name, value = data offset of a block holding the document's UCacheEntry
//                    record, exactly storedSize() bytes. The key "versionnm.code" points to a
//                    4-byte block holding the int32 record format version (4).
//   <name>.toc       table of contents, little-endian:
//                      offset 0  5 bytes  "1.0.0"
//                      offset 5  uint32   N
//                      offset 9  N times: text URL (without fragment), text data file name,
//                                text content type (empty when unknown)
//                    written in the iteration order of the URL map (bucket, then insertion).
//   <name><n>.MUD    a document's raw body, n decimal without leading zeros: below 100000
//                    for a name's first draw, below 100000000 for the draws after it.
//   <name>.dat.jnl   the record file's journal (XBlockFile.h).
// The version key's block may hold a second word after the version: the stamp of the table
// of contents written from these records, 0 after a change; the table then ends with the
// same uint32 stamp after its N entries.
// A text is a uint32 byte count followed by the bytes. In memory one 64-bucket dictionary
// maps each cached URL (without fragment) to its data file name and its content type, in
// the table of contents' order; its index finds a URL in constant time at any size.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "classlib/RWCString.h"
#include "classlib/RWHashDictionary.h"
#include "engine/UCacheEntry.h"
#include "foundation/XPath.h"

namespace corvia {

class UMap;
class XBlockFile;
class XDiskTree;
class XFileStream;

class UCache {
 public:
  // Draws one number 0..32767; the program-wide generator unless a test scripts it.
  using RandomSource = std::function<int()>;

  static constexpr const char* kVersionKey = "versionnm.code";

  // Data file names drawn before createDataFile gives up.
  static constexpr int kMaxDataFileDraws = 100000;

  UCache();
  virtual ~UCache();
  UCache(const UCache&) = delete;
  UCache& operator=(const UCache&) = delete;

  // Sets the cache's directory and creates that one directory level when it does not
  // exist. Never changes the current directory.
  void setDirectory(const XPath& directory);

  // Sets the name (three letters, or "v" for the patch cache), then closes and opens the
  // record file. Throws RWExternalErr "Unable to open UCache database." when even a new,
  // empty record file cannot be opened.
  void setName(const RWCString& name);

  // Opens the record file and its tree, creating them when missing, and upgrades records of
  // an older format version. A record file that opens but cannot be read is kept aside as
  // "<name>.dat.bad" (numbered when one is kept already), reported on standard error, and a
  // new one started; throws as setName when that fails too. A file that cannot be opened
  // at all (out of descriptors, no permission) is reported and left in place, and this
  // throws as setName.
  void open();

  // Closes the tree and the record file.
  void close();

  bool isOpen() const { return tree_ != nullptr; }

  // Fills the map from the table of contents. The table is trusted only when its stamp is
  // the record file's (the record file carries the stamp of the last table saved, cleared
  // by the first change after it); otherwise the map is rebuilt from the records and a
  // new table written (when that cannot be written, the next start rebuilds again). Then
  // removes the data files that no record names, and reports their count.
  void loadToc();

  // Writes the table of contents from the map with a new stamp (aside first, then renamed
  // into place), then gives the record file the same stamp.
  void saveToc();

  // A checkpoint: forces the data files stored since the last one and the record file to
  // the device, then saves the table of contents. Throws RWFileErr when one cannot be.
  void checkpoint();

  // True when the records changed since the table of contents was last saved.
  bool tableIsStale() const { return stamp_ == 0; }

  // Changes of the records (store, writeEntry, remove, purge, unfreshAll) happen whole or
  // not at all. One that raises was undone, the cache is read again from its files, and it
  // answers as before the change.

  // Stores the entry of a fetched document under `key` (its data file name), replacing the
  // entry of the same URL: the new record goes in first, then the old record goes, then its
  // data file.
  void store(const RWCString& key, const UCacheEntry& entry);

  // Rewrites an existing entry's record (keyed by entry.key): in place, in one write, when
  // the new record fits the old one's block. Does nothing when the key is empty or the URL
  // equals the parent URL.
  void writeEntry(const UCacheEntry& entry);

  // Reads the record under `key` in the layout of entry.version; false when the key is
  // absent. Throws RWFileErr when the record is damaged.
  bool readEntry(const RWCString& key, UCacheEntry& entry);

  // The entry of a URL; false when not cached, and when the record the URL is mapped to
  // holds another URL (reported; the mapping is forgotten).
  bool find(const XURL& url, UCacheEntry& entry);

  bool contains(const XURL& url) const;

  // The URL's data file name; empty when not cached.
  RWCString dataFileName(const XURL& url) const;

  bool findKey(const RWCString& key);

  // The record reads and is a redirect or has its data file, as long as the record says.
  bool hasDataFile(const RWCString& key);

  // The entry's data file exists and, when the entry knows its length, is that long.
  bool dataFileIsWhole(const UCacheEntry& entry) const;

  bool hasData(const XURL& url);

  // Receives one point of a stored image map: where a click lands and where it leads (an
  // empty URL for "no content").
  using ImageMapSink = std::function<void(int32_t x, int32_t y, const XURL& target)>;

  // Reads the image map stored for `map` (an entry of kind 3 whose data file holds pairs of
  // texts, each a uint32 little-endian byte count and the bytes: probe URL, target URL) and
  // hands every pair whose probe URL's query is a point to `sink`. A file cut short ends the
  // reading at its last whole pair. False when the entry is missing or of another kind, or
  // its data file does not open.
  bool loadImageMap(const XURL& map, const ImageMapSink& sink);

  // Opens a data file for reading; null when it cannot be opened. The caller owns it.
  std::unique_ptr<XFileStream> openDataStream(const XURL& url);

  std::unique_ptr<XFileStream> openDataStream(const RWCString& key);

  // Picks a new data file name (neither a key nor an existing file), puts it in `key` and
  // opens that file for writing. The first draw takes one number below 100000; each later
  // draw joins two numbers into one below 100000000, so names do not run out at the
  // generator's 32,768 numbers. Null when no free name was found within kMaxDataFileDraws
  // draws (`key` is then empty) or the file cannot be opened (`key` keeps the name).
  std::unique_ptr<XFileStream> createDataFile(RWCString& key);

  // Deletes a data file when the name is not empty and the file exists.
  void deleteDataFile(const RWCString& key);

  // Removes a URL's entry, record and data file; nothing when it is not cached.
  void remove(const XURL& url);

  // Removes every entry and data file and starts a new, empty record file.
  void clear();

  // Removes every entry fetched before `before` (one fetched at that time stays), except
  // those of the URLs in `spared` (compared without their fragments).
  void purge(XTime before, const std::vector<XURL>& spared = {});

  // Raises every entry's hit count by 1.
  void unfreshAll();

  // The number of documents (the keys of the tree but the version key).
  uint32_t entryCount();

  // Documents of kind 0 and media type text/html not read yet.
  uint32_t unreadPageCount();

  // The sum of the entries' sizes.
  uint32_t totalSize();

  // Adds every cached HTML page to `map` under its parent page (or under the empty name).
  // False when no record file is open.
  bool loadMap(UMap& map);

  const RWCString& name() const { return name_; }

  const std::string& directory() const { return directory_; }

  int32_t formatVersion() const { return formatVersion_; }

  // What the table knows of a cached URL.
  struct Mapped {
    RWCString key;   // the data file name, the key of the URL's record
    RWCString type;  // the content type; empty when unknown
  };

  // URL (without fragment) -> data file name and content type, in the table-of-contents
  // order.
  const OrderedHashDict<RWCString, Mapped>& urlMap() const { return urlMap_; }

  // Test seam: the generator behind createDataFile.
  void setRandomSource(RandomSource source) { random_ = std::move(source); }

  // Test seam: the record file and its tree, to build damaged or duplicate records.
  XBlockFile* blockFile() { return blockFile_.get(); }

  XDiskTree* tree() { return tree_.get(); }

 private:
  std::string path(const RWCString& file) const { return directory_ + file.str(); }

  std::string datPath() const { return path(name_ + ".dat"); }

  std::string tocPath() const { return path(name_ + ".toc"); }

  // Opens the record file and its tree; false when the file cannot be opened at all. Throws
  // when it opened and does not read.
  bool openOnce();

  // "Unable to open UCache database.", then the record file and the system's reason.
  std::string openErrorText() const;
  void requireOpen();
  void reopenAfterFailure();
  template <typename F>
  void change(F&& work);
  void markChanged();
  void writeStamp(uint32_t stamp);
  uint32_t readStamp();
  uint32_t nextStamp();
  bool recordHoldsUrl(int32_t at, const RWCString& url);
  void removeOrphanDataFiles();
  void upgrade();
  void setAsideRecordFile();
  bool readToc(uint32_t& stamp);
  void rebuild();
  void rewrite(const UCacheEntry& entry);
  int32_t writeRecord(const UCacheEntry& entry);
  std::vector<std::pair<RWCString, int32_t>> allKeys();

  // Calls `fn` with every entry of the URL map that reads; unreadable ones are skipped.
  void forEachEntry(const std::function<void(UCacheEntry&)>& fn);

  OrderedHashDict<RWCString, Mapped> urlMap_;
  std::string directory_;
  RWCString name_;
  RWCString dataFilePattern_;
  std::unique_ptr<XBlockFile> blockFile_;
  std::unique_ptr<XDiskTree> tree_;
  int32_t formatVersion_ = -1;
  RandomSource random_;
  uint32_t stamp_ = 0;      // the record file's table stamp; 0: changed since
  uint32_t lastStamp_ = 0;  // the last stamp given
  // Data files stored since the last checkpoint, up to one more than checkpoint() flushes one
  // by one.
  std::set<RWCString> unsynced_;
};

}  // namespace corvia
