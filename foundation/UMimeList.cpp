#include "foundation/UMimeList.h"

#include "foundation/XTextHelpers.h"

namespace corvia {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

void UMimeList::add(const RWCString& text) {
  if (text.index(',', 0) == RWCString::kNpos) {
    addPiece(text);
    return;
  }
  XStringList pieces;
  pieces.split(text);
  for (const RWCString& piece : pieces) {
    addPiece(piece);
  }
}

void UMimeList::addPiece(const RWCString& piece) {
  // Blanks after a comma ("text/html, image/gif") would make a pattern that never matches;
  // MIME types hold no blanks, so trimming them changes no valid entry.
  size_t begin = 0;
  size_t end = piece.length();
  while (begin < end && isBlank(piece[begin])) {
    ++begin;
  }
  while (end > begin && isBlank(piece[end - 1])) {
    --end;
  }
  const RWCString entry = piece(begin, end - begin);
  if (entry.isNull() || entry.index('/', 0) == RWCString::kNpos || index(entry) != -1) {
    return;
  }
  items_.push_back(entry);
}

bool UMimeList::matches(const RWCString& type) const {
  if (items_.empty()) {
    return true;
  }
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    if (wildcardMatch(type, *it, '*')) {
      return true;
    }
  }
  return false;
}

}  // namespace corvia
