#include "engine/UImageMapGenerator.h"

#include <algorithm>
#include <string>

namespace corvia {

std::vector<std::pair<int32_t, int32_t>> UImageMapGenerator::gridPoints(int32_t width,
                                                                        int32_t height) {
  std::vector<std::pair<int32_t, int32_t>> points;
  if (width <= 0 || height <= 0) {
    return points;
  }
  const int32_t xStep = width < 60 ? std::max(1, width / 4) : 32;
  const int32_t yStep = height < 60 ? std::max(2, height / 4) : 16;
  bool firstColumn = true;
  for (int32_t y = yStep / 2; y < height; y += yStep) {
    for (int32_t x = firstColumn ? 1 : xStep / 2; x < width; x += xStep) {
      points.emplace_back(x, y);
    }
    firstColumn = !firstColumn;
  }
  return points;
}

RWCString UImageMapGenerator::probeUrl(const XURL& map, int32_t x, int32_t y) {
  return map.text(XURL::kFormNoQuery) + "?" + RWCString(std::to_string(x)) + "," +
         RWCString(std::to_string(y));
}

}  // namespace corvia
