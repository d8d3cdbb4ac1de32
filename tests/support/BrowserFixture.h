// A fixture for tests of the browser classes: a temporary registry, Windows directory and
// browser directory, helpers to seed values, and snapshots of the settings files in which the
// program's own saved records are left out, so that "the user's settings are back byte for
// byte" is one comparison.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "classlib/RWCString.h"
#include "foundation/CCELL.h"
#include "platform/Registry.h"
#include "tests/support/FakeProcessSource.h"
#include "tests/support/TempDir.h"
#include "transport/XRegistry.h"

namespace corvia::test {

class BrowserFixture : public ::testing::Test {
 protected:
  // The browser manager's settings store in these tests, and the start of the key paths
  // that the store and its parents have in the file.
  static constexpr const char* kStore =
      "registry://HKEY_CURRENT_USER/SOFTWARE/Test/Velko/Browsers/";
  static constexpr const char* kStoreSection = "[SOFTWARE\\Test";

  BrowserFixture()
      : registry_("CORVIA_REGISTRY_DIR", dir_.path() + "/registry"),
        windows_("CORVIA_WINDOWS_DIR", dir_.path() + "/windows"),
        config_("CORVIA_CONFIG_DIR", dir_.path() + "/config") {
    std::filesystem::create_directories(dir_.path() + "/windows");
    std::filesystem::create_directories(dir_.path() + "/registry");
    std::filesystem::create_directories(browserDir());
  }

  std::string browserDir() const { return dir_.path() + "/browser"; }

  std::string windowsDir() const { return dir_.path() + "/windows"; }

  static void setString(const char* address, const char* text) {
    CCELL cell;
    cell.setString(text);
    XRegistry reg;
    reg.set(address, cell);
  }

  static void setLong(const char* address, int32_t value) {
    CCELL cell;
    cell.setLong(value);
    XRegistry reg;
    reg.set(address, cell);
  }

  static CCELL get(const RWCString& address) {
    XRegistry reg;
    return reg.get(address);
  }

  static std::string text(const RWCString& address) {
    CCELL cell = get(address);
    return cell.tag() == CCELL::Type::kNone ? "<none>" : cell.asString().str();
  }

  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The registry file of `root` without the sections of the settings store.
  static std::string userSettings(platform::RegRoot root = platform::RegRoot::kCurrentUser) {
    std::istringstream in(readFile(platform::registryFilePath(root)));
    std::string out;
    std::string line;
    bool skipping = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') {
        skipping = line.rfind(kStoreSection, 0) == 0;
      }
      if (!skipping) {
        out += line + "\n";
      }
    }
    while (out.size() >= 2 && out.ends_with("\n\n")) {
      out.pop_back();  // the blank line that separated a left-out section
    }
    return out;
  }

  TempDir dir_;
  ScopedEnv registry_;
  ScopedEnv windows_;
  ScopedEnv config_;
};

}  // namespace corvia::test
