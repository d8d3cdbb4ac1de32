/*
 * Reads single settings from the current user's registry and turns each failure into a default of
 * 0 or an empty text. The three public readers go through query, which maps the short key name to
 * a path, opens the key anew for the call and hands back the type and the raw bytes. Each reader
 * then checks the type itself, as query accepts whatever is stored.
 */
#include "downloader/KeshRegistry.h"

#include <array>
#include <iostream>
#include <optional>

#include "platform/Ascii.h"
#include "platform/Registry.h"

namespace corvia {

namespace {

constexpr std::array<const char*, 5> kKeyNames = {"General", "Internet", "Security", "Quick Access",
                                                  "Locations"};

constexpr const char* kKeyBase = "SOFTWARE\\Ombrix\\Corvia\\";

}  // namespace

KeshRegistry::KeshRegistry(std::function<void(const std::string&)> showBox)
    : showBox_(std::move(showBox)) {
  for (const char* name : kKeyNames) {
    // A key that cannot be saved reads as absent: every value then has its default.
    (void)platform::RegKey::create(platform::RegRoot::kCurrentUser, keyPath(name));
  }
}

std::string KeshRegistry::keyPath(std::string_view key) {
  // The path takes the table's spelling, not the caller's: "internet" and "INTERNET" both end in
  // "Internet".
  for (const char* name : kKeyNames) {
    if (platform::equalNoCase(key, name)) {
      return std::string(kKeyBase) + name;
    }
  }
  return {};
}

bool KeshRegistry::query(std::string_view key,
                         std::string_view value,
                         uint32_t* type,
                         std::string* data) const {
  const std::string path = keyPath(key);
  // Only an unknown key name is reported; an absent key or value returns false silently. `type`
  // and `data` are written on success alone.
  if (path.empty()) {
    if (showBox_) {
      showBox_(kUnknownKeyText);
    } else {
      std::cerr << "CorviaDownloader: " << kUnknownKeyText << '\n';
    }
    return false;
  }
  std::optional<platform::RegKey> opened =
      platform::RegKey::open(platform::RegRoot::kCurrentUser, path);
  if (!opened) {
    return false;
  }
  std::optional<platform::RegValue> stored = opened->query(value);
  if (!stored) {
    return false;
  }
  *type = stored->type;
  *data = std::move(stored->data);
  return true;
}

int32_t KeshRegistry::number(std::string_view key, std::string_view value) const {
  uint32_t type = platform::kRegNone;
  std::string data;
  if (!query(key, value, &type, &data) || type != platform::kRegDword || data.size() != 4) {
    return 0;
  }
  // REG_DWORD data is little-endian.
  uint32_t n = 0;
  // Goes from byte 3 down to byte 0, so the bytes 01 02 00 00 give 0x0201 = 513. The test comes
  // before the decrement, which lets the unsigned index stop after 0.
  for (size_t i = 4; i-- > 0;) {
    n = (n << 8) | static_cast<unsigned char>(data[i]);
  }
  return static_cast<int32_t>(n);
}

// "abc" counts 4 whether or not its NUL was stored, and empty data counts 1. NULs inside the data
// count too, so the size can exceed what text() returns plus one.
size_t KeshRegistry::textSize(std::string_view key, std::string_view value) const {
  uint32_t type = platform::kRegNone;
  std::string data;
  if (!query(key, value, &type, &data) ||
      (type != platform::kRegSz && type != platform::kRegExpandSz)) {
    return 0;
  }
  // A text stored without its NUL still has one when read.
  return data.empty() || data.back() != '\0' ? data.size() + 1 : data.size();
}

std::string KeshRegistry::text(std::string_view key, std::string_view value) const {
  uint32_t type = platform::kRegNone;
  std::string data;
  if (!query(key, value, &type, &data) ||
      (type != platform::kRegSz && type != platform::kRegExpandSz)) {
    return {};
  }
  // The text ends at its first NUL, as a reader of a NUL-terminated buffer sees it.
  const size_t nul = data.find('\0');
  if (nul != std::string::npos) {
    data.resize(nul);
  }
  return data;
}

}  // namespace corvia
