// What a name on disk really is: the canonical path behind it (links and "." / ".." resolved)
// and whether it is a plain file. Used where a name from outside must be shown to stay below
// a base directory even through symbolic links.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The absolute canonical path of an existing `path`, or nothing.
std::optional<std::string> canonicalPath(const std::string& path);

// True when `path` names an existing regular file (after following links).
bool isRegularFile(const std::string& path);

}  // namespace platform
