#include "foundation/XTrace.h"

namespace corvia {

int trace(const char* /*format*/, ...) {
  return 0;
}

}  // namespace corvia
