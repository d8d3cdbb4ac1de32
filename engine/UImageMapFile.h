// UImageMapFile: the layout of an image-map data file, the data file of a cache entry of
// kind 3. It holds pairs of texts, in the order the server's answers arrived:
//   text  probe URL   the map URL without query and fragment, "?", x, ",", y
//   text  target      where the server sent that point; empty for "no content"
// A text is a uint32 little-endian byte count followed by the bytes, without terminator.
// The one writer and the one reader of the layout; tests build files with appendPair.
#pragma once

#include <string>

#include "classlib/RWCString.h"

namespace corvia {

class RWFile;

class UImageMapFile {
 public:
  // Appends the bytes of one pair to `out`.
  static void appendPair(std::string& out, const RWCString& probe, const RWCString& target);

  // Writes one pair at the file's offset; false when the file does not take it whole.
  [[nodiscard]] static bool writePair(RWFile& file,
                                      const RWCString& probe,
                                      const RWCString& target);

  // Reads the pair at the file's offset. False at the end of the file, and when the file
  // ends inside the pair or a byte count runs past its end (a damaged file is never an
  // allocation of that size).
  [[nodiscard]] static bool readPair(RWFile& file, RWCString& probe, RWCString& target);
};

}  // namespace corvia
