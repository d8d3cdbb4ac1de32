// A fixture with a temporary program directory holding TEMPLATE, and the per-user places
// (PerUserPlaces) pointed into the same temporary directory. The current directory is put
// back afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/PerUserPlaces.h"
#include "tests/support/TempDir.h"

namespace corvia::test {

class ProgramDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    program_ = dir_.path() + "/program";
    std::filesystem::create_directories(program_ + "/TEMPLATE");
    places_.emplace(dir_.path());
  }

  void TearDown() override {
    std::filesystem::current_path(saved_);
    places_.reset();
  }

  TempDir dir_;
  std::filesystem::path saved_;
  std::string program_;
  std::optional<PerUserPlaces> places_;
};

}  // namespace corvia::test
