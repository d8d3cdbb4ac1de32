// A temporary directory for one test, removed with everything in it when the test ends.
#pragma once

#include <string>

namespace corvia::test {

class TempDir {
 public:
  TempDir();

  // Below `base` instead of the system's temporary directory.
  explicit TempDir(const std::string& base);

  // Memory-backed (/dev/shm) where the system has it, else the system's temporary directory:
  // for tests that make tens of thousands of files, whose cost on a busy disk says nothing.
  static std::string memoryBase();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path, without a trailing slash.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace corvia::test
