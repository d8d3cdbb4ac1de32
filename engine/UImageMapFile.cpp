/*
 * Packs each pair into one buffer for a single Write, and reads pairs back one at a time until
 * readPair returns false.
 */
#include "engine/UImageMapFile.h"

#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"

namespace corvia {

// Probe "ab" with an empty target adds 4 + 2 + 4 + 0 = 10 bytes.
void UImageMapFile::appendPair(std::string& out, const RWCString& probe, const RWCString& target) {
  appendLengthPrefixed(out, probe);
  appendLengthPrefixed(out, target);
}

bool UImageMapFile::writePair(RWFile& file, const RWCString& probe, const RWCString& target) {
  std::string bytes;
  appendPair(bytes, probe, target);
  return file.Write(bytes.data(), bytes.size());
}

bool UImageMapFile::readPair(RWFile& file, RWCString& probe, RWCString& target) {
  if (file.CurOffset() >= file.size()) {
    return false;
  }
  try {
    // probe may already be replaced when reading target fails, so use the two only after a true
    // return.
    probe = readLengthPrefixed(file);
    target = readLengthPrefixed(file);
  } catch (const RWFileErr&) {
    return false;  // cut short or damaged: the pairs read so far stand
  }
  return true;
}

}  // namespace corvia
