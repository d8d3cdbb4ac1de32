// UBannerInserter: places a rendered top part and bottom part into an HTML page as its
// tokens are written. The top part goes just after the page's body tag or, in a page
// without one, before the first visible text or the first tag outside the head other than
// html and meta; the bottom part goes just before the closing body (or html) tag. A part
// that is still pending when the page ends is written by emit, the top part first. Each part
// is written at most once. The relay uses it for its tool frame, the cached-page answer for
// the freshness banners.
#pragma once

#include <cstdint>
#include <memory>

#include "classlib/RWCString.h"

namespace corvia {

class PCProxyOwner;
class XMemoryStream;
class XOutStream;

class UBannerInserter {
 public:
  // Renders each named template (an empty name gives no part) through `pages` into memory, as
  // a banner (PCProxyOwner::renderBanner: without the command token).
  // `output` is borrowed and must outlive the inserter; `pages` is used only here. A
  // template that cannot be found renders as the page renderer says (its text, or nothing).
  UBannerInserter(XOutStream& output,
                  PCProxyOwner& pages,
                  const RWCString& topName,
                  const RWCString& bottomName);

  // The parts still pending are dropped unwritten.
  ~UBannerInserter();
  UBannerInserter(const UBannerInserter&) = delete;
  UBannerInserter& operator=(const UBannerInserter&) = delete;

  // Run before a token (kind as HtmlTokenKind, tag texts without "<", "</" and ">") is
  // written: writes a part that belongs before it.
  void before(int kind, const char* text, int length);

  // Run after the token is written: writes the top part after a body tag.
  void after(int kind, const char* text, int length);

  // Writes each flagged part that is still pending.
  void emit(bool top, bool bottom);

  // The parts' lengths in bytes (0 for none); a written part keeps its length.
  int32_t topLength() const { return topLength_; }

  int32_t bottomLength() const { return bottomLength_; }

  bool topPending() const { return top_ != nullptr; }

  bool bottomPending() const { return bottom_ != nullptr; }

 private:
  // Copies the part to the output and drops it.
  void write(std::unique_ptr<XMemoryStream>& part);

  XOutStream& output_;
  int32_t depth_ = 0;  // head and title elements open while the top part is pending
  // Before the parts: their initialisers set them.
  int32_t topLength_ = 0;
  int32_t bottomLength_ = 0;
  std::unique_ptr<XMemoryStream> top_;
  std::unique_ptr<XMemoryStream> bottom_;
};

}  // namespace corvia
