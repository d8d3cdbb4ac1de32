/*
 * Reads and edits INI files as a flat list of lines, each with its own line end, instead of a
 * parsed tree. A read loads the lines without a lock, finds the section's range, then the key
 * inside it, and strips the value. A write first checks names and values, then hands updateFile a
 * function that edits the list; updateFile holds the lock from reading to replacing and saves only
 * if that function reports a change. Ranges are plain indexes, so they hold only until lines are
 * inserted or erased.
 */
#include "platform/Profile.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

#include "platform/Ascii.h"
#include "platform/FileSystem.h"
#include "platform/SafeFile.h"

namespace platform {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Returns a view into the argument, which must outlive it. A carriage return is removed at the end
// only, not at the front.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool exists(const std::string& path) {
  struct stat st {};

  // lstat does not follow links, so a link whose target is missing still counts as an existing
  // name.
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` ignoring case (the first in name order).
std::optional<std::string> findNoCase(const std::string& dir, const std::string& name) {
  // An empty dir stands for the root, because matchExistingCase builds its prefix without a
  // trailing slash.
  DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (d == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    // readdir gives no fixed order; taking the smallest name makes the choice repeatable. With
    // "A.ini" and "A.INI" on disk, "a.ini" finds "A.INI".
    if (equalNoCase(entry, name) && (!best || entry < *best)) {
      best = entry;
    }
  }
  ::closedir(d);
  return best;
}

// `path` (absolute) with each name that does not exist as written replaced by an existing
// name of another case. Names that exist in no case are kept as written.
std::string matchExistingCase(const std::string& path) {
  std::string out;
  bool searching = true;
  // Starts after the leading slash, which the path must have. If /etc/app.ini exists and /Etc does
  // not, "/Etc/APP.ini" becomes "/etc/app.ini".
  size_t i = 1;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string name = path.substr(i, end - i);
    i = end + 1;
    // Doubled and trailing slashes produce empty names, which are dropped here.
    if (name.empty()) {
      continue;
    }
    const std::string parent = out + "/";
    // The exact spelling wins, and the directory is scanned only when that name is missing.
    if (searching && name != "." && name != ".." && !exists(parent + name)) {
      if (auto found = findNoCase(out, name)) {
        name = *found;
      } else {
        // Once a name is found in no case, the remaining names are kept as written without
        // scanning further directories.
        searching = false;
      }
    }
    out += "/" + name;
  }
  return out.empty() ? "/" : out;
}

struct Line {
  std::string text;  // without its line end
  std::string end;   // "\r\n", "\n" or "" for a last line without one
};

// Splits so that joinLines restores the exact content: "a\r\nb" becomes "a" with end "\r\n" and
// "b" with an empty end. A CR that does not stand right before the LF stays in the text. Empty
// content gives no lines.
std::vector<Line> splitLines(const std::string& content) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = content.substr(pos);
      pos = content.size();
    } else {
      line.text = content.substr(pos, nl - pos);
      line.end = "\n";
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.end = "\r\n";
      }
      pos = nl + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string joinLines(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) {
    out += l.text;
    out += l.end;
  }
  return out;
}

// The section name of a header line, or nullopt for any other line.
std::optional<std::string_view> sectionOf(std::string_view line) {
  // Lenient on purpose of matching: "[ a ] x" gives "a", and "[a" without a closing bracket does
  // too. The view points into the line passed in.
  line = trim(line);
  if (line.empty() || line.front() != '[') {
    return std::nullopt;
  }
  line.remove_prefix(1);
  const size_t close = line.find(']');
  if (close != std::string_view::npos) {
    line = line.substr(0, close);
  }
  return trim(line);
}

// The key name of a key line (nullopt for comments, headers and lines without '=').
std::optional<std::string_view> keyOf(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') {
    return std::nullopt;
  }
  // Cuts at the first '=', so " Name = a=b" has the key "Name". A line such as "=x" has an empty
  // key, not none.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    return std::nullopt;
  }
  return trim(line.substr(0, eq));
}

// Expects a line that keyOf accepted, so there is an '=' to find.
std::string valueOf(std::string_view line) {
  std::string_view v = trim(line.substr(line.find('=') + 1));
  // The size test keeps a lone quote character from being taken as both ends of a pair. Blanks
  // inside the quotes survive, as the trimming came before.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

// The lines [begin, end) of the first section named `section`: begin is its header;
// nullopt when there is none.
std::optional<std::pair<size_t, size_t>> findSection(const std::vector<Line>& lines,
                                                     std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    auto name = sectionOf(lines[i].text);
    if (!name || !equalNoCase(*name, trim(section))) {
      continue;
    }
    // The section runs to the next header of whatever name, or to the end of the file, so its
    // comments and trailing blank lines belong to the range.
    size_t end = i + 1;
    while (end < lines.size() && !sectionOf(lines[end].text)) {
      ++end;
    }
    return std::make_pair(i, end);
  }
  return std::nullopt;
}

std::optional<size_t> findKey(const std::vector<Line>& lines,
                              std::pair<size_t, size_t> range,
                              std::string_view key) {
  // range.first is the header itself, so the search starts one line later.
  for (size_t i = range.first + 1; i < range.second; ++i) {
    auto name = keyOf(lines[i].text);
    if (name && equalNoCase(*name, trim(key))) {
      return i;
    }
  }
  return std::nullopt;
}

bool hasLineBreak(std::string_view s) {
  return s.find('\r') != std::string_view::npos || s.find('\n') != std::string_view::npos;
}

// A ']' would end the name early when the header is read back, and a line break would split the
// header in two.
bool isWritableSection(std::string_view section) {
  return !trim(section).empty() && !hasLineBreak(section) &&
         section.find(']') == std::string_view::npos;
}

// A key that starts with ';' or '[' would be read back as a comment or a header, and one with '='
// would be cut there. The test for an empty name comes first because front() needs a character.
bool isWritableKey(std::string_view key) {
  return !trim(key).empty() && !hasLineBreak(key) && key.find('=') == std::string_view::npos &&
         trim(key).front() != ';' && trim(key).front() != '[';
}

// Reads, changes and saves the file under its lock. `change` edits the lines and returns
// whether anything changed. With `create`, a missing file is created.
// `path`, or the file a symbolic link at `path` points to, so that replacing the file keeps
// the link.
std::string followLink(const std::string& path) {
  struct stat st {};

  // lstat looks at the link itself, where stat would report its target. If realpath cannot resolve
  // the link, the path is used as it is.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return path;
  }
  // With a null buffer realpath allocates the result, which must be released with free.
  char* target = ::realpath(path.c_str(), nullptr);
  if (target == nullptr) {
    return path;
  }
  std::string resolved(target);
  std::free(target);
  return resolved;
}

// Returns true when the file is in the wanted state, which includes the case where change had
// nothing to do. The lock object lives to the end of the function, so writers that take the same
// lock cannot overwrite each other's edits between the read and the replacement.
template <typename Fn>
bool updateFile(std::string_view fileName, bool create, Fn change) {
  const std::string path = followLink(profileFilePath(fileName));
  FileLock lock = FileLock::lock(path, create);
  if (!lock.isLocked()) {
    // Without a lock, a deletion still succeeds if there is no file, since there is nothing to
    // remove. A file that exists but cannot be locked is a failure, and so is any failed lock when
    // creating.
    return !create && !exists(path);
  }
  std::string content;
  if (readWholeFile(path, content) != ReadResult::kOk) {
    return false;
  }
  std::vector<Line> lines = splitLines(content);
  if (!change(lines)) {
    return true;
  }

  struct stat st {};

  // The mask drops the file type from st_mode and keeps the permission bits, which are handed on
  // because the file is replaced rather than rewritten in place.
  const unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  return replaceFileAtomically(path, joinLines(lines), mode);
}

// Takes no lock and relies on writers replacing the file in one step. A missing file and an
// unreadable one look the same to the caller.
std::optional<std::vector<Line>> readLines(std::string_view fileName) {
  std::string content;
  if (readWholeFile(profileFilePath(fileName), content) != ReadResult::kOk) {
    return std::nullopt;
  }
  return splitLines(content);
}

}  // namespace

std::string profileFilePath(std::string_view fileName) {
  std::string name(fileName);
  std::replace(name.begin(), name.end(), '\\', '/');
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  // "C:\app\x.ini" has become "C:/app/x.ini" and turns into "//app/x.ini"; matchExistingCase
  // removes the doubled slash. "C:x.ini" becomes "/x.ini".
  if (drive) {
    name = "/" + name.substr(2);
  }
  // Relative names with directories, such as "sub/x.ini", are placed below the Windows directory
  // as well.
  if (name.empty() || name.front() != '/') {
    const std::string windows = windowsDirectory();
    if (windows.empty() || windows.front() != '/') {
      return std::string();  // no per-user place for it: reads find nothing, writes fail
    }
    name = windows + "/" + name;
  }
  return matchExistingCase(name);
}

std::optional<std::string> getProfileString(std::string_view fileName,
                                            std::string_view section,
                                            std::string_view key) {
  auto lines = readLines(fileName);
  if (!lines) {
    return std::nullopt;
  }
  auto range = findSection(*lines, section);
  if (!range) {
    return std::nullopt;
  }
  auto line = findKey(*lines, *range, key);
  if (!line) {
    return std::nullopt;
  }
  // A line "key=" gives an empty string, which differs from the nullopt of a missing key.
  return valueOf((*lines)[*line].text);
}

std::vector<std::string> getProfileKeys(std::string_view fileName, std::string_view section) {
  std::vector<std::string> keys;
  auto lines = readLines(fileName);
  if (!lines) {
    return keys;
  }
  auto range = findSection(*lines, section);
  if (!range) {
    return keys;
  }
  for (size_t i = range->first + 1; i < range->second; ++i) {
    if (auto name = keyOf((*lines)[i].text)) {
      // Copies the name, as the view points into lines that are gone after the return. A key that
      // occurs twice is listed twice here, unlike in getProfileSection.
      keys.emplace_back(*name);
    }
  }
  return keys;
}

std::vector<std::pair<std::string, std::string>> getProfileSection(std::string_view fileName,
                                                                   std::string_view section) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto lines = readLines(fileName);
  if (!lines) {
    return pairs;
  }
  auto range = findSection(*lines, section);
  if (!range) {
    return pairs;
  }
  for (size_t i = range->first + 1; i < range->second; ++i) {
    const std::string& text = (*lines)[i].text;
    auto name = keyOf(text);
    if (!name) {
      continue;
    }
    // Keeps the first line of a repeated key, the one findKey would return. The search is linear
    // for each line, so the cost grows with the square of the number of keys.
    const bool seen = std::any_of(pairs.begin(), pairs.end(),
                                  [&](const auto& p) { return equalNoCase(p.first, *name); });
    if (!seen) {
      pairs.emplace_back(std::string(*name), valueOf(text));
    }
  }
  return pairs;
}

// The pairs are checked and formatted in full before updateFile is called, so a refused pair
// leaves the file untouched.
bool writeProfileSection(std::string_view fileName,
                         std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (!isWritableSection(section)) {
    return false;
  }
  std::vector<Line> written;
  written.reserve(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& [key, value] = pairs[i];
    if (!isWritableKey(key) || hasLineBreak(value)) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      // Compares as findKey does, so "A" and " a " clash: the second line could never be read
      // back.
      if (equalNoCase(trim(pairs[j].first), trim(key))) {
        return false;
      }
    }
    std::string text = key;
    text += '=';
    text += value;
    written.push_back(Line{std::move(text), "\r\n"});
  }
  // Without pairs the call is a removal, which must not create a missing file.
  return updateFile(fileName, !pairs.empty(), [&](std::vector<Line>& lines) {
    auto range = findSection(lines, section);
    if (!range) {
      if (written.empty()) {
        return false;
      }
      // Without this, a last line "a=1" with no line end would run together with the new header.
      if (!lines.empty() && lines.back().end.empty()) {
        lines.back().end = "\r\n";
      }
      lines.push_back(Line{"[" + std::string(section) + "]", "\r\n"});
      lines.insert(lines.end(), written.begin(), written.end());
      return true;
    }
    if (written.empty()) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->first),
                  lines.begin() + static_cast<std::ptrdiff_t>(range->second));
      return true;
    }
    // The section's comments stay (before its keys), and so do the blank lines that end it.
    std::vector<Line> body;
    // With the header at 4, a key at 5, blanks at 6 and 7 and the range ending at 8, blankFrom
    // moves from 8 to 6. The lower bound stops it just after the header in an empty section.
    size_t blankFrom = range->second;
    while (blankFrom > range->first + 1 && trim(lines[blankFrom - 1].text).empty()) {
      --blankFrom;
    }
    for (size_t i = range->first + 1; i < blankFrom; ++i) {
      // Keeps what is neither key nor blank, which includes lines without '='. Blank lines between
      // the old keys are dropped.
      if (!keyOf(lines[i].text) && !trim(lines[i].text).empty()) {
        body.push_back(lines[i]);
      }
    }
    body.insert(body.end(), written.begin(), written.end());
    // The header comes before the erased lines, so range->first remains valid for the insertion
    // below.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->first + 1),
                lines.begin() + static_cast<std::ptrdiff_t>(blankFrom));
    if (lines[range->first].end.empty()) {
      lines[range->first].end = "\r\n";
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(range->first + 1), body.begin(),
                 body.end());
    return true;
  });
}

bool writeProfileString(std::string_view fileName,
                        std::string_view section,
                        std::string_view key,
                        std::string_view value) {
  if (!isWritableSection(section) || !isWritableKey(key) || hasLineBreak(value)) {
    return false;
  }
  // The value is stored as given, but valueOf trims on reading, so blanks around it survive only
  // if the caller encloses the value in quotes.
  Line written{std::string(key) + "=" + std::string(value), "\r\n"};
  return updateFile(fileName, true, [&](std::vector<Line>& lines) {
    auto range = findSection(lines, section);
    if (!range) {
      if (!lines.empty() && lines.back().end.empty()) {
        lines.back().end = "\r\n";
      }
      lines.push_back(Line{"[" + std::string(section) + "]", "\r\n"});
      lines.push_back(written);
      return true;
    }
    if (auto at = findKey(lines, *range, key)) {
      // The same text means no change, and the file is not replaced, even if the line's end
      // differs from CR LF.
      if (lines[*at].text == written.text) {
        return false;
      }
      lines[*at] = written;
      return true;
    }
    // Starting from the header makes an empty section take the key directly below it. With the
    // header at 2, a key at 3 and a blank at 4, after becomes 3 and the new line goes to 4, above
    // the blank.
    size_t after = range->first;
    for (size_t i = range->first + 1; i < range->second; ++i) {
      if (!trim(lines[i].text).empty()) {
        after = i;
      }
    }
    if (lines[after].end.empty()) {
      lines[after].end = "\r\n";
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after + 1), written);
    return true;
  });
}

bool deleteProfileKey(std::string_view fileName, std::string_view section, std::string_view key) {
  // Returning false from the function means nothing to save, and updateFile then reports success,
  // so a missing section or key counts as deleted and the file is not replaced.
  return updateFile(fileName, false, [&](std::vector<Line>& lines) {
    auto range = findSection(lines, section);
    if (!range) {
      return false;
    }
    auto at = findKey(lines, *range, key);
    if (!at) {
      return false;
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*at));
    return true;
  });
}

bool deleteProfileSection(std::string_view fileName, std::string_view section) {
  return updateFile(fileName, false, [&](std::vector<Line>& lines) {
    auto range = findSection(lines, section);
    if (!range) {
      return false;
    }
    // The range starts at the header and stops before the next one, so the section's comments and
    // blank lines go with it.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range->first),
                lines.begin() + static_cast<std::ptrdiff_t>(range->second));
    return true;
  });
}

}  // namespace platform
