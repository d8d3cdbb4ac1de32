// UImageMapGenerator: the probing of one server-side image map. A server-side map answers a
// click, the map URL with the query "x,y", with a redirect to the target of that point; to
// make such a map work offline a delivery asks the server for a grid of points over the
// image and keeps, for every point, where the server sent it.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/RWCString.h"
#include "transport/XURL.h"

namespace corvia {

class UImageMapGenerator {
 public:
  // The grid over an image of `width` x `height`: 32 apart across and 16 down, closer on an
  // image under 60 (a quarter of the side, at least 1 across and 2 down). Rows start half a
  // step down; the rows' first points alternate between 1 and half a step across.
  static std::vector<std::pair<int32_t, int32_t>> gridPoints(int32_t width, int32_t height);

  // The probe URL of (x, y): the map URL without query and fragment, "?", x, ",", y.
  static RWCString probeUrl(const XURL& map, int32_t x, int32_t y);
};

}  // namespace corvia
