// ASCII-only character helpers. Everything that must ignore the process locale (names in
// settings files, file names compared without regard to case, protocol text) uses these, never
// <cctype>, whose answers change with the locale a toolkit sets.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

constexpr char asciiToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Blank, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool asciiIsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool asciiIsDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool asciiIsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The value of a hexadecimal digit of either case, or -1.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Equality that folds ASCII letters only.
constexpr bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiToLower(a[i]) != asciiToLower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace platform
