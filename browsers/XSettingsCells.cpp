/*
 * Turns browser settings into cells and back, and gives registry keys and INI sections one
 * interface. An XSettingsPlace is made by registryKey() or iniSection() and must be opened before
 * get() and set() have any effect. Its writes go through its XRegistry, but INI reads go through
 * iniCell(), which keeps a missing key apart from an empty value.
 */
#include "browsers/XSettingsCells.h"

#include <optional>

#include "platform/Profile.h"
#include "transport/XRegistry.h"

namespace corvia {

CCELL stringCell(const RWCString& text) {
  CCELL cell;
  cell.setString(text);
  return cell;
}

CCELL longCell(int32_t value) {
  CCELL cell;
  cell.setLong(value);
  return cell;
}

RWCString cellText(const CCELL& cell) {
  if (!isPresent(cell)) {
    return RWCString();
  }
  // asString() is called on a copy, so the caller's cell stays as it is.
  CCELL copy = cell;
  return copy.asString();
}

RWCString iniAddressPath(const std::string& path) {
  std::string p = path;
  bool drive = false;
  for (char& c : p) {
    if (c == '/') {
      c = '\\';
    } else if (c == ':' && !drive) {
      // Only the first colon becomes a bar: "C:/web/a.ini" gives "C|\web\a.ini".
      c = '|';
      drive = true;
    }
  }
  return RWCString(std::move(p));
}

std::string iniFileName(const RWCString& addressPath) {
  std::string p = addressPath.str();
  size_t bar = p.find('|');
  if (bar != std::string::npos) {
    // Only the first bar is turned back; the backslashes stay.
    p[bar] = ':';
  }
  return p;
}

CCELL iniCell(const RWCString& addressPath, const RWCString& section, const RWCString& key) {
  std::optional<std::string> value =
      platform::getProfileString(iniFileName(addressPath), section.view(), key.view());
  if (!value) {
    return CCELL();
  }
  return stringCell(RWCString(std::move(*value)));
}

XURL httpUrl(const RWCString& host, const RWCString& port) {
  XURL url;
  if (host.isNull()) {
    // Without a host the port is ignored.
    return url;
  }
  RWCString text = "http://" + host;
  if (!port.isNull()) {
    text += ":" + port;
  }
  url.set(text, XURL::kSetText);
  return url;
}

XSettingsPlace::XSettingsPlace() : registry_(std::make_unique<XRegistry>()) {}

// Defaulted here rather than in the header, because unique_ptr needs the complete XRegistry to
// destroy it.
XSettingsPlace::XSettingsPlace(XSettingsPlace&&) noexcept = default;

XSettingsPlace& XSettingsPlace::operator=(XSettingsPlace&&) noexcept = default;

XSettingsPlace::~XSettingsPlace() = default;

XSettingsPlace XSettingsPlace::registryKey(const RWCString& keyAddress) {
  XSettingsPlace place;
  place.address_ = keyAddress;
  return place;
}

XSettingsPlace XSettingsPlace::iniSection(const RWCString& iniPath, const RWCString& section) {
  XSettingsPlace place;
  place.ini_ = true;
  place.address_ = iniPath;
  place.section_ = section;
  return place;
}

bool XSettingsPlace::open(bool create) {
  if (ini_) {
    open_ = registry_->open("inifile://" + address_ + "/" + section_ + "/", false);
  } else {
    open_ = registry_->open(address_, create);
  }
  return open_;
}

CCELL XSettingsPlace::get(const RWCString& name) {
  if (!open_) {
    return CCELL();
  }
  if (ini_) {
    return iniCell(address_, section_, name);
  }
  return registry_->get(name);
}

void XSettingsPlace::set(const RWCString& name, const CCELL& cell) {
  // A place that did not open drops the write silently.
  if (open_) {
    registry_->set(name, cell);
  }
}

}  // namespace corvia
