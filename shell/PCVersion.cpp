/*
 * Supplies the About box texts around the version the build defines as CORVIA_VERSION; compilation
 * stops when that macro is undefined.
 */
#include "shell/PCVersion.h"

#include <string>

#ifndef CORVIA_VERSION
#error "CORVIA_VERSION is set by the build"
#endif

namespace corvia {

const char* programVersion() {
  return CORVIA_VERSION;
}

platform::AboutInfo aboutInfo(const RWCString& productName) {
  // Copied by length, so the name need not end in a null character.
  std::string name(productName.data(), productName.length());
  platform::AboutInfo info;
  info.title = "About " + name;
  info.fileDescription = name + " Agent: offline reading of chosen web sites";
  info.productVersion = std::string("Version ") + programVersion();
  info.legalCopyright = "Copyright 2026 the Corvia developers";
  info.companyName = "Corvia";
  info.legalTrademarks = "";
  return info;
}

}  // namespace corvia
