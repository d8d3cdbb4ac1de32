// Fails a test program that leaves a new file or directory in the working directory it started
// in, in the top folder of the source tree or below its data/: tests write only below their
// temporary directories. Linked into every test program; ctest runs one test per process, so
// the failure names the test that wrote.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The names below `dir`: its entries, or with `recursive` every path below it.
std::set<std::string> entriesOf(const fs::path& dir, bool recursive) {
  std::set<std::string> names;
  std::error_code error;
  if (recursive) {
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
      names.insert(it->path().string());
    }
  } else {
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      names.insert(it->path().string());
    }
  }
  return names;
}

class LitterGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    std::error_code error;
    places_ = {{fs::current_path(error), false, {}},
               {fs::path(CORVIA_SOURCE_DIR), false, {}},
               {fs::path(CORVIA_SOURCE_DIR) / "data", true, {}}};
    for (Place& place : places_) {
      place.before = entriesOf(place.dir, place.recursive);
    }
  }

  void TearDown() override {
    for (const Place& place : places_) {
      for (const std::string& name : entriesOf(place.dir, place.recursive)) {
        if (place.before.count(name) == 0) {
          ADD_FAILURE() << "the test left " << name
                        << " behind: it must write below its temporary directory";
        }
      }
    }
  }

 private:
  struct Place {
    fs::path dir;
    bool recursive = false;
    std::set<std::string> before;
  };

  std::vector<Place> places_;
};

bool registerGuard() noexcept {
  ::testing::AddGlobalTestEnvironment(std::make_unique<LitterGuard>().release());
  return true;
}

[[maybe_unused]] const bool kRegistered = registerGuard();

}  // namespace
