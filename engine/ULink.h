// ULink: one link handed between the crawler, the session and the fetch agents: what kind
// of link it is and the URL it names. The kinds are stored and logged as numbers and never
// change.
#pragma once

#include <cstdint>

#include "transport/XURL.h"

namespace corvia {

class ULink {
 public:
  enum Kind : int32_t {
    kStartPage = 1,
    kLink = 2,
    kInline = 3,  // an image or other item shown inside a page
    kSibling = 4,
    kAdjunct = 5,
    kSpecial = 6,
    kImageMap = 7,
  };

  ULink() = default;

  ULink(int32_t linkKind, const XURL& linkUrl) : kind(linkKind), url(linkUrl) {}

  int32_t kind = kLink;
  XURL url;
};

}  // namespace corvia
