#include "transport/CHttpRequestReader.h"

#include <string_view>

#include "transport/CConnection.h"
#include "transport/TransportEvents.h"

namespace corvia {

namespace {

// The next blank-separated word of `line` from `pos`.
std::string_view nextWord(std::string_view line, size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
    ++pos;
  }
  size_t start = pos;
  while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') {
    ++pos;
  }
  return line.substr(start, pos - start);
}

}  // namespace

int32_t CHttpRequestReader::Input::write(const char* buffer, int32_t n) {
  // Bytes after the request, or beyond what any limit allows, are dropped; the connection
  // must not see a refusal, which it would report as a receive failure.
  if (!reader_.finished_ && n > 0 && reader_.bytes_.size() <= kMaxHeadSize + kMaxBodySize) {
    reader_.bytes_.append(buffer, static_cast<size_t>(n));
  }
  return n;
}

CHttpRequestReader::CHttpRequestReader() = default;

CHttpRequestReader::~CHttpRequestReader() = default;

void CHttpRequestReader::attach(CConnection& connection, UListener* owner) {
  owner_ = owner;
  connection.setDataSink(&input_, this, kEventReaderData);
}

void CHttpRequestReader::receive(const char* bytes, size_t n) {
  input_.write(bytes, static_cast<int32_t>(n));
  notify(kEventReaderData, 0);
}

void CHttpRequestReader::notify(int /*event*/, int /*argument*/) {
  if (finished_ || !parse()) {
    return;
  }
  // The owner may delete this reader: nothing after this call.
  if (owner_ != nullptr) {
    owner_->notify(kEventRequestRead, 0);
  }
}

void CHttpRequestReader::finish(int failStatus) {
  failStatus_ = failStatus;
  finished_ = true;
  stage_ = Stage::kDone;
  bytes_.clear();
  bytes_.shrink_to_fit();
  pos_ = 0;
}

bool CHttpRequestReader::parseRequestLine() {
  std::string_view data = bytes_;
  for (;;) {
    size_t end = data.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos || (data[end] == '\r' && end + 1 == data.size())) {
      // No line end yet, or a CR that an LF may still follow.
      // Measured without a trailing CR, so the limit does not depend on how bytes arrive.
      if ((end == std::string_view::npos ? data.size() : end) - pos_ > kMaxHeadSize) {
        finish(400);
        return true;
      }
      return false;
    }
    size_t next = end + 1;
    if (data[end] == '\r' && data[next] == '\n') {
      ++next;
    }
    std::string_view line = data.substr(pos_, end - pos_);
    pos_ = next;
    if (line.size() > kMaxHeadSize) {
      finish(400);
      return true;
    }
    size_t w = 0;
    RWCString methodWord = toUpper(nextWord(line, w));
    if (methodWord.isNull()) {
      continue;  // an empty line before the request
    }
    method_ = methodCode(methodWord);
    if (method_ == kMethodUnknown) {
      finish(0);
      return true;
    }
    RWCString target(nextWord(line, w));
    if (!target.isNull()) {
      if (!target.contains("://")) {
        target.prepend(target[0] == '/' ? "http:/" : "http://");
      }
      url_.set(target, XURL::kSetText);
    }
    RWCString version = toUpper(nextWord(line, w));
    if (method_ != kMethodPost && !version.contains("HTTP/1") && !version.contains("HTTP/2")) {
      finish(0);
      return true;
    }
    stage_ = Stage::kHead;
    return false;
  }
}

bool CHttpRequestReader::parse() {
  if (stage_ == Stage::kRequestLine && (parseRequestLine() || stage_ == Stage::kRequestLine)) {
    return finished_;
  }
  if (stage_ == Stage::kHead) {
    switch (read(bytes_, pos_)) {
      case HeadRead::kNeedMore:
        return false;
      case HeadRead::kTooLarge:
        finish(400);
        return true;
      case HeadRead::kComplete:
        break;
    }
    if (method_ != kMethodPost) {
      finish(0);
      return true;
    }
    bodyByLength_ = hasContentLength();
    if (bodyByLength_) {
      long n = getContentLength();
      if (static_cast<unsigned long>(n) > kMaxBodySize) {
        finish(413);
        return true;
      }
      bodyLength_ = static_cast<size_t>(n);
    }
    // The head is no longer needed; keep only what follows it.
    bytes_.erase(0, pos_);
    pos_ = 0;
    stage_ = Stage::kBody;
  }
  if (stage_ == Stage::kBody) {
    if (bodyByLength_) {
      if (bytes_.size() < bodyLength_) {
        return false;
      }
      body_ = RWCString(bytes_.substr(0, bodyLength_));
    } else {
      size_t end = bytes_.find_first_of("\r\n");
      if (end == std::string::npos) {
        if (bytes_.size() > kMaxBodySize) {
          finish(413);
          return true;
        }
        return false;
      }
      body_ = RWCString(bytes_.substr(0, end));
    }
    finish(0);
    return true;
  }
  return finished_;
}

}  // namespace corvia
