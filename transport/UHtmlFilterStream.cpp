/*
 * Splits HTML that arrives in arbitrary pieces into text, tag and raw tokens for a sink. write
 * hands text on straight from its input but collects a tag in a fixed buffer, since the tag may
 * span several writes. Reader state, held bytes and the current raw-text element carry over
 * between writes, so finish must follow the last write to release what is still pending. Token
 * pointers refer to input or temporary buffers, so a sink must copy what it keeps.
 */
#include "transport/UHtmlFilterStream.h"

#include <cstring>
#include <string>

#include "transport/UHtmlScanner.h"

namespace corvia {

// handleToken passes its kind to the sink unconverted, so both sets of numbers must agree;
// comments arrive there as kRaw.
static_assert(kTokenText == static_cast<int>(HtmlTokenKind::kText));
static_assert(kTokenStartTag == static_cast<int>(HtmlTokenKind::kStartTag));
static_assert(kTokenEndTag == static_cast<int>(HtmlTokenKind::kEndTag));
static_assert(kTokenComment == static_cast<int>(HtmlTokenKind::kRaw));

UHtmlFilterStream::UHtmlFilterStream()
    : reader_(std::make_unique<UHtmlTagReader>()),
      buffer_(std::make_unique<std::array<char, kTagBufferSize>>()) {}

UHtmlFilterStream::~UHtmlFilterStream() = default;

void UHtmlFilterStream::handTag() {
  const char* b = buffer_->data();
  int kind = reader_->kind();
  if (kind == kTokenComment) {
    handleToken(kTokenComment, b, fill_);
  } else if (kind == kTokenEndTag) {
    // Only the inside of a tag is passed on: "</b>" has fill_ 4 and gives "b" with length 1.
    handleToken(kTokenEndTag, b + 2, fill_ - 3);
  } else {
    handleToken(kTokenStartTag, b + 1, fill_ - 2);
  }
}

int32_t UHtmlFilterStream::write(const char* data, int32_t size) {
  // Bytes held back at the end of the last write are looked at again with these.
  std::string joined;
  const char* buffer = data;
  int32_t n = size;
  if (!held_.empty()) {
    joined = std::move(held_);
    held_.clear();
    joined.append(data, static_cast<size_t>(size));
    buffer = joined.data();
    n = static_cast<int32_t>(joined.size());
  }
  int32_t i = 0;
  while (i < n) {
    if (rawElement_ != nullptr) {
      bool more = false;
      int32_t end = i + UHtmlScanner::rawTextEnd(buffer + i, n - i, rawElement_, more);
      if (end > i) {
        handleToken(kTokenText, buffer + i, end - i);
      }
      if (more) {
        held_.assign(buffer + end, static_cast<size_t>(n - end));
        break;
      }
      // With rawElement_ cleared, the next turn of the loop reads the bytes from end on as
      // ordinary markup.
      if (end < n) {
        rawElement_ = nullptr;  // the end tag is read as a tag
      }
      i = end;
      continue;
    }
    if (!inTag_) {
      const void* lt = std::memchr(buffer + i, '<', static_cast<size_t>(n - i));
      int32_t end = lt == nullptr ? n : static_cast<int32_t>(static_cast<const char*>(lt) - buffer);
      if (end > i) {
        handleToken(kTokenText, buffer + i, end - i);
      }
      i = end;
      if (i < n) {
        reader_->reset();
        fill_ = 0;
        overflowed_ = false;
        inTag_ = true;
      }
      continue;
    }
    // Inside a tag: feed bytes while the reader takes them.
    int32_t rawStart = i;
    bool refused = false;
    while (i < n) {
      int32_t before = reader_->count();
      reader_->feed(buffer[i]);
      if (reader_->count() == before) {
        refused = true;
        break;
      }
      if (!overflowed_) {
        (*buffer_)[static_cast<size_t>(fill_++)] = buffer[i];
        // A tag that fills the buffer can no longer be handed out whole. The full buffer goes out
        // as raw bytes, and rawStart moves behind the current byte so that the rest follows
        // directly from the input without repeating any.
        if (fill_ == kTagBufferSize) {
          handleToken(kTokenComment, buffer_->data(), fill_);
          fill_ = 0;
          overflowed_ = true;
          rawStart = i + 1;
        }
      }
      ++i;
    }
    if (overflowed_ && i > rawStart) {
      handleToken(kTokenComment, buffer + rawStart, i - rawStart);
    }
    // A tag is handed out only when the byte behind it is refused, so one that ends exactly with a
    // write waits for the next write or finish.
    if (refused) {
      if (!overflowed_) {
        handTag();
      }
      inTag_ = false;  // the refused byte is looked at again
    }
  }
  return size;
}

void UHtmlFilterStream::finish() {
  if (!held_.empty()) {
    std::string held = std::move(held_);
    held_.clear();
    handleToken(kTokenText, held.data(), static_cast<int>(held.size()));
  }
  if (!inTag_) {
    return;
  }
  inTag_ = false;
  // The pieces of an oversized tag have already gone out, so nothing is left to send.
  if (overflowed_) {
    return;
  }
  if (reader_->state() == kScanDone) {
    handTag();
  } else if (fill_ > 0) {
    handleToken(kTokenComment, buffer_->data(), fill_);
  }
  fill_ = 0;
}

void UHtmlFilterStream::handleToken(int kind, const char* text, int length) {
  bool scriptTag = UHtmlScanner::isTagN(text, length, "script") > 0;
  // The depth drops before an end tag is sent and rises after a start tag is sent. In
  // "<script>a</script>" both outer tags thus keep their own kinds, and only "a" goes out as
  // kScript.
  if (kind == kTokenEndTag && scriptTag && scriptDepth_ > 0) {
    --scriptDepth_;
  }
  if (sink_ != nullptr) {
    if (scriptDepth_ > 0) {
      if (kind == kTokenStartTag || kind == kTokenEndTag) {
        // handTag stripped the brackets; script content must reach the sink as written, so they
        // are put back.
        std::string raw(kind == kTokenStartTag ? "<" : "</");
        raw.append(text, static_cast<size_t>(length));
        raw += '>';
        sink_->handleToken(static_cast<int>(HtmlTokenKind::kScript), raw.data(),
                           static_cast<int>(raw.size()));
      } else {
        sink_->handleToken(static_cast<int>(HtmlTokenKind::kScript), text, length);
      }
    } else {
      sink_->handleToken(kind, text, length);
    }
  }
  if (kind == kTokenStartTag) {
    rawElement_ = UHtmlScanner::rawTextElement(text, length);
    if (scriptTag) {
      ++scriptDepth_;
    }
  }
}

}  // namespace corvia
