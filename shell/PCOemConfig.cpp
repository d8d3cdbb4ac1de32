/*
 * Fills the settings from name=value text. load points the object at a directory and opens the
 * file there; read gathers the stream, parses it once and hands the list to the take helpers,
 * which copy each key found into its field. Nothing is reset first, so a second read changes only
 * the keys it finds.
 */
#include "shell/PCOemConfig.h"

#include <memory>
#include <optional>

#include "foundation/CCELL.h"
#include "foundation/XAttrList.h"
#include "foundation/XFileStream.h"
#include "foundation/XInStream.h"

namespace corvia {

namespace {

// The cell of the value of `key`, or nothing when the key is absent.
std::optional<CCELL> valueOf(const XAttrList& list, const char* key) {
  RWCString value;
  if (!list.findValue(key, value)) {
    return std::nullopt;
  }
  CCELL cell;
  cell.setString(value);
  return cell;
}

// The value text as it stands.
void takeRaw(const XAttrList& list, const char* key, RWCString& field) {
  RWCString value;
  if (list.findValue(key, value)) {
    field = value;
  }
}

void takeText(const XAttrList& list, const char* key, RWCString& field) {
  if (std::optional<CCELL> cell = valueOf(list, key)) {
    field = cell->asString();
  }
}

void takeBool(const XAttrList& list, const char* key, bool& field) {
  if (std::optional<CCELL> cell = valueOf(list, key)) {
    field = cell->asBool();
  }
}

void takeLong(const XAttrList& list, const char* key, int32_t& field) {
  if (std::optional<CCELL> cell = valueOf(list, key)) {
    field = cell->asLong();
  }
}

}  // namespace

PCOemConfig::PCOemConfig() {
  setToCurrentDirectory();
}

void PCOemConfig::load(const XPath& directory) {
  // The base assignment replaces the path part alone and must come before openFile, which looks in
  // that directory.
  XPath::operator=(directory);
  std::unique_ptr<XFileStream> file = openFile("oem.cfg", XFileStream::kRead);
  if (file != nullptr) {
    read(*file);
  }
}

void PCOemConfig::read(XInStream& in) {
  RWCString text;
  char buffer[4096];
  // Chunks are joined until a result of zero or less, so a read error ends the loop as the end of
  // the file does, and the text gathered so far is still parsed.
  for (;;) {
    const int32_t got = in.read(buffer, static_cast<int32_t>(sizeof buffer));
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  const XAttrList list(text, " \r\n\t");
  if (std::optional<CCELL> cell = valueOf(list, "proxyport")) {
    // A port of 70000, or text that reads as 0, fails the range test and leaves the earlier value,
    // 384 by default.
    const int32_t port = cell->asLong();
    if (port >= 1 && port <= 65535) {
      proxyPort_ = port;  // any other number would be cut down by the socket layer
    }
  }
  takeBool(list, "templatecaching", templateCaching_);
  takeRaw(list, "loggercommandline", loggerCommandLine_);
  takeRaw(list, "patchspecurl", patchSpecUrl_);
  takeText(list, "registrypath", registryPath_);
  takeText(list, "preferredexe", preferredExe_);
  takeText(list, "versionid", versionId_);
  takeText(list, "productname", productName_);
  takeText(list, "productclass", productClass_);
  takeBool(list, "sethomepage", setsHomePage_);
  takeBool(list, "showsplash", showSplash_);
  takeLong(list, "patchcheckfreq", patchCheckFreq_);
  takeText(list, "proxyaddress", proxyAddress_);
}

}  // namespace corvia
