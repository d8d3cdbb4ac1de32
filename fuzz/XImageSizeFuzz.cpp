// The size readers take the head of any image a site serves. Whatever the bytes, both must
// reach an answer without reading past the end, and a size they give must be one that two
// bytes can hold.
#include "foundation/XImageSize.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/XMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvia;
  XMemoryStream m;
  m.write(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  m.rewind();
  int32_t width = 0;
  int32_t height = 0;
  XGifSize gif;
  if (gif.getSize(m, width, height) &&
      (width < 0 || width > 0xFFFF || height < 0 || height > 0xFFFF)) {
    std::abort();
  }
  m.rewind();
  XJpegSize jpeg;
  width = 0;
  height = 0;
  if (!jpeg.getSize(m, width, height) || width < -32768 || width > 32767 || height < -32768 ||
      height > 32767) {
    std::abort();
  }
  return 0;
}
