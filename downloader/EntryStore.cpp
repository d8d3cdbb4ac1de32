/*
 * Keeps the entry lists in memory, reads and writes them as one section of an INI file, and has
 * entries delivered by writing small page files and starting commands that name them. An entry's
 * id ties this together: it is the name of its page file and of its package, and it stays with the
 * entry through edits and moves. load and addEntry share one counter for new ids, and load empties
 * all lists and restarts that counter, so it belongs before other changes. Changes reach the INI
 * file only through save.
 */
#include "downloader/EntryStore.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <utility>

#include "downloader/Common.h"
#include "downloader/DeliveryLauncher.h"
#include "downloader/DownloaderPaths.h"
#include "foundation/PseudoHost.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Profile.h"
#include "platform/SafeFile.h"

namespace corvia {

namespace {

constexpr char kListSection[] = "List";
constexpr char kHex[] = "0123456789ABCDEF";
constexpr size_t kMaxIdDigits = 18;  // fits int64_t
constexpr size_t kMaxPageName = 64;

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') {
    s.remove_prefix(1);
  }
  while (!s.empty() && s.back() == ' ') {
    s.remove_suffix(1);
  }
  return s;
}

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isControl(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass as control characters
  // without this cast.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

void appendEscaped(std::string& out, char c) {
  // The unsigned value keeps both table indexes within 0..15; a line feed, 0x0A, becomes "%0A".
  const auto u = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[u >> 4];
  out += kHex[u & 15];
}

// The id's value when it is a positive decimal number, else nothing.
std::optional<int64_t> idValue(std::string_view id) {
  // The length is checked before the conversion, so the value cannot overflow. Signs and blanks
  // are refused as non-digits, and "0" is refused below.
  if (id.empty() || id.size() > kMaxIdDigits || !std::all_of(id.begin(), id.end(), isDigit)) {
    return std::nullopt;
  }
  int64_t value = 0;
  std::from_chars(id.data(), id.data() + id.size(), value);
  if (value <= 0) {
    return std::nullopt;
  }
  return value;
}

// A title as it is stored: the separator, CR and LF become blanks, then blanks are removed
// at both ends.
std::string storedTitle(std::string_view title) {
  std::string out(title);
  // Any of these characters would break the stored line when load splits it. Each becomes one
  // blank, so a CR LF pair inside a title leaves two.
  std::replace_if(
      out.begin(), out.end(),
      [](char c) { return c == EntryStore::kSeparator || c == '\r' || c == '\n'; }, ' ');
  return std::string(trimBlanks(out));
}

// A URL as it is stored: the separator, CR and LF percent-encoded.
std::string storedUrl(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    // Encoded rather than blanked, so the character is not lost from the address. '%' is left
    // alone, which keeps escapes already in the URL intact.
    if (c == EntryStore::kSeparator || c == '\r' || c == '\n') {
      appendEscaped(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

// A URL as it stands in a page's href: completed, with blank, '"', '<', '>' and control
// characters percent-encoded, in double quotes when it holds '=' (which would otherwise end
// the value). Ordinary URLs are written as they are.
std::string hrefValue(std::string_view url) {
  const std::string complete = EntryStore::completeUrl(url);
  std::string out;
  out.reserve(complete.size());
  for (char c : complete) {
    if (c == ' ' || c == '"' || c == '<' || c == '>' || isControl(c)) {
      appendEscaped(out, c);
    } else {
      out += c;
    }
  }
  // The quotes added here cannot be closed early, because a '"' within the URL has already become
  // "%22".
  if (out.find('=') != std::string::npos) {
    return "\"" + out + "\"";
  }
  return out;
}

// The file of the page `name` (".htm" added) in the user directory.
std::optional<std::string> pagePath(const DownloaderPaths& paths, std::string_view name) {
  return platform::resolveNoCase(paths.programDir, "delivery/USER/" + std::string(name) + ".htm");
}

void writePage(const DownloaderPaths& paths, std::string_view name, const std::string& bytes) {
  // `delivery` makes its user directory when it starts; a page written before that must
  // not be lost.
  if (!platform::pathExists(paths.userDir())) {
    (void)platform::makeDirectories(paths.userDir(), 0755);
  }
  if (auto path = pagePath(paths, name)) {
    (void)platform::replaceFileAtomically(*path, bytes, 0644);
  }
}

// The order matters: the package is subscribed to before its delivery is requested.
void subscribeAndDeliver(DeliveryLauncher& launcher, const std::string& package) {
  launcher.start(EntryStore::commandOptions("pc_subscribe", package));
  launcher.start(EntryStore::commandOptions("pc_deliver", package));
}

}  // namespace

const std::vector<Entry>& EntryStore::entries(int list) const {
  assert(list >= 0 && list < kListCount);
  return lists_[static_cast<size_t>(list)];
}

std::vector<Entry>& EntryStore::at(int list) {
  assert(list >= 0 && list < kListCount);
  return lists_[static_cast<size_t>(list)];
}

size_t EntryStore::addEntry(int list, std::string title, std::string url) {
  // The counter does not go down when entries are removed, so an id is not handed out twice
  // between two loads. After loading ids 3 and 7 the next one is "8".
  ++highestId_;
  std::vector<Entry>& entries = at(list);
  entries.push_back(Entry{std::move(title), std::move(url), std::to_string(highestId_)});
  return entries.size() - 1;
}

void EntryStore::setEntry(int list, size_t index, std::string title, std::string url) {
  // An index out of range throws std::out_of_range. The id is left alone, so the entry keeps its
  // page file and package.
  Entry& e = at(list).at(index);
  e.title = std::move(title);
  e.url = std::move(url);
}

size_t EntryStore::moveEntry(int from, size_t index, int to) {
  std::vector<Entry>& source = at(from);
  // Moved out before the erase, which would destroy it. The entry goes to the end of the target
  // with its id; with from equal to to, moving index 0 of a, b, c gives b, c, a and returns 2.
  Entry moved = std::move(source.at(index));
  source.erase(source.begin() + static_cast<std::ptrdiff_t>(index));
  std::vector<Entry>& target = at(to);
  target.push_back(std::move(moved));
  return target.size() - 1;
}

void EntryStore::removeEntries(int list,
                               const std::vector<size_t>& indexes,
                               const DownloaderPaths& paths,
                               DeliveryLauncher& launcher) {
  std::vector<Entry>& entries = at(list);
  // Goes from the back so that an erase does not shift the positions still to come: for 1 and 3,
  // entry 3 goes first and 1 still means the same entry. This requires the indexes in ascending
  // order, each given once.
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    if (*it >= entries.size()) {
      continue;
    }
    // A copy, because the erase on the next line ends or overwrites the entry it comes from.
    const std::string id = entries[*it].id;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*it));
    const auto page = pagePath(paths, id);
    // The page file is the sign that deliver has handed this entry over; without one there is
    // nothing to unsubscribe.
    if (page && platform::pathExists(*page)) {
      launcher.start(commandOptions("pc_unsubscribe", packageUrl(id, false)));
      (void)platform::removeFile(*page);
    }
  }
}

