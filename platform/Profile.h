// The private-profile (INI file) stand-in. It reads and writes keys by section with the rules
// the system's code relies on:
// - a bare file name (no directory) is a file of the per-user "Windows directory"
//   (platform::windowsDirectory, FileSystem.h); '\' separates directories like '/'; a leading drive
//   ("C:") stands for the root directory; file and directory names are found without regard
//   to ASCII case;
// - section and key names are compared without regard to ASCII case; the first matching
//   section and, in it, the first matching key count;
// - a line whose first non-blank character is ';' is a comment; a value is the text after the
//   first '=', trimmed of blanks and tabs, less one pair of enclosing double or single quotes;
// - a write replaces the key's line in place, or adds "key=value" after the last non-blank
//   line of the section, or adds the section at the end of the file; every other line is kept
//   byte for byte. Lines that are written end with CR LF.
// Values have any length. Writes hold an flock lock on the file and replace it atomically
// (a new file gets mode 0600; an existing one keeps its mode).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The file that `fileName` names, with the case of existing names as they are on disk.
std::string profileFilePath(std::string_view fileName);

// The value of `key` in `section`; nullopt when the file, the section or the key is missing.
std::optional<std::string> getProfileString(std::string_view fileName,
                                            std::string_view section,
                                            std::string_view key);

// The key names of `section`, in file order; empty when it is missing.
std::vector<std::string> getProfileKeys(std::string_view fileName, std::string_view section);

// The key lines of `section` as (key, value) pairs, in file order, each key once (its first
// line counts, as for getProfileString); empty when the file or the section is missing. One
// read of the file, whatever the section's size.
std::vector<std::pair<std::string, std::string>> getProfileSection(std::string_view fileName,
                                                                   std::string_view section);

// Writes `value` for `key` in `section`, creating the file and the section as needed. False
// when the file cannot be saved, and for names or values that would break the file's lines
// (CR or LF anywhere, '=' in a key, ']' in a section name, an empty key or section name).
[[nodiscard]] bool writeProfileString(std::string_view fileName,
                                      std::string_view section,
                                      std::string_view key,
                                      std::string_view value);

// Replaces every line of `section` by one "key=value" line per pair, in order (the section
// is added at the end of the file when it is missing; with no pairs it is removed), in one
// atomic replacement of the file: a reader sees the old section or the new one, never a part.
// False, and the file untouched, when it cannot be saved or a pair would break the file's
// lines (as for writeProfileString; a key given twice included).
[[nodiscard]] bool writeProfileSection(
    std::string_view fileName,
    std::string_view section,
    const std::vector<std::pair<std::string, std::string>>& pairs);

// Removes the line of `key` in `section` / the whole section with its lines. True when the
// file no longer holds it (also when it never did); false when the file cannot be saved.
[[nodiscard]] bool deleteProfileKey(std::string_view fileName,
                                    std::string_view section,
                                    std::string_view key);

[[nodiscard]] bool deleteProfileSection(std::string_view fileName, std::string_view section);

}  // namespace platform
