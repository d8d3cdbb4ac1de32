#include "transport/CHttpAnswerReader.h"

#include <string_view>

namespace corvia {

CHttpAnswerReader::Result CHttpAnswerReader::feed(const char* bytes, size_t n, bool atEnd) {
  if (complete_) {
    early_.append(bytes, n);
    bodyBytes_ += n;
    return Result::kComplete;
  }
  early_.append(bytes, n);
  return parse(atEnd);
}

CHttpAnswerReader::Result CHttpAnswerReader::parse(bool atEnd) {
  std::string_view data = early_;
  if (!statusRead_) {
    if (data.size() < 5 && !atEnd) {
      return Result::kNeedMore;
    }
    bool http = data.size() >= 5;
    for (size_t i = 0; http && i < 5; ++i) {
      http = asciiToLower(data[i]) == "http/"[i];
    }
    if (!http) {
      statusRead_ = true;
      complete_ = true;
      status_ = 200;
      bodyBytes_ = early_.size();
      return Result::kComplete;
    }
    size_t end = data.find_first_of("\r\n");
    if (end == std::string_view::npos || (data[end] == '\r' && end + 1 == data.size() && !atEnd)) {
      if (end == std::string_view::npos && atEnd) {
        end = data.size();
      } else {
        size_t length = end == std::string_view::npos ? data.size() : end;
        return length > CHttpHeader::kMaxHeadSize ? Result::kTooLarge : Result::kNeedMore;
      }
    }
    if (end > CHttpHeader::kMaxHeadSize) {
      return Result::kTooLarge;
    }
    std::string_view line = data.substr(0, end);
    size_t next = end < data.size() ? end + 1 : end;
    if (end < data.size() && data[end] == '\r' && next < data.size() && data[next] == '\n') {
      ++next;
    }
    // The second word is the code; the text behind it is the reason, its blank kept.
    size_t p = line.find_first_of(" \t");
    while (p != std::string_view::npos && p < line.size() && (line[p] == ' ' || line[p] == '\t')) {
      ++p;
    }
    int code = 0;
    size_t reasonAt = line.size();
    if (p != std::string_view::npos) {
      size_t q = p;
      bool digits = true;
      while (q < line.size() && line[q] != ' ' && line[q] != '\t') {
        digits = digits && asciiIsDigit(line[q]);
        if (digits && code <= 999) {
          code = code * 10 + (line[q] - '0');
        }
        ++q;
      }
      reasonAt = q;
      if (!digits || code > 999) {
        code = 0;
      }
    }
    code_ = code;
    reply_.setStatus(code, RWCString(line.substr(reasonAt)));
    statusRead_ = true;
    hasStatusLine_ = true;
    pos_ = next;
  }
  switch (reply_.read(data, pos_, atEnd)) {
    case HeadRead::kNeedMore:
      if (!atEnd) {
        return Result::kNeedMore;
      }
      pos_ = data.size();
      break;
    case HeadRead::kTooLarge:
      return Result::kTooLarge;
    case HeadRead::kComplete:
      break;
  }
  complete_ = true;
  status_ = code_;
  early_.erase(0, pos_);
  pos_ = 0;
  bodyBytes_ = early_.size();
  return Result::kComplete;
}

std::string CHttpAnswerReader::takeBody() {
  std::string body;
  body.swap(early_);
  return body;
}

}  // namespace corvia
