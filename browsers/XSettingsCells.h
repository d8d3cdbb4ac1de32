// Small helpers the browser classes share for their settings: cells made from texts and
// numbers, INI values read so that a missing key is told apart from an empty one, and the
// path form of "inifile://" addresses ("\" between names, a drive's ":" as "|").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "classlib/RWCString.h"
#include "foundation/CCELL.h"
#include "transport/XURL.h"

namespace corvia {

CCELL stringCell(const RWCString& text);

CCELL longCell(int32_t value);

// A cell holds a value (tag not 0).
inline bool isPresent(const CCELL& cell) {
  return cell.tag() != CCELL::Type::kNone;
}

// The text of a cell; "" for an empty cell.
RWCString cellText(const CCELL& cell);

// `path` (a native path) in the form an "inifile://" address carries it.
RWCString iniAddressPath(const std::string& path);

// The file an "inifile://" address path names, as the private-profile functions take it.
std::string iniFileName(const RWCString& addressPath);

// The value of `key` in `section` of the INI file at `addressPath`: a string cell, or an empty
// cell (tag 0) when the file, the section or the key is missing.
CCELL iniCell(const RWCString& addressPath, const RWCString& section, const RWCString& key);

// The URL "http://" + `host` (+ ":" + `port` when it is not empty); empty when `host` is.
XURL httpUrl(const RWCString& host, const RWCString& port);

class XRegistry;

// One place where a browser keeps settings: a registry key or a section of an INI file. Reads
// tell a missing value (tag 0) from an empty one in both; writes go through XRegistry, so an
// empty cell deletes the value.
class XSettingsPlace {
 public:
  // The registry key at `keyAddress` (a "registry://" address ending in "/").
  static XSettingsPlace registryKey(const RWCString& keyAddress);

  // Section `section` of the INI file at `iniPath` (address form).
  static XSettingsPlace iniSection(const RWCString& iniPath, const RWCString& section);

  XSettingsPlace(XSettingsPlace&&) noexcept;
  XSettingsPlace& operator=(XSettingsPlace&&) noexcept;
  XSettingsPlace(const XSettingsPlace&) = delete;
  XSettingsPlace& operator=(const XSettingsPlace&) = delete;
  ~XSettingsPlace();

  // Opens the place, creating a missing registry key when `create` is set (an INI section
  // always opens; writing creates it). False when it cannot be opened.
  bool open(bool create);

  // The value `name`; an empty cell when it (or the place) is missing.
  CCELL get(const RWCString& name);

  // Writes `cell` as `name` (an empty cell deletes it). Requires: open returned true.
  void set(const RWCString& name, const CCELL& cell);

 private:
  XSettingsPlace();

  bool ini_ = false;
  RWCString address_;  // the key address, or the INI path
  RWCString section_;
  std::unique_ptr<XRegistry> registry_;
  bool open_ = false;
};

}  // namespace corvia
