/*
 * Answers the browser classes' questions about windows, versions and files through the platform
 * layer. desktop() hands out the installed source or else one system object built on first use,
 * and a path goes through nativePath before the file system or a process sees it. A version is
 * found by running the executable and picking the first number out of what it prints.
 */
#include "browsers/XDesktop.h"

#include <chrono>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/WindowLookup.h"

namespace corvia {

namespace {

// How long a browser may take to print its version.
constexpr std::chrono::seconds kVersionTimeout{5};

class SystemDesktop : public XDesktop {
 public:
  bool findWindow(const RWCString& className, const std::optional<RWCString>& title) override {
    // Without a title t stays empty and the class alone decides; the view borrows from title,
    // which outlives the call.
    std::optional<std::string_view> t;
    if (title) {
      t = title->view();
    }
    return platform::findWindow(className.view(), t);
  }

  bool postQuit(const RWCString& className) override {
    return platform::postQuitToWindow(className.view());
  }

  std::optional<RWCString> productVersion(const RWCString& path) override {
    const std::string exe = nativePath(path);
    if (exe.empty() || !fileExists(path)) {
      return std::nullopt;
    }
    std::optional<std::string> out =
        platform::captureOutput(exe, {exe, "--version"}, kVersionTimeout);
    if (!out) {
      return std::nullopt;
    }
    // Output without a digit counts as no version, so the result is never an empty text.
    RWCString version = firstVersionNumber(RWCString(*out));
    if (version.isNull()) {
      return std::nullopt;
    }
    return version;
  }

  bool fileExists(const RWCString& path) override {
    const std::string p = nativePath(path);
    return !p.empty() && platform::pathExists(p) && !platform::isDirectory(p);
  }
};

XDesktop* installed = nullptr;

}  // namespace

XDesktop& desktop() {
  static SystemDesktop system;
  return installed != nullptr ? *installed : system;
}

void setDesktop(XDesktop* source) {
  installed = source;
}

RWCString firstVersionNumber(const RWCString& text) {
  const std::string& s = text.str();
  for (size_t i = 0; i < s.size(); ++i) {
    if (!asciiIsDigit(s[i])) {
      continue;
    }
    size_t end = i;
    while (end < s.size() && (asciiIsDigit(s[end]) || s[end] == '.')) {
      ++end;
    }
    // Dots at the end of the run are dropped again: "v4.7. beta" gives "4.7".
    while (end > i && s[end - 1] == '.') {
      --end;
    }
    return RWCString(s.substr(i, end - i));
  }
  return RWCString();
}

std::string nativePath(const RWCString& path) {
  std::string p = path.str();
  for (char& c : p) {
    if (c == '\\') {
      c = '/';
    }
  }
  return p;
}

}  // namespace corvia
