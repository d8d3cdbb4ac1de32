// Command texts come from any page a browser shows through the proxy and from command lines.
// Parsing must end, never leave a command without its first entry, and each pair that goes
// to the other pairs must read back as one pair.
#include "proxy/PCCommand.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/XAttrList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvia::PCCommand;
  using corvia::RWCString;
  using corvia::XAttrList;
  const RWCString text(reinterpret_cast<const char*>(data), size);
  PCCommand command;
  XAttrList others("", "&");
  const bool parsed = command.parse(text, &others);
  if (!parsed && (!command.commands().empty() || !command.params().empty())) {
    std::abort();
  }
  XAttrList back(others.text("&"), "&");
  if (back.count() != others.count()) {
    std::abort();
  }
  RWCString value;
  (void)command.getParam(PCCommand::kPackage, value);
  return 0;
}
