// File-system queries and directory operations beyond one open file: existence and kind,
// modification times, directories (create, list, make current), free space, and the
// program's own places (its directory and the per-user "Windows directory").
// Paths are plain Linux paths; none of these functions interprets "\" or ":".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// True when `path` names an existing directory.
bool isDirectory(const std::string& path);

// Creates one directory level with mode 0777 (less the umask); a trailing "/" is fine.
// False when it could not be created (also when it exists already).
[[nodiscard]] bool makeDirectory(const std::string& path);

// The modification time of `path` in seconds since 1970-01-01 00:00:00 UTC, or nothing
// when the file cannot be examined.
std::optional<int64_t> modificationTime(const std::string& path);

// The current working directory (any length), or nothing when it cannot be read.
std::optional<std::string> currentDirectory();

// Makes `path` the current working directory; false on failure.
[[nodiscard]] bool changeDirectory(const std::string& path);

// Bytes available to an unprivileged user on the file system holding `path`, or nothing
// when the query fails.
std::optional<uint64_t> freeBytes(const std::string& path);

// The names of the entries of directory `path` (files, directories and the rest, but not
// "." and ".."), sorted by byte value so that the order does not depend on the file
// system. Nothing when the directory cannot be read.
std::optional<std::vector<std::string>> listDirectory(const std::string& path);

// Calls `fn` with the name of each entry of directory `path` (not "." and ".."), in the
// order the file system gives them, without copying or sorting them: for directories of
// many thousands of files whose order does not matter. The name lives during the call.
// `fn` must not change the directory. False when the directory cannot be read.
[[nodiscard]] bool forEachDirectoryEntry(const std::string& path,
                                         const std::function<void(std::string_view name)>& fn);

// The full path of the running executable; empty when unknown.
std::string programPath();

// The directory of the running executable, without a trailing "/"; empty when unknown.
std::string programDirectory();

// True when `path` names a regular file that anyone may execute (any execute bit is set).
bool isExecutableFile(const std::string& path);

// The per-user directory that stands for the Windows directory (where win.ini and other
// per-user INI files live), without a trailing "/". It is $CORVIA_WINDOWS_DIR when set
// (tests point it at a temporary directory), else $XDG_CONFIG_HOME/corvia/windows, else
// $HOME/.config/corvia/windows. The directory is created (mode 0700, with its missing
// parents) when it does not exist yet; empty when no location can be determined.
std::string windowsDirectory();

}  // namespace platform
