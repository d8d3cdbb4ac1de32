// EntryStore: the front end's three lists of entries (0 Once, 1 Daily, 2 Weekly), kept for
// the whole run, and everything about them that needs no window: the List section of the
// settings file, the text taken from a dropped or pasted URL, the package pages written into
// `delivery`'s user directory, and the command lines that subscribe, deliver and remove them.
//
// Texts are single-byte Windows-1252, as the settings file holds them.
//
// List section: one key per entry, "1", "2", ... in the order written (list 0, then 1,
// then 2, each in list order); each value is five fields, each ended by byte 0x84:
//
//   field  content
//   1      the list number, decimal
//   2      "1" (written always, never read)
//   3      the title, blanks removed at both ends
//   4      the URL
//   5      the id, decimal; the entry's page is "<id>.htm" and its `cachesite` name is the id
//
// A title never holds 0x84, CR or LF (each is written as a blank) and a URL holds them
// percent-encoded, so that no text can shift the fields or break the file's lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvia {

class DeliveryLauncher;
struct DownloaderPaths;

struct Entry {
  std::string title;
  std::string url;
  std::string id;  // a positive decimal number, unique among the entries of all lists

  bool operator==(const Entry&) const = default;
};

// What a delivery is asked for.
struct DeliveryRequest {
  int kind = 0;                  // -1 the selected entries, 1 Daily, 2 Weekly, 4 search, 5 page
  int list = 0;                  // kind -1: the visible list
  std::vector<size_t> selected;  // kind -1: its selected entries, in list order
  std::string pageName;          // kind 5: the page to deliver
  int digLevel = 0;              // kind -1: written into the pages when not 0
};

class EntryStore {
 public:
  static constexpr int kListCount = 3;
  static constexpr int kOnce = 0;
  static constexpr int kDaily = 1;
  static constexpr int kWeekly = 2;
  static constexpr char kSeparator = '\x84';
  // Only this much of a dropped text is looked at.
  static constexpr size_t kDropLimit = 1000;

  EntryStore() = default;
  ~EntryStore() = default;
  EntryStore(const EntryStore&) = delete;
  EntryStore& operator=(const EntryStore&) = delete;

  // The entries of `list`. Requires: 0 <= list < kListCount.
  const std::vector<Entry>& entries(int list) const;

  // The highest id in use; a new entry gets the next one.
  int64_t highestId() const { return highestId_; }

  // Appends an entry with the next id to `list`; its index.
  size_t addEntry(int list, std::string title, std::string url);

  // Gives entry `index` of `list` a new title and URL; the id stays. Requires: a valid index.
  void setEntry(int list, size_t index, std::string title, std::string url);

  // Moves entry `index` of `from` to the end of `to`; its index there. Requires: a valid index.
  size_t moveEntry(int from, size_t index, int to);

  // Removes the entries `indexes` (ascending, valid) of `list`, the last first. For each
  // whose page exists in the user directory, starts the command that removes its
  // subscription and then deletes the page.
  void removeEntries(int list,
                     const std::vector<size_t>& indexes,
                     const DownloaderPaths& paths,
                     DeliveryLauncher& launcher);

  // Replaces the lists by the List section of the settings file `iniFile`. Values without
  // byte 0x84 and entries of a list other than 0..2 are skipped; an entry whose id is not a
  // positive decimal number gets a fresh one (above every id read), so that no two such
  // entries share a page.
  void load(const std::string& iniFile);

  // Replaces the List section of `iniFile` by the lists, in one replacement of the file (the
  // rest of the file is kept). False when the file cannot be written.
  [[nodiscard]] bool save(const std::string& iniFile) const;

  // Writes the package pages of `request` into the user directory (created when missing)
  // and starts its subscribe and deliver commands through `launcher`, in that order for each
  // page. Kind 0, unknown kinds and a kind-5 page name that is not plain (isPlainPageName)
  // write and start nothing. A page that cannot be written does not stop the commands.
  void deliver(const DeliveryRequest& request,
               const DownloaderPaths& paths,
               DeliveryLauncher& launcher) const;

  // The URL in a dropped or pasted text: at most its first kDropLimit characters, blanks
  // removed at both ends; it starts at the scheme (the run of letters before the first
  // "://", which must be four letters or more) or at the first character when there is no
  // "://", and ends before the first blank, TAB, CR or LF. Nothing for a scheme shorter than
  // four letters and for an empty result.
  static std::optional<std::string> droppedUrl(std::string_view text);

  // `url` with blanks removed at both ends and "/" appended when it holds "://" and no "/"
  // after the character that follows it ("http://host" -> "http://host/").
  static std::string completeUrl(std::string_view url);

  // The bytes of a package page (CR LF lines). Manual: the entry `id` with `url` (completed),
  // with " diglevel = D " when `digLevel` is not 0. Scheduled: `siteName`
  // ("Scheduled_Daily") with one item per entry.
  static std::string manualPage(std::string_view id, std::string_view url, int digLevel);
  static std::string scheduledPage(std::string_view siteName, const std::vector<Entry>& entries);

  // The package URL of the page `name` in the user directory, as the command's pc_package
  // value: percent-encoded, or plain (the form of kinds 4 and 5).
  static std::string packageUrl(std::string_view name, bool plain);

  // The options of the command `verb` ("pc_subscribe", "pc_deliver", "pc_unsubscribe") for
  // the package `package`, and of the command that stops all deliveries.
  static std::string commandOptions(std::string_view verb, std::string_view package);
  static std::string abortOptions();

  // True for a page name that may be named in a command: 1 to 64 of A-Z, a-z, 0-9, "_", "."
  // and "-", not starting with ".".
  static bool isPlainPageName(std::string_view name);

 private:
  std::vector<Entry>& at(int list);

  std::array<std::vector<Entry>, kListCount> lists_;
  int64_t highestId_ = 0;
};

}  // namespace corvia
