/*
 * Wraps POSIX calls and turns their failures into an empty optional, false or an empty string. The
 * two functions that read a path of unknown length retry with a doubled buffer until it fits or a
 * limit is passed. The program's directory is cut from its executable's path, while the per-user
 * directory is picked from environment variables and created on demand.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/File.h"
#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

namespace platform {

bool isDirectory(const std::string& path) {
  struct stat st {};

  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) {
    return true;
  }
  // Taken straight after mkdir, before another call can overwrite errno.
  noteFailure(errno);
  return false;
}

std::optional<int64_t> modificationTime(const std::string& path) {
  struct stat st {};

  if (::stat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(st.st_mtime);
}

std::optional<std::string> currentDirectory() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    // Only ERANGE means the buffer was too small. Doubling from 256 reaches 2 MiB, and a failure
    // at that size ends the loop.
    if (errno != ERANGE || buf.size() > (size_t{1} << 20)) {
      return std::nullopt;
    }
    buf.resize(buf.size() * 2);
  }
}

bool changeDirectory(const std::string& path) {
  return ::chdir(path.c_str()) == 0;
}

std::optional<uint64_t> freeBytes(const std::string& path) {
  struct statvfs vfs {};

  if (::statvfs(path.c_str(), &vfs) != 0) {
    return std::nullopt;
  }
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000. Both are widened
  // first so the product is formed in 64 bits.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

std::optional<std::vector<std::string>> listDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  // readdir gives no fixed order; resolveParts relies on this one to pick the same entry each
  // time.
  std::sort(names.begin(), names.end());
  return names;
}

bool forEachDirectoryEntry(const std::string& path,
                           const std::function<void(std::string_view name)>& fn) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      fn(name);
    }
  }
  ::closedir(dir);
  return true;
}

std::string programPath() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      return {};
    }
    // readlink cuts a long path silently and adds no NUL, so a full buffer may hold only part of
    // it: 256 of 256 bytes retries with 512, while 255 is accepted.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    if (buf.size() > (size_t{1} << 20)) {
      return {};
    }
    buf.resize(buf.size() * 2);
  }
}

std::string programDirectory() {
  const std::string path = programPath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  // "/opt/x/app" gives "/opt/x"; "/app" keeps its slash, as cutting it would leave the empty
  // string that means unknown.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};

  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string windowsDirectory() {
  std::string dir = environmentPath("CORVIA_WINDOWS_DIR");
  if (dir.empty()) {
    const std::string config = environmentPath("XDG_CONFIG_HOME");
    // A relative value is passed over for HOME, since it would shift with the current directory.
    if (!config.empty() && config[0] == '/') {
      dir = config + "/corvia/windows";
    } else {
      const std::string home = environmentPath("HOME");
      if (home.empty()) {
        return {};
      }
      dir = home + "/.config/corvia/windows";
    }
  }
  if (!makeDirectories(dir, 0700)) {
    return {};
  }
  return dir;
}

}  // namespace platform
