/*
 * Holds the user's preferences and moves them to and from a registry key. load takes over the
 * values that exist and save writes the fields back, with small helpers converting to and from
 * CCELL. Each markup setting is kept twice, as the text that save writes and as the tag pair split
 * from it. The dial-up password is plain in memory and sealed when saved; unreadableGlue_ carries
 * a stored form that could not be opened from load to save.
 */
#include "shell/PCPreferences.h"

#include <optional>
#include <string>

#include "classlib/RWCRegexp.h"
#include "foundation/CCELL.h"
#include "foundation/XTrace.h"
#include "platform/SecretStore.h"
#include "transport/HttpUtil.h"
#include "transport/XRegistry.h"

namespace corvia {

namespace {

CCELL longCell(int32_t value) {
  CCELL cell;
  cell.setLong(value);
  return cell;
}

CCELL stringCell(const RWCString& value) {
  CCELL cell;
  cell.setString(value);
  return cell;
}

// Reads `name` into `out` when the value exists.
void readLong(XRegistry& reg, const char* name, int32_t& out) {
  CCELL cell = reg.get(name);
  if (cell.tag() != CCELL::Type::kNone) {
    out = cell.asLong();
  }
}

void readBool(XRegistry& reg, const char* name, bool& out) {
  CCELL cell = reg.get(name);
  if (cell.tag() != CCELL::Type::kNone) {
    out = cell.asLong() != 0;
  }
}

// The result tells a missing value from an empty one: an empty text that exists still returns true
// and replaces `out`.
bool readText(XRegistry& reg, const char* name, RWCString& out) {
  CCELL cell = reg.get(name);
  if (cell.tag() == CCELL::Type::kNone) {
    return false;
  }
  out = cell.asString();
  return true;
}

}  // namespace

// Reverses timestampingText for 0 to 2. Any text other than "top" and "bottom" gives 0.
int32_t parseTimestamping(const RWCString& text) {
  if (text == "bottom") {
    return 2;
  }
  return text == "top" ? 1 : 0;
}

RWCString timestampingText(int32_t where) {
  switch (where) {
    case 1:
      return "top";
    case 2:
      return "bottom";
    default:
      return "none";
  }
}

PCPreferences::PCPreferences() {
  // Going through the setters keeps the stored text and its split tags in step from the start.
  setInCacheMarkup("");
  setOutCacheMarkup("<em></em>");
}

PCPreferences::~PCPreferences() = default;

PCPreferences::Markup PCPreferences::split(const RWCString& text) {
  static const RWCRegexp tag("<[^>]*>");
  Markup m;
  std::optional<RWCRegexp::Match> first = tag.search(text);
  if (!first) {
    return m;
  }
  m.open = text(first->position, first->length);
  // The second search starts behind the first match: the opening em tag of the default text has
  // length 4, so it starts at 4. Text between the tags is dropped, and a lone tag leaves `close`
  // empty.
  if (std::optional<RWCRegexp::Match> second = tag.search(text, first->position + first->length)) {
    m.close = text(second->position, second->length);
  }
  return m;
}

RWCString PCPreferences::part(const Markup& m, int32_t which) {
  if (which == 2) {
    return m.open;
  }
  if (which == 3) {
    return m.close;
  }
  // Any number other than 2 and 3 gives both tags together.
  return m.open + m.close;
}

void PCPreferences::setInCacheMarkup(const RWCString& text) {
  inCacheMarkup_ = text;
  inCache_ = split(text);
}

void PCPreferences::setOutCacheMarkup(const RWCString& text) {
  outCacheMarkup_ = text;
  outCache_ = split(text);
}

RWCString PCPreferences::inCacheMarkup(int32_t which) const {
  return part(inCache_, which);
}

RWCString PCPreferences::outCacheMarkup(int32_t which) const {
  return part(outCache_, which);
}

void PCPreferences::readPassword(const RWCString& stored) {
  RWCString bytes;
  base64Decode(stored, bytes);
  std::string plain;
  switch (platform::unprotectSecret(bytes.view(), plain)) {
    case platform::UnprotectResult::kOk:
      cacheGlue_ = RWCString(std::move(plain));
      passwordState_ = PasswordState::kProtected;
      unreadableGlue_.clear();
      break;
    case platform::UnprotectResult::kNotProtected:
      // Bytes that were never sealed are taken as the password itself; the next save that can seal
      // writes them back sealed.
      cacheGlue_ = bytes;
      passwordState_ = bytes.isNull() ? PasswordState::kNone : PasswordState::kLegacy;
      unreadableGlue_.clear();
      break;
    case platform::UnprotectResult::kFailed:
      trace("PCPreferences: the stored dial-up password cannot be opened");
      cacheGlue_.clear();
      passwordState_ = PasswordState::kUnreadable;
      // This keeps the encoded text and not the decoded bytes, because save writes it back without
      // encoding it again.
      unreadableGlue_ = stored;
      break;
  }
}

void PCPreferences::load(const RWCString& key) {
  XRegistry reg;
  if (!reg.open(key, false)) {
    return;
  }
  RWCString text;
  readLong(reg, "OnlineType", onlineType_);
  readText(reg, "Connection", connection_);
  readText(reg, "ConnName", connName_);
  if (readText(reg, "Timestamping", text)) {
    timestamping_ = parseTimestamping(text);
  }
  if (readText(reg, "InCacheMarkup", text)) {
    setInCacheMarkup(text);
  }
  if (readText(reg, "OutCacheMarkup", text)) {
    setOutCacheMarkup(text);
  }
  readText(reg, "BrowserAgent", browserAgent_);
  readText(reg, "Browser", browser_);
  readText(reg, "BrowserType", browserType_);
  // Unlike the other values, a missing proxy does not keep the earlier setting: missing and empty
  // both clear it.
  if (readText(reg, "httpProxy", text) && !text.isNull()) {
    httpProxy_.set(text, XURL::kSetText);
  } else {
    httpProxy_.clear();
  }
  readBool(reg, "Help", help_);
  readBool(reg, "FirstTime", firstTime_);
  readLong(reg, "StatWinLeft", statWinLeft_);
  readLong(reg, "StatWinTop", statWinTop_);
  readLong(reg, "statwwshow", statwwshow_);
  readBool(reg, "PatchWinsock", patchWinsock_);
  readBool(reg, "AggCacher", aggCacher_);
  readLong(reg, "LastAggCacheNum", lastAggCacheNum_);
  if (readText(reg, "CacheGlue", text)) {
    readPassword(text);
  }
  readBool(reg, "AutoLaunch", autoLaunch_);
  reg.close();
}

bool PCPreferences::save(const RWCString& key) {
  XRegistry reg;
  if (!reg.open(key, true)) {
    return false;
  }
  bool saved = true;
  const auto put = [&reg, &saved](const char* name, const CCELL& cell) {
    // reg.set stands on the left so that it runs even after an earlier failure. One value that
    // cannot be written does not stop the rest, but the result stays false.
    saved = reg.set(name, cell) && saved;
  };
  put("OnlineType", longCell(onlineType_));
  put("Connection", stringCell(connection_));
  put("ConnName", stringCell(connName_));
  put("Timestamping", stringCell(timestampingText(timestamping_)));
  put("InCacheMarkup", stringCell(inCacheMarkup_));
  put("OutCacheMarkup", stringCell(outCacheMarkup_));
  put("BrowserAgent", stringCell(browserAgent_));
  put("Browser", stringCell(browser_));
  put("BrowserType", stringCell(browserType_));
  put("httpProxy", stringCell(httpProxy_.isEmpty() ? RWCString() : httpProxy_.text()));
  put("Help", longCell(help_ ? 1 : 0));
  put("FirstTime", longCell(firstTime_ ? 1 : 0));
  put("StatWinLeft", longCell(statWinLeft_));
  put("StatWinTop", longCell(statWinTop_));
  put("statwwshow", longCell(statwwshow_));
  put("PatchWinsock", longCell(patchWinsock_ ? 1 : 0));
  put("AggCacher", longCell(aggCacher_ ? 1 : 0));
  put("LastAggCacheNum", longCell(lastAggCacheNum_));
  // An empty password is stored as the empty text: there is nothing to seal. A password
  // that could not be opened at load is written back as it was, so that a key file that
  // is out of reach for one run does not cost the password for good.
  if (cacheGlue_.isNull()) {
    put("CacheGlue", stringCell(unreadableGlue_));
  } else {
    std::string blob;
    if (platform::protectSecret(cacheGlue_.view(), blob) == platform::ProtectResult::kOk) {
      // The sealed blob is binary, so base64 makes it fit for a text value. readPassword undoes
      // the two steps in reverse order.
      RWCString encoded;
      base64Encode(RWCString(std::move(blob)), encoded);
      put("CacheGlue", stringCell(encoded));
    } else {
      trace("PCPreferences: no key to seal the dial-up password; CacheGlue left as it was");
    }
  }
  put("AutoLaunch", longCell(autoLaunch_ ? 1 : 0));
  reg.close();
  return saved;
}

}  // namespace corvia
