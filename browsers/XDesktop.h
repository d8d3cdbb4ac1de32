// What the browser classes ask of the desktop besides processes: top-level windows found by
// class and title and asked to quit (the per-user channel's window endpoints), the product
// version of an executable (the first version number its "--version" output shows), and
// whether a file exists. Tests replace the source with setDesktop.
#pragma once

#include <optional>
#include <string>

#include "classlib/RWCString.h"

namespace corvia {

class XDesktop {
 public:
  virtual ~XDesktop() = default;

  // True when a top-level window of `className` (case ignored) exists and, when `title` is
  // given, carries exactly that title.
  virtual bool findWindow(const RWCString& className, const std::optional<RWCString>& title) = 0;

  // Asks the window of `className` to end its program (WM_QUIT); false when none took it.
  virtual bool postQuit(const RWCString& className) = 0;

  // The product version text of the executable `path`; nothing when it cannot be read.
  virtual std::optional<RWCString> productVersion(const RWCString& path) = 0;

  // True when `path` (a native path, "\" read as "/") names an existing file.
  virtual bool fileExists(const RWCString& path) = 0;
};

// The desktop in use: the one set with setDesktop, else the system's.
XDesktop& desktop();

// Installs `source` (borrowed; null puts the system's back).
void setDesktop(XDesktop* source);

// The first run of digits and dots that begins and ends with a digit in `text`
// ("Fake 4.70.1155 (x)" gives "4.70.1155"); empty when there is none.
RWCString firstVersionNumber(const RWCString& text);

// A path as the file system takes it: every "\" becomes "/".
std::string nativePath(const RWCString& path);

}  // namespace corvia
