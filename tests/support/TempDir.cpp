/*
 * Makes a uniquely named directory in the constructor and deletes it with its contents in the
 * destructor; without a base from the caller, a non-empty TMPDIR is used, else /tmp.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace corvia::test {

namespace {

std::string systemBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : TempDir(systemBase()) {}

std::string TempDir::memoryBase() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0
             ? "/dev/shm"
             : systemBase();
}

TempDir::TempDir(const std::string& base) {
  std::string templ = base + "/corvia-test-XXXXXX";
  // mkdtemp() overwrites the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error_code, a failed removal is ignored instead of throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace corvia::test
