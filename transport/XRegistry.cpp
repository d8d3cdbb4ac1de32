/*
 * Reads and writes named values as cells, in Windows registry keys or in ini files as the scheme
 * of the opened address decides. An open key_ sends get and set to the registry; without one, an
 * ini scheme in address_ sends them to the profile calls. A name that is itself a full address
 * goes through getUrl or setUrl, which close what is open, open the place named, call get or set
 * again with the file name and close, so nothing is open afterwards. Registry values that fit no
 * cell type travel hidden in cells tagged as empty.
 */
#include "transport/XRegistry.h"

#include "platform/Profile.h"

namespace corvia {

namespace {

// A tag-0 cell whose string slot begins with this carries a registry value that no cell type
// can hold: the marker, the type as 4 bytes little-endian, then the data.
constexpr char kCarriedMarker[] = "\x01\x02XRegistry-raw\x02\x01";
// The terminating NUL is left out; the marker holds no other, so carried() can compare with it as
// a C string.
constexpr size_t kCarriedMarkerLength = sizeof kCarriedMarker - 1;

// The string slot of `cell`, whatever its tag (asString of a non-string tag would overwrite
// the slot).
RWCString stringSlot(const CCELL& cell) {
  CCELL probe = cell;
  probe.setTag(CCELL::Type::kString);
  return probe.asString();
}

// The type goes in low byte first (type 7 becomes 07 00 00 00). The tag none leads setReg to its
// default case, where carried() finds the value again.
CCELL carry(const platform::RegValue& value) {
  RWCString slot(kCarriedMarker, kCarriedMarkerLength);
  for (int shift = 0; shift < 32; shift += 8) {
    slot += static_cast<char>((value.type >> shift) & 0xff);
  }
  slot.append(value.data.data(), value.data.size());
  CCELL cell;
  cell.setString(slot);
  cell.setTag(CCELL::Type::kNone);
  return cell;
}

std::optional<platform::RegValue> carried(const CCELL& cell) {
  const RWCString slot = stringSlot(cell);
  if (slot.length() < kCarriedMarkerLength + 4 ||
      slot.view().substr(0, kCarriedMarkerLength) != kCarriedMarker) {
    return std::nullopt;
  }
  platform::RegValue value;
  for (size_t i = 4; i-- > 0;) {
    value.type = value.type << 8 | static_cast<unsigned char>(slot[kCarriedMarkerLength + i]);
  }
  value.data = slot.str().substr(kCarriedMarkerLength + 4);
  return value;
}

// Low byte first whatever the machine's own order: 258 becomes 02 01 00 00.
std::string dword(uint32_t v) {
  std::string bytes(4, '\0');
  for (size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  }
  return bytes;
}

// Needs at least four bytes, which getReg checks beforehand. The unsigned char cast keeps high
// bytes from being sign-extended into the others; four ff bytes give -1.
int32_t fromDword(const std::string& bytes) {
  uint32_t v = 0;
  for (size_t i = 4; i-- > 0;) {
    v = v << 8 | static_cast<unsigned char>(bytes[i]);
  }
  return static_cast<int32_t>(v);
}

// The directory of `address` without its leading and trailing "/".
RWCString innerDirectory(const XURL& address) {
  RWCString dir = address.text(XURL::kFormDirectory);
  // The emptiness test comes first because a directory made of slashes alone is used up
  // completely.
  while (!dir.isNull() && dir[0] == '/') {
    dir.remove(0, 1);
  }
  while (!dir.isNull() && dir[dir.length() - 1] == '/') {
    dir.remove(dir.length() - 1);
  }
  return dir;
}

}  // namespace

XRegistry::~XRegistry() {
  close();
}

bool XRegistry::open(const RWCString& address, bool create) {
  // close() clears address_, so it is copied first: an address without "://" is resolved against
  // the one open until now. When resolving or opening fails, nothing is open any more.
  XURL target = address_;
  close();
  const bool whole = address.contains("://");
  if (!target.set(address, whole ? XURL::kSetText : XURL::kSetResolve)) {
    return false;
  }
  return openKey(target, create);
}

void XRegistry::close() {
  key_.reset();
  address_.clear();
}

bool XRegistry::openKey(const XURL& address, bool create) {
  const int scheme = address.scheme();
  if (scheme == kSchemeIniFile) {
    // No file is looked at here, and create has no effect on an ini address.
    address_ = address;
    return true;
  }
  if (scheme != kSchemeRegistry) {
    return false;
  }
  const RWCString host = address.text(XURL::kFormHost);
  platform::RegRoot root;
  if (host.isEqualNoCase("HKEY_CURRENT_USER")) {
    root = platform::RegRoot::kCurrentUser;
  } else if (host.isEqualNoCase("HKEY_LOCAL_MACHINE")) {
    root = platform::RegRoot::kLocalMachine;
  } else {
    return false;
  }
  // The directory /a/b/ becomes a\b, with the separator that registry paths use.
  std::string path = innerDirectory(address).str();
  for (char& c : path) {
    c = c == '/' ? '\\' : c;
  }
  std::optional<platform::RegKey> key = platform::RegKey::open(root, path);
  if (!key && create) {
    key = platform::RegKey::create(root, path);
  }
  if (!key) {
    return false;
  }
  key_ = std::move(key);
  address_ = address;
  return true;
}

CCELL XRegistry::get(const RWCString& name) {
  if (name.contains("://")) {
    return getUrl(name);
  }
  if (key_) {
    return getReg(name);
  }
  if (address_.scheme() == kSchemeIniFile) {
    return getIni(iniFile(), iniSection(), name);
  }
  return CCELL();
}

bool XRegistry::set(const RWCString& name, const CCELL& cell) {
  if (name.contains("://")) {
    return setUrl(name, cell);
  }
  if (key_) {
    return setReg(name, cell);
  }
  if (address_.scheme() == kSchemeIniFile) {
    XURL resolved = address_;
    return resolved.set(name, XURL::kSetResolve) &&
           setIni(iniFile(), iniSection(), resolved.text(XURL::kFormFileName), cell);
  }
  return false;
}

CCELL XRegistry::getUrl(const RWCString& address) {
  // The address's directory names the key and its file name the value. The key is opened without
  // create, so a read adds none; setUrl does create it.
  close();
  XURL url;
  url.set(address, XURL::kSetText);
  if (!openKey(url, false)) {
    return CCELL();
  }
  CCELL cell = get(url.text(XURL::kFormFileName));
  close();
  return cell;
}

bool XRegistry::setUrl(const RWCString& address, const CCELL& cell) {
  close();
  XURL url;
  url.set(address, XURL::kSetText);
  if (!openKey(url, true)) {
    return false;
  }
  const bool written = set(url.text(XURL::kFormFileName), cell);
  close();
  return written;
}

CCELL XRegistry::getReg(const RWCString& name) const {
  CCELL cell;
  const std::optional<platform::RegValue> value = key_->query(name.view());
  if (!value) {
    return cell;
  }
  // fromDword reads exactly four bytes, so a dword or binary value of another size is carried raw.
  const bool fourBytes = value->data.size() == 4;
  if ((value->type == platform::kRegDword || value->type == platform::kRegBinary) && fourBytes) {
    cell.setLong(fromDword(value->data));
  } else if (value->type == platform::kRegSz) {
    std::string text = value->data;
    // One trailing NUL is dropped here and setReg adds one, so a string keeps its length when it
    // is read and written back.
    if (!text.empty() && text.back() == '\0') {
      text.pop_back();
    }
    cell.setString(RWCString(std::move(text)));
  } else {
    cell = carry(*value);
  }
  return cell;
}

bool XRegistry::setReg(const RWCString& name, const CCELL& cell) const {
  CCELL value = cell;
  switch (cell.tag()) {
    case CCELL::Type::kString:
      return key_->setValue(name.view(),
                            {platform::kRegSz, value.asString().str() + std::string(1, '\0')});
    case CCELL::Type::kLong:
      return key_->setValue(name.view(),
                            {platform::kRegDword, dword(static_cast<uint32_t>(value.asLong()))});
    case CCELL::Type::kBool:
      return key_->setValue(name.view(), {platform::kRegDword, dword(value.asBool() ? 1 : 0)});
    case CCELL::Type::kDouble:
    case CCELL::Type::kTime:
    case CCELL::Type::kTimeSpan:
      return true;  // not written: the callers convert these themselves
    default:
      // A cell made by carry() is written with its own type and data; one without the marker
      // deletes the value.
      if (std::optional<platform::RegValue> raw = carried(cell)) {
        return key_->setValue(name.view(), *raw);
      }
      // Deleting a value that is not there leaves what was asked for.
      return key_->deleteValue(name.view()) || !key_->query(name.view());
  }
}

CCELL XRegistry::getIni(const RWCString& file, const RWCString& section, const RWCString& key) {
  CCELL cell;
  const std::optional<std::string> value =
      platform::getProfileString(file.view(), section.view(), key.view());
  if (value) {
    cell.setString(RWCString(*value));
  }
  // A missing key is an empty cell (tag 0), so that writing the cell back removes the key
  // again instead of writing it with an empty value.
  return cell;
}

bool XRegistry::setIni(const RWCString& file,
                       const RWCString& section,
                       const RWCString& key,
                       const CCELL& cell) {
  // An empty cell deletes the key, the counterpart of what getIni returns for a missing one.
  if (cell.tag() == CCELL::Type::kNone) {
    return platform::deleteProfileKey(file.view(), section.view(), key.view());
  }
  CCELL value = cell;
  return platform::writeProfileString(file.view(), section.view(), key.view(),
                                      value.asString().view());
}

RWCString XRegistry::iniFile() const {
  RWCString file = address_.text(XURL::kFormHost);
  // The first '|' in the host stands for the drive's colon: c|\x.ini names c:\x.ini.
  const size_t bar = file.first('|');
  if (bar != RWCString::kNpos) {
    file[bar] = ':';
  }
  return file;
}

RWCString XRegistry::iniSection() const {
  // Inner slashes stay as they are, unlike in openKey's registry path: /a/b/ gives the section
  // a/b.
  return innerDirectory(address_);
}

}  // namespace corvia
