/*
 * Renders up to two banners into memory at construction and copies each into the output at a point
 * found from the token stream. The caller runs before, writes the token itself, then runs after,
 * for each token in page order, and calls emit at the end. A non-null stream means that its banner
 * is still pending, and write clears it, so no other flag is needed.
 */
#include "proxy/UBannerInserter.h"

#include "foundation/XMemoryStream.h"
#include "foundation/XOutStream.h"
#include "proxy/PCProxyOwner.h"
#include "transport/UHtmlScanner.h"
#include "transport/UHtmlTokenSink.h"

namespace corvia {

namespace {

constexpr int kText = static_cast<int>(HtmlTokenKind::kText);
constexpr int kStartTag = static_cast<int>(HtmlTokenKind::kStartTag);
constexpr int kEndTag = static_cast<int>(HtmlTokenKind::kEndTag);

bool isTag(const char* text, int length, const char* name) {
  return UHtmlScanner::isTagN(text, length, name) > 0;
}

// Blank, tab, line feed, vertical tab, form feed and carriage return.
bool isBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool hasVisibleText(const char* text, int length) {
  for (int i = 0; i < length; ++i) {
    if (!isBlank(text[i])) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<XMemoryStream> render(PCProxyOwner& pages, const RWCString& name, int32_t& length) {
  if (name.isNull()) {
    return nullptr;
  }
  auto part = std::make_unique<XMemoryStream>();
  (void)pages.renderBanner(name, *part);  // a missing template leaves what the renderer wrote
  length = part->size();
  part->seek(0);
  return part;
}

}  // namespace

UBannerInserter::UBannerInserter(XOutStream& output,
                                 PCProxyOwner& pages,
                                 const RWCString& topName,
                                 const RWCString& bottomName)
    : output_(output),
      top_(render(pages, topName, topLength_)),
      bottom_(render(pages, bottomName, bottomLength_)) {}

UBannerInserter::~UBannerInserter() = default;

void UBannerInserter::before(int kind, const char* text, int length) {
  if (top_ != nullptr) {
    // Head and title are counted together: "<head><title>" gives 2, and text is passed over until
    // after has seen both end tags and brought the count back to 0.
    if (kind == kStartTag && (isTag(text, length, "head") || isTag(text, length, "title"))) {
      ++depth_;
      return;
    }
    if (depth_ == 0) {
      if (kind == kStartTag) {
        // body is skipped because after writes the banner behind that tag.
        if (!isTag(text, length, "body") && !isTag(text, length, "html") &&
            !isTag(text, length, "meta")) {
          write(top_);
        }
      } else if (kind == kText && hasVisibleText(text, length)) {
        write(top_);
      }
      // An end tag outside the head also returns here while the top part is pending, so the bottom
      // part cannot go out ahead of it.
      return;
    }
  }
  if (kind == kEndTag && bottom_ != nullptr &&
      (isTag(text, length, "body") || isTag(text, length, "html"))) {
    write(bottom_);
  }
}

void UBannerInserter::after(int kind, const char* text, int length) {
  if (top_ == nullptr) {
    return;
  }
  if (kind == kStartTag && isTag(text, length, "body")) {
    write(top_);
  } else if (kind == kEndTag && (isTag(text, length, "head") || isTag(text, length, "title"))) {
    --depth_;
  }
}

void UBannerInserter::emit(bool top, bool bottom) {
  if (top && top_ != nullptr) {
    write(top_);
  }
  if (bottom && bottom_ != nullptr) {
    write(bottom_);
  }
}

void UBannerInserter::write(std::unique_ptr<XMemoryStream>& part) {
  // Moving first empties the member, so the part counts as written even if the copy fails.
  std::unique_ptr<XMemoryStream> taken = std::move(part);
  (void)taken->copyTo(output_);
}

}  // namespace corvia
