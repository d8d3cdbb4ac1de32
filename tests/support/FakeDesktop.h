// A desktop for tests of the browser classes: installed for its lifetime, it has the windows
// listed in `windows` (class and title), records the quit requests, answers product versions
// from `versions` (by path) and looks at the real file system for files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browsers/XDesktop.h"
#include "platform/Ascii.h"
#include "platform/File.h"

namespace corvia::test {

class FakeDesktop : public XDesktop {
 public:
  FakeDesktop() { setDesktop(this); }

  ~FakeDesktop() override { setDesktop(nullptr); }

  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  bool findWindow(const RWCString& className, const std::optional<RWCString>& title) override {
    for (const auto& [c, t] : windows) {
      if (platform::equalNoCase(c, className.view()) && (!title || *title == t)) {
        return true;
      }
    }
    return false;
  }

  bool postQuit(const RWCString& className) override {
    quits.push_back(className.str());
    return findWindow(className, std::nullopt);
  }

  std::optional<RWCString> productVersion(const RWCString& path) override {
    auto it = versions.find(path.str());
    if (it == versions.end()) {
      return std::nullopt;
    }
    return RWCString(it->second);
  }

  bool fileExists(const RWCString& path) override { return platform::pathExists(nativePath(path)); }

  std::vector<std::pair<std::string, std::string>> windows;
  std::vector<std::string> quits;
  std::map<std::string, std::string> versions;
};

}  // namespace corvia::test
