// A fixture with a temporary program directory holding TEMPLATE, and the registry, the
// Windows directory and the secret store pointed into the same temporary directory. The
// current directory is put back afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace corvia::test {

class ProgramDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    program_ = dir_.path() + "/program";
    std::filesystem::create_directories(program_ + "/TEMPLATE");
    setenv("CORVIA_REGISTRY_DIR", (dir_.path() + "/config").c_str(), 1);
    setenv("CORVIA_WINDOWS_DIR", (dir_.path() + "/windows").c_str(), 1);
    setenv("CORVIA_SECRET_DIR", (dir_.path() + "/secret").c_str(), 1);
  }

  void TearDown() override {
    std::filesystem::current_path(saved_);
    unsetenv("CORVIA_REGISTRY_DIR");
    unsetenv("CORVIA_WINDOWS_DIR");
    unsetenv("CORVIA_SECRET_DIR");
  }

  TempDir dir_;
  std::filesystem::path saved_;
  std::string program_;
};

}  // namespace corvia::test
