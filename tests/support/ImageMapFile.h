// The bytes of a stored image map, for tests that put one into a cache by hand, in the
// cache's own layout (engine/UImageMapFile.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/UImageMapFile.h"

namespace corvia::test {

inline std::string imageMapFile(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [probe, target] : pairs) {
    UImageMapFile::appendPair(out, RWCString(probe), RWCString(target));
  }
  return out;
}

}  // namespace corvia::test
