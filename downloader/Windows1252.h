// The front end keeps its texts in the settings' single-byte encoding, Windows-1252; its Qt
// windows convert at their edge with these two functions.
#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace corvia {

// `text` read as Windows-1252 (the five bytes that encoding leaves unassigned keep their
// own code).
QString fromWindows1252(std::string_view text);

// `text` in Windows-1252; a character that it cannot hold becomes "?".
std::string toWindows1252(const QString& text);

}  // namespace corvia
