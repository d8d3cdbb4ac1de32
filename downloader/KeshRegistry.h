// KeshRegistry: the front end's registry settings, below HKEY_CURRENT_USER in
// "SOFTWARE\Ombrix\Corvia\" + one of the keys "General", "Internet", "Security",
// "Quick Access" and "Locations" (all created, when missing, as the object is made). A value is
// named by its short key name and its value name; names compare without regard to case.
// Values used: General/GadgetSounds (number), Internet/UseLocal (number),
// Internet/UseAutoConnect (number), Internet/ConnectScript (text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvia {

class KeshRegistry {
 public:
  // The box text for a key name that is none of the five.
  static constexpr const char* kUnknownKeyText = "An unrecogized Key was passed to the Registry";

  // Creates or opens the five keys. `showBox` shows kUnknownKeyText when a caller names an
  // unknown key (a programming error); without one the text goes to standard error.
  explicit KeshRegistry(std::function<void(const std::string&)> showBox = {});

  // The 4-byte number `value` of key `key`; 0 when it is absent, of another type or size,
  // or the key is unknown.
  int32_t number(std::string_view key, std::string_view value) const;

  // The size of the text `value` of key `key` with its terminating NUL; 0 when absent, not
  // a text, or the key is unknown.
  size_t textSize(std::string_view key, std::string_view value) const;

  // The text `value` of key `key` without its terminating NUL; empty when absent, not a
  // text, or the key is unknown.
  std::string text(std::string_view key, std::string_view value) const;

  // The key path below HKEY_CURRENT_USER of a short key name; empty for an unknown name.
  static std::string keyPath(std::string_view key);

 private:
  // The stored value, or nothing; an unknown key name is reported here.
  bool query(std::string_view key, std::string_view value, uint32_t* type, std::string* data) const;

  std::function<void(const std::string&)> showBox_;
};

}  // namespace corvia
