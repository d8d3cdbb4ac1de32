// ULink: one link handed between the crawler, the dig agent, the session and the fetch
// agents: what kind of link it is, the URL it names and, for an image map, the record of the
// image inside its anchor. The kinds are stored and logged as numbers and never change.
#pragma once

#include <cstdint>
#include <memory>

#include "transport/XURL.h"

namespace corvia {

// An image with "ismap" inside an anchor: the anchor's URL (the map), the image's URL and
// the size the page gives it (0 when it gives none).
class UImageMapInfo {
 public:
  UImageMapInfo() = default;

  UImageMapInfo(const XURL& map, const XURL& image, int32_t w, int32_t h)
      : mapUrl(map), imageUrl(image), width(w), height(h) {}

  virtual ~UImageMapInfo() = default;
  UImageMapInfo(const UImageMapInfo&) = default;
  UImageMapInfo& operator=(const UImageMapInfo&) = default;
  UImageMapInfo(UImageMapInfo&&) = default;
  UImageMapInfo& operator=(UImageMapInfo&&) = default;

  XURL mapUrl;
  XURL imageUrl;
  int32_t width = 0;
  int32_t height = 0;
};

class ULink {
 public:
  enum Kind : int32_t {
    kNotALink = 0,
    kStartPage = 1,
    kLink = 2,
    kInline = 3,  // an image or other item shown inside a page
    kSibling = 4,
    kAdjunct = 5,
    kSpecial = 6,
    kImageMap = 7,
  };

  // Redirects and refreshes followed in a row before a chain is given up.
  static constexpr int32_t kMaxHops = 10;

  ULink() = default;

  ULink(int32_t linkKind, const XURL& linkUrl) : kind(linkKind), url(linkUrl) {}

  // A kind-7 link to the record's map URL, holding a copy of the record.
  explicit ULink(const UImageMapInfo& info)
      : kind(kImageMap), url(info.mapUrl), imageMap(std::make_unique<UImageMapInfo>(info)) {}

  virtual ~ULink() = default;

  ULink(const ULink& other) : kind(other.kind), url(other.url), hops(other.hops) {
    if (other.imageMap != nullptr) {
      imageMap = std::make_unique<UImageMapInfo>(*other.imageMap);
    }
  }

  ULink& operator=(const ULink& other) {
    if (this != &other) {
      ULink copy(other);
      kind = copy.kind;
      url = copy.url;
      hops = copy.hops;
      imageMap = std::move(copy.imageMap);
    }
    return *this;
  }

  ULink(ULink&&) = default;
  ULink& operator=(ULink&&) = default;

  int32_t kind = kLink;
  XURL url;
  // Redirects and refreshes that led to this link one after the other (0 for other links).
  int32_t hops = 0;
  std::unique_ptr<UImageMapInfo> imageMap;  // kind 7 only
};

using ULinkKind = ULink::Kind;

}  // namespace corvia
