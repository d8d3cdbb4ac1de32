// XPath: a directory, held as a path that ends in "/" (or empty). It is set from a native
// path or from the program's colon notation, in which ":CACHE" is the directory CACHE below
// the current directory and ":TEMPLATE:PATCH" is TEMPLATE/PATCH below it; the data
// directories are ":USER", ":CACHE", ":TEMPLATE" and ":TEMPLATE:PATCH". Names given as text
// may use "\" between components; relative names are matched to existing entries without
// regard to case. Names that come from outside go through joinContained only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "classlib/RWCString.h"
#include "foundation/XDirIterator.h"

namespace corvia {

class XFileStream;

class XPath {
 public:
  XPath() = default;
  virtual ~XPath() = default;
  XPath(const XPath&) = default;
  XPath& operator=(const XPath&) = default;
  XPath(XPath&&) noexcept = default;
  XPath& operator=(XPath&&) noexcept = default;

  // With `native`, the directory is `path` ("\" read as "/") with a "/" appended unless it
  // ends with one (an empty path stays empty); otherwise `path` is a colon path, converted
  // by fromColonPath. A directory that then begins with "./" is made absolute below the
  // current directory.
  void set(const RWCString& path, bool native);

  // Converts the colon path last given to set into the directory: a ":" is appended unless
  // the text is empty or ends with one; a leading ":" stands for "./" (the current
  // directory), every other ":" for "/". So ":TEMPLATE:PATCH" gives "./TEMPLATE/PATCH/",
  // "DATA:USER" the relative "DATA/USER/" (there are no drives) and "" gives "./".
  void fromColonPath();

  void setToCurrentDirectory();

  // The per-user directory that stands for the Windows directory (platform::windowsDirectory).
  void setToWindowsDirectory();

  // The directory, ending in "/", or empty.
  const RWCString& directory() const { return directory_; }

  // The directory followed by `name`, with "\" read as "/" and each existing component
  // matched ignoring case. For the program's own names only: nothing is refused.
  RWCString join(const RWCString& name) const;

  // The same for a name from outside: nothing (std::nullopt) when the name is empty,
  // absolute, holds a ".." component, a NUL or a ":" (drive letters).
  std::optional<RWCString> joinContained(const RWCString& name) const;

  // A new stream open on join (name) with XFileStream mode bits, owned by the caller; null
  // when the file cannot be opened.
  std::unique_ptr<XFileStream> openFile(const RWCString& name, int32_t mode) const;

  bool fileExists(const RWCString& name) const;

  // Deletes the file join (name); a failure is ignored. A directory is never removed.
  void removeFile(const RWCString& name) const;

  // Creates the directory (one level); true on success.
  [[nodiscard]] bool makeDirectory() const;

  bool isDirectory() const;

  // Makes the directory the current one; false when that fails.
  [[nodiscard]] bool changeToDirectory() const;

  // There are no drive letters: every directory is on drive 3 ("C").
  int32_t driveNumber() const { return 3; }

  // Bytes free for the user on the directory's file system, at most 2147483647; -1 when
  // the query fails.
  int32_t freeSpace() const;

  // The free-space figure for a query result: -1 for none, else at most 2147483647.
  static int32_t clampFreeSpace(std::optional<uint64_t> bytes);

  // Every entry of the directory.
  XDirIterator listFiles() const;

  // `pattern` with its first run of "#" replaced by `number` in decimal ("#####.MUD", 42
  // gives "42.MUD").
  static RWCString numberedName(const RWCString& pattern, int32_t number);

 private:
  RWCString source_;     // the colon path last given
  RWCString directory_;  // ends in "/", or empty
};

}  // namespace corvia
