/*
 * Splits a name into components, then walks down from the base, replacing each component with the
 * spelling found on disk. Nothing is looked up until the whole name has passed the split. A
 * leading separator is refused by checkName alone, so joinContained calls it first while
 * resolveNoCase goes straight to the split.
 */
#include "platform/Path.h"

#include <vector>

#include "platform/Ascii.h"
#include "platform/File.h"
#include "platform/FileSystem.h"

namespace platform {

namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// The non-empty components other than ".", or the first reason to refuse the name.
NameCheck splitName(std::string_view name, std::vector<std::string>& parts) {
  parts.clear();
  size_t pos = 0;
  // The end position is included so that an empty name or a trailing separator yields one last
  // empty part, which is skipped. For "a/b" pos runs 0, 2, 4 and stops.
  while (pos <= name.size()) {
    size_t end = pos;
    while (end < name.size() && !isSeparator(name[end])) {
      ++end;
    }
    const std::string_view part = name.substr(pos, end - pos);
    if (part.find('\0') != std::string_view::npos) {
      return NameCheck::kNul;
    }
    if (part.find(':') != std::string_view::npos) {
      return NameCheck::kDrive;
    }
    if (part == "..") {
      return NameCheck::kParent;
    }
    if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    pos = end + 1;
  }
  return NameCheck::kOk;
}

std::string resolveParts(const std::string& base, const std::vector<std::string>& parts) {
  std::string path = base;
  bool searching = true;
  for (const std::string& part : parts) {
    // An empty base gets no slash, which would turn the relative result into an absolute path.
    if (!path.empty() && path.back() != '/') {
      path += '/';
    }
    // An exact spelling wins without listing the directory. Otherwise the first match in byte
    // order is taken, so for "a.TXT" the entry "A.txt" comes before "a.txt".
    if (searching && !pathExists(path + part)) {
      std::string found;
      if (const auto names = listDirectory(path.empty() ? "." : path)) {
        for (const std::string& entry : *names) {
          if (equalNoCase(entry, part)) {
            found = entry;
            break;
          }
        }
      }
      if (found.empty()) {
        searching = false;  // nothing below a missing entry can exist
      } else {
        path += found;
        continue;
      }
    }
    path += part;
  }
  return path;
}

}  // namespace

NameCheck checkName(std::string_view name) {
  std::vector<std::string> parts;
  const NameCheck check = splitName(name, parts);
  if (check != NameCheck::kOk) {
    return check;
  }
  // Tested after the split, so "/../x" reports kParent and "/x" reports kAbsolute.
  if (!name.empty() && isSeparator(name[0])) {
    return NameCheck::kAbsolute;
  }
  return parts.empty() ? NameCheck::kEmpty : NameCheck::kOk;
}

std::optional<std::string> joinContained(const std::string& base, std::string_view name) {
  std::vector<std::string> parts;
  if (checkName(name) != NameCheck::kOk || splitName(name, parts) != NameCheck::kOk) {
    return std::nullopt;
  }
  return resolveParts(base, parts);
}

std::optional<std::string> resolveNoCase(const std::string& base, std::string_view name) {
  std::vector<std::string> parts;
  if (splitName(name, parts) != NameCheck::kOk) {
    return std::nullopt;
  }
  if (parts.empty()) {
    return base;
  }
  return resolveParts(base, parts);
}

}  // namespace platform
