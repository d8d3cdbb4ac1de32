// Names below a base directory. The system's names use "\" or "/" between components and
// were written for a file system that ignores case; on Linux a directory has one spelling.
// joinContained places a name that came from outside (a URL path, a page, a command, a
// package) below its base and refuses every form that could leave it; resolveNoCase finds
// the program's own relative names whatever their case. Both match each component to an
// existing entry ignoring ASCII case, so "USER/x.htm" and "user\X.HTM" name one file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Outcome of checking a relative name.
enum class NameCheck {
  kOk,
  kEmpty,     // no component at all ("", "/", ".")
  kAbsolute,  // begins with "/" or "\"
  kParent,    // a ".." component
  kNul,       // a NUL byte
  kDrive,     // a ":" (drive letters such as "C:" and other colon forms)
};

// Checks a name from outside. Components are separated by "/" or "\"; empty and "."
// components are ignored.
NameCheck checkName(std::string_view name);

// `base` + "/" + `name` with each component matched to an existing entry ignoring case (a
// component that matches nothing, and everything after it, keeps its own spelling, so a new
// file can be named). Nothing when checkName refuses the name. `base` is used as given; an
// empty base is the current directory, and the result is then relative.
std::optional<std::string> joinContained(const std::string& base, std::string_view name);

// The same for the program's own names, which may begin with a separator meaning "below
// the base" ("\delivery\user\x.htm"). Still refuses "..", NUL and ":"; an empty name gives
// `base` itself.
std::optional<std::string> resolveNoCase(const std::string& base, std::string_view name);

}  // namespace platform
