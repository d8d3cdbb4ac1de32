// XRegistry: one configuration value named by an address, read into and written from a
// CCELL. Two address schemes:
//   registry://ROOT/path/to/key/[Value]   ROOT is HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE
//                                         (case ignored); the key path is the directory
//                                         with "/" read as "\"
//   inifile://FILE/Section/[Key]          FILE as the private-profile stand-in reads it: a
//                                         bare name is in the Windows directory; a path is
//                                         written with "\" between its names (a "/" would
//                                         end the host) and a drive's ":" as "|"
//                                         ("C|\dir\x.ini", "\home\u\x.ini")
// Registry values map to cells as follows. Read: REG_DWORD, and REG_BINARY of 4 bytes, give a
// long (little-endian); REG_SZ gives a string less one terminating NUL; a missing value gives
// an empty cell (tag 0). A value of any other type or shape also gives tag 0, but the cell
// carries the raw type and bytes in its string slot, so writing that cell (unchanged) puts
// the value back as it was: settings saved and restored through cells survive. Write: tag 0
// deletes the value (or restores a carried one), 1 REG_SZ with its NUL, 2 REG_DWORD, 6
// (bool) REG_DWORD 0 or 1; doubles, times and spans are not written. Values have any length.
// INI keys read as string cells; a missing key reads as an empty cell (tag 0), so a value
// saved and restored through a cell leaves the file as it was. A tag-0 cell deletes the key,
// any other is written as its text.
//
// Only configuration code builds these addresses; nothing taken from outside reaches here.
#pragma once

#include <optional>

#include "classlib/RWCString.h"
#include "foundation/CCELL.h"
#include "platform/Registry.h"
#include "transport/XURL.h"

namespace corvia {

class XRegistry {
 public:
  XRegistry() = default;
  XRegistry(const XRegistry&) = delete;
  XRegistry& operator=(const XRegistry&) = delete;
  virtual ~XRegistry();

  // Closes what is open, then opens `address`: a text holding "://" is a whole address, any
  // other is resolved against the address that was open. A missing registry key is created
  // (with its parents) when `create` is set. False when the address cannot be opened; nothing
  // is open then.
  bool open(const RWCString& address, bool create);

  // Closes what is open; the address becomes empty.
  void close();

  // The value `name` of what is open. A name holding "://" is a whole address: whatever was
  // open is closed first, and nothing is open afterwards. With nothing open, tag 0.
  CCELL get(const RWCString& name);

  // Writes `cell` as the value `name` (a whole address as in get, its key created when
  // missing). With nothing open, nothing is written. False when the value could not be
  // written (nothing open, the key not made, the file not saved); callers that keep
  // settings report it.
  bool set(const RWCString& name, const CCELL& cell);

  // The address open now (empty when none).
  const XURL& address() const { return address_; }

 private:
  bool openKey(const XURL& address, bool create);

  CCELL getUrl(const RWCString& address);

  bool setUrl(const RWCString& address, const CCELL& cell);

  CCELL getReg(const RWCString& name) const;

  bool setReg(const RWCString& name, const CCELL& cell) const;

  static CCELL getIni(const RWCString& file, const RWCString& section, const RWCString& key);

  static bool setIni(const RWCString& file,
                     const RWCString& section,
                     const RWCString& key,
                     const CCELL& cell);

  // The INI file and section of the open address.
  RWCString iniFile() const;

  RWCString iniSection() const;

  std::optional<platform::RegKey> key_;
  XURL address_;
};

}  // namespace corvia
