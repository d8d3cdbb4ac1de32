// The registry stand-in: a file-backed store of keys and typed values per root. Each root is
// one readable text file (mode 0600), replaced atomically on every change and shared safely
// between processes: every operation holds an flock lock on "<file>.lock" and reads the file
// again when another process changed it. Key and value names are compared without regard to
// ASCII case and keep the case they were created with; the empty value name is the key's
// default value. Values have any length, and a value of a type that this program does not
// interpret is kept byte for byte.
//
// File format (lines end with "\n"; blank lines and lines starting with ';' are ignored):
//   [SOFTWARE\Quorrin\Velko]     a key; its path's '%', ']' and control bytes written as %HH
//   "Name"=sz:"text"             REG_SZ whose data is the text and one terminating NUL
//   @=dword:0000002a             the default value; REG_DWORD of 4 bytes, hex, most
//                                significant digit first (the data itself is little-endian)
//   "Blob"=hex:01,02,ff          REG_BINARY, the bytes in order
//   "Other"=hex(7):61,00,00      any other type (decimal number) or a REG_SZ or REG_DWORD of
//                                another shape, the bytes in order
// Quoted texts escape '\' '"' as \\ \" and control bytes as \n \r \t or \xHH.
//
// Locations: the environment variable CORVIA_REGISTRY_DIR names one directory that holds both
// files (HKEY_CURRENT_USER.reg and HKEY_LOCAL_MACHINE.reg); tests point it at a temporary
// directory. Otherwise HKEY_CURRENT_USER is <per-user settings directory>/registry/ and
// HKEY_LOCAL_MACHINE is registry/ below the directory of the running program.
//
// A UTF-8 byte-order mark at the start of the file is skipped. A line that does not parse is
// skipped with the values of a key line that does not parse; every other value is read. Such
// a file is copied aside by keepDamagedFile ("<file>.bad", reported once through the damage
// reporter of SafeFile.h) before the next save writes it without the damaged lines; when no
// copy can be made the file is not written over. A damaged file is never deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegRoot { kCurrentUser, kLocalMachine };

// Value types, numbered as the system's code numbers them.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

struct RegValue {
  uint32_t type = kRegNone;
  std::string data;  // the raw bytes; a REG_SZ normally ends with one NUL

  friend bool operator==(const RegValue&, const RegValue&) = default;
};

// The file that holds `root` (see the locations above).
std::string registryFilePath(RegRoot root);

// An open key: a root and a key path whose names are separated by '\' (empty names are
// dropped; the empty path is the root itself). Copyable; it holds no system resource.
class RegKey {
 public:
  // Opens an existing key; nullopt when it does not exist.
  static std::optional<RegKey> open(RegRoot root, std::string_view path);

  // Opens a key, creating it and its missing parents; nullopt when it cannot be saved.
  static std::optional<RegKey> create(RegRoot root, std::string_view path);

  // The value named `name`; nullopt when it (or the key) is missing.
  std::optional<RegValue> query(std::string_view name) const;

  // Stores `value` under `name` (a value of that name in another case is replaced and keeps
  // its spelling); the key is created again when another process removed it. False when the
  // file could not be saved.
  [[nodiscard]] bool setValue(std::string_view name, const RegValue& value) const;

  // Removes the value `name`; false when it was missing or the file could not be saved.
  [[nodiscard]] bool deleteValue(std::string_view name) const;

  // The names of the key's values and sub-keys, in the file's order.
  std::vector<std::string> valueNames() const;

  std::vector<std::string> subKeyNames() const;

  RegRoot root() const { return root_; }

  const std::string& path() const { return path_; }

 private:
  RegKey(RegRoot root, std::string path) : root_(root), path_(std::move(path)) {}

  RegRoot root_;
  std::string path_;
};

}  // namespace platform