void EntryStore::load(const std::string& iniFile) {
  for (std::vector<Entry>& entries : lists_) {
    entries.clear();
  }
  highestId_ = 0;
  std::vector<std::pair<int, size_t>> needIds;  // (list, index) of entries without a good id
  for (const auto& [key, value] : platform::getProfileSection(iniFile, kListSection)) {
    if (value.find(kSeparator) == std::string::npos) {
      continue;
    }
    std::vector<std::string_view> fields;
    std::string_view rest = value;
    // Takes at most five fields, the fifth being the id, and ignores what follows. The views point
    // into value, so they are copied into the entry below.
    while (!rest.empty() && fields.size() < 5) {
      const size_t end = rest.find(kSeparator);
      fields.push_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // A short line gets empty views for its missing fields, which makes the indexing below valid.
    // An entry without an id field is thereby kept and given a new id.
    fields.resize(5);
    const int32_t list = Common::numberValue(fields[0]);
    if (list < 0 || list >= kListCount) {
      continue;
    }
    Entry e{std::string(trimBlanks(fields[2])), std::string(fields[3]), std::string(fields[4])};
    std::vector<Entry>& entries = at(static_cast<int>(list));
    if (auto id = idValue(e.id)) {
      highestId_ = std::max(highestId_, *id);
    } else {
      needIds.emplace_back(static_cast<int>(list), entries.size());
    }
    entries.push_back(std::move(e));
  }
  // Missing ids are given out only after the last line, when the highest id in use is known. If
  // the first line has none and the second has "5", the first gets "6"; numbering at once could
  // have given out an id that a later line holds.
  for (const auto& [list, index] : needIds) {
    at(list)[index].id = std::to_string(++highestId_);
  }
}

bool EntryStore::save(const std::string& iniFile) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int list = 0; list < kListCount; ++list) {
    for (const Entry& e : entries(list)) {
      // Each line holds list, "1", title, URL and id, each followed by the separator; load does
      // not read the second field. Titles and URLs are cleaned only in this stored form, so the
      // entries in memory stay as they were.
      std::string value = std::to_string(list);
      value += kSeparator;
      value += '1';
      value += kSeparator;
      value += storedTitle(e.title);
      value += kSeparator;
      value += storedUrl(e.url);
      value += kSeparator;
      value += e.id;
      value += kSeparator;
      // Keys count from 1 across all lists; the list number inside the value tells load where an
      // entry belongs.
      pairs.emplace_back(std::to_string(pairs.size() + 1), std::move(value));
    }
  }
  return platform::writeProfileSection(iniFile, kListSection, pairs);
}

