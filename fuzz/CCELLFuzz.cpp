// Cells are filled from registry and INI values, records and page variables. A string cell
// holding any bytes must convert without fault: spans are never negative, and a parsed time
// writes a text that parses back to the same time.
#include "foundation/CCELL.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvia;
  static const bool zoneSet = [] {
    // A fixed zone with summer time, so the round trip also meets skipped and repeated hours.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    XTime::setClock([] { return int64_t{858070800}; });
    return true;
  }();
  (void)zoneSet;
  const RWCString text(reinterpret_cast<const char*>(data), size);
  CCELL cell;
  cell.setString(text);
  (void)cell.asLong();
  if (cell.asTimeSpan().seconds() < 0) {
    std::abort();
  }
  const XTime parsed = cell.asTime();
  if (parsed.isValid() && parsed.seconds() != XTime::kMax) {
    CCELL out;
    out.setTime(parsed);
    CCELL back;
    back.setString(out.asString());
    // A repeated hour in autumn may read back as its other occurrence, one hour apart.
    const int64_t diff = back.asTime() - parsed;
    if (diff != 0 && diff != 3600 && diff != -3600) {
      std::abort();
    }
  }
  CCELL copy;
  copy.assign(cell);
  (void)copy.asBool();
  if (cell.tag() != CCELL::Type::kString || copy.tag() != CCELL::Type::kString) {
    std::abort();
  }
  return 0;
}
