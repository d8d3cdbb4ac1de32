/*
 * Turns native or colon paths into a directory string ending in "/" and builds file paths from it.
 * The file operations go through join, which prefers an existing entry matched without regard to
 * case and otherwise simply concatenates. The directory operations pass the string to the platform
 * layer. Because the trailing slash is kept everywhere, names and patterns can be appended
 * directly.
 */
#include "foundation/XPath.h"

#include <limits>
#include <string>

#include "foundation/XFileStream.h"
#include "foundation/XTrace.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace corvia {

namespace {

RWCString withSlashes(RWCString text) {
  for (size_t i = 0; i < text.length(); ++i) {
    if (text[i] == '\\') {
      text[i] = '/';
    }
  }
  return text;
}

RWCString currentDirectoryWithSlash() {
  const auto cwd = platform::currentDirectory();
  if (!cwd.has_value()) {
    return RWCString();
  }
  // A current directory of "/" must not become "//".
  return cwd->back() == '/' ? RWCString(*cwd) : RWCString(*cwd + "/");
}

}  // namespace

// A native path leaves source_ untouched, so a later fromColonPath would still convert the
// previous colon path.
void XPath::set(const RWCString& path, bool native) {
  if (native) {
    directory_ = withSlashes(path);
    if (!directory_.isNull() && directory_[directory_.length() - 1] != '/') {
      directory_ += '/';
    }
  } else {
    source_ = path;
    fromColonPath();
  }
  // Anchoring "./" now keeps the directory the same after a later change of the current directory.
  // Other relative paths, such as "DATA/", stay relative.
  if (directory_.length() >= 2 && directory_[0] == '.' && directory_[1] == '/') {
    const RWCString cwd = currentDirectoryWithSlash();
    const RWCString rest = directory_(2, RWCString::kNpos);
    if (const auto found = platform::resolveNoCase(cwd.str(), rest.str())) {
      directory_ = *found;
      if (directory_[directory_.length() - 1] != '/') {
        directory_ += '/';
      }
    } else {
      // No existing match, as for a directory yet to be created: the given spelling is kept.
      directory_ = cwd + rest;
    }
  }
}

void XPath::fromColonPath() {
  RWCString text = withSlashes(source_);
  if (!text.isNull() && text[text.length() - 1] != ':') {
    text += ':';
  }
  const size_t colon = text.first(':');
  if (colon == RWCString::kNpos) {
    directory_ = "./";
    return;
  }
  // The first colon is left for last, as its replacement depends on where it stands. ":CACHE"
  // becomes ":CACHE:", then ":CACHE/", then "./CACHE/".
  for (size_t i = colon + 1; i < text.length(); ++i) {
    if (text[i] == ':') {
      text[i] = '/';
    }
  }
  text.replace(colon, 1, colon == 0 ? "./" : "/");
  directory_ = text;
}

void XPath::setToCurrentDirectory() {
  directory_ = currentDirectoryWithSlash();
}

void XPath::setToWindowsDirectory() {
  const std::string dir = platform::windowsDirectory();
  directory_ = dir.empty() ? RWCString() : RWCString(dir + "/");
}

RWCString XPath::join(const RWCString& name) const {
  if (const auto found = platform::resolveNoCase(directory_.str(), name.str())) {
    // An empty name falls through to the plain directory, which keeps its trailing slash.
    if (!name.isNull()) {
      return RWCString(*found);
    }
  }
  return directory_ + withSlashes(name);
}

// Unlike join, this has no fallback to concatenation, so a refused name never becomes a path.
std::optional<RWCString> XPath::joinContained(const RWCString& name) const {
  if (const auto found = platform::joinContained(directory_.str(), name.str())) {
    return RWCString(*found);
  }
  return std::nullopt;
}

std::unique_ptr<XFileStream> XPath::openFile(const RWCString& name, int32_t mode) const {
  const RWCString path = join(name);
  auto stream = std::make_unique<XFileStream>();
  if (!stream->open(path, mode)) {
    trace("Unable to open %s\n", path.data());
    return nullptr;
  }
  return stream;
}

bool XPath::fileExists(const RWCString& name) const {
  return XFileStream::exists(join(name));
}

void XPath::removeFile(const RWCString& name) const {
  (void)platform::removeFile(join(name).str());
}

bool XPath::makeDirectory() const {
  return platform::makeDirectory(directory_.str());
}

bool XPath::isDirectory() const {
  // An empty directory_ stands for the current directory, so "." is asked about instead.
  return platform::isDirectory(directory_.isNull() ? "." : directory_.str());
}

bool XPath::changeToDirectory() const {
  return platform::changeDirectory(directory_.str());
}

int32_t XPath::freeSpace() const {
  return clampFreeSpace(platform::freeBytes(directory_.isNull() ? "." : directory_.str()));
}

int32_t XPath::clampFreeSpace(std::optional<uint64_t> bytes) {
  if (!bytes.has_value()) {
    return -1;
  }
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // Limited before the cast: 5000000000 free bytes give 2147483647, not a wrapped number.
  return static_cast<int32_t>(*bytes > kMax ? kMax : *bytes);
}

XDirIterator XPath::listFiles() const {
  return XDirIterator(directory_ + "*.*");
}

RWCString XPath::numberedName(const RWCString& pattern, int32_t number) {
  const size_t start = pattern.first('#');
  if (start == RWCString::kNpos) {
    return pattern;
  }
  size_t end = start;
  while (end < pattern.length() && pattern[end] == '#') {
    ++end;
  }
  RWCString out = pattern;
  // The run's length sets no width: "##" with 12345 gives "12345", and "A##B#" with 7 gives
  // "A7B#".
  out.replace(start, end - start, RWCString(std::to_string(number)));
  return out;
}

}  // namespace corvia