void EntryStore::deliver(const DeliveryRequest& request,
                         const DownloaderPaths& paths,
                         DeliveryLauncher& launcher) const {
  switch (request.kind) {
    case -1: {
      if (request.list < 0 || request.list >= kListCount) {
        return;
      }
      const std::vector<Entry>& list = entries(request.list);
      for (size_t index : request.selected) {
        // An index beyond the list is passed over and the other selected entries are still
        // delivered.
        if (index >= list.size()) {
          continue;
        }
        const Entry& e = list[index];
        writePage(paths, e.id, manualPage(e.id, e.url, request.digLevel));
        subscribeAndDeliver(launcher, packageUrl(e.id, false));
      }
      return;
    }
    case 1:
    case 2: {
      const bool daily = request.kind == 1;
      const char* name = daily ? "Daily" : "Weekly";
      // The page is stored as "Daily" or "Weekly" while the site name inside it carries the
      // "Scheduled_" prefix; the package address must use the file's name.
      writePage(paths, name,
                scheduledPage(daily ? "Scheduled_Daily" : "Scheduled_Weekly",
                              entries(daily ? kDaily : kWeekly)));
      subscribeAndDeliver(launcher, packageUrl(name, false));
      return;
    }
    case 4:
      subscribeAndDeliver(launcher, packageUrl("Search", true));
      return;
    case 5:
      // The name becomes part of a command's options, so one that fails the test starts nothing.
      if (isPlainPageName(request.pageName)) {
        subscribeAndDeliver(launcher, packageUrl(request.pageName, true));
      }
      return;
    default:
      return;
  }
}

std::optional<std::string> EntryStore::droppedUrl(std::string_view text) {
  // The text is cut to kDropLimit before it is searched, so a URL reaching past the limit is cut
  // as well.
  text = trimBlanks(text.substr(0, kDropLimit));
  size_t start = 0;
  if (const size_t mark = text.find("://"); mark != std::string_view::npos) {
    start = mark;
    // Walks back over the letters before "://" to find where the URL starts, so words in front of
    // it are dropped. A scheme of fewer than four letters is refused. Without "://" the first word
    // of the text is taken.
    while (start > 0 && isLetter(text[start - 1])) {
      --start;
    }
    if (mark - start < 4) {
      return std::nullopt;
    }
  }
  const size_t end = text.find_first_of(" \t\r\n", start);
  std::string url(text.substr(start, end == std::string_view::npos ? end : end - start));
  if (url.empty()) {
    return std::nullopt;
  }
  return url;
}

std::string EntryStore::completeUrl(std::string_view url) {
  std::string out(trimBlanks(url));
  const size_t mark = out.find("://");
  if (mark != std::string::npos && out.find('/', mark + 4) == std::string::npos) {
    out += '/';
  }
  return out;
}

std::string EntryStore::manualPage(std::string_view id, std::string_view url, int digLevel) {
  std::string page = "<cachesite name=" + std::string(id) + ">\r\n";
  page += "    <cacheitem href=" + hrefValue(url);
  // Level 0 leaves the attribute out altogether.
  if (digLevel != 0) {
    page += " diglevel = " + std::to_string(digLevel) + " >\r\n";
  } else {
    page += ">\r\n";
  }
  page += "</cachesite>\r\n";
  return page;
}

std::string EntryStore::scheduledPage(std::string_view siteName,
                                      const std::vector<Entry>& entries) {
  std::string page = "<cachesite name=" + std::string(siteName) + ">\r\n";
  for (const Entry& e : entries) {
    page += "    <cacheitem href=" + hrefValue(e.url) + ">\r\n";
  }
  page += "</cachesite>\r\n";
  return page;
}

std::string EntryStore::packageUrl(std::string_view name, bool plain) {
  // The other form writes ':' and '/' as "%3a" and "%2f", since the address is itself a value
  // within the command's options. The name is inserted unescaped in both, so callers pass ids,
  // fixed names or names accepted by isPlainPageName.
  if (plain) {
    return std::string("http://") + kPseudoHostName + "/user/" + std::string(name) + ".htm";
  }
  return std::string("http%3a%2f%2f") + kPseudoHostName + "%2fuser%2f" + std::string(name) + ".htm";
}

std::string EntryStore::commandOptions(std::string_view verb, std::string_view package) {
  return " -bn -h proxycache=" + std::string(verb) + "&pc_package=" + std::string(package);
}

std::string EntryStore::abortOptions() {
  return commandOptions("pc_abort", "alldeliveries");
}

bool EntryStore::isPlainPageName(std::string_view name) {
  // Refusing a leading dot, together with the absence of '/' from the characters allowed below,
  // keeps the name to a single file: "..", "a/b" and the empty name fail, "a.b-1" passes.
  if (name.empty() || name.size() > kMaxPageName || name.front() == '.') {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '-';
  });
}

}  // namespace corvia
