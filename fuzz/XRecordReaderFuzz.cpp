// Record files and pages are read line by line and field by field. Whatever the bytes
// (NULs, lone CRs, runs of line ends), the readers must reach the end of the data. The first
// byte picks the read window, so window-boundary cases are explored too.
#include "foundation/XRecordReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/XBufferedReader.h"
#include "foundation/XMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvia;
  if (size == 0) {
    return 0;
  }
  const int32_t window = 1 + data[0] % 16;
  XMemoryStream m;
  m.write(reinterpret_cast<const char*>(data + 1), static_cast<int32_t>(size - 1));
  const auto limit = static_cast<int32_t>(size) + 2;

  m.rewind();
  {
    XBufferedReader reader(m, window);
    RWCString line;
    int32_t lines = 0;
    while (reader.readLine(line)) {
      if (++lines > limit) {
        std::abort();
      }
    }
  }
  m.rewind();
  {
    XBufferedReader reader(m, window);
    XRecordReader records(reader, "\t,");
    int32_t rows = 0;
    RWCString field;
    while (records.next()) {
      if (++rows > limit) {
        std::abort();
      }
      records.field(0, field);
      records.field(1, field);
    }
  }
  return 0;
}
