// CHttpAnswerReader: reads the head of an HTTP answer from bytes as they arrive, for the
// outgoing connection. The status line is taken only once its line end has arrived (or the
// connection ended); an answer whose first five bytes are not "http/" (any case) has no
// status line: status 200, and those bytes begin the body. The status line is rebuilt as
// "HTTP/1.0 <code><reason>" with the reason keeping its leading blank ("HTTP/1.0 200  OK").
// The head is bounded (CHttpHeader::kMaxHeadSize).
#pragma once

#include <cstddef>
#include <string>

#include "transport/XHttpReply.h"

namespace corvia {

class CHttpAnswerReader {
 public:
  enum class Result { kNeedMore, kComplete, kTooLarge };

  // Appends the bytes and reads on. `atEnd`: no more bytes will come, so a head without
  // its empty line counts as whole and fewer than five bytes are body bytes. Once
  // kComplete, further bytes are body bytes (see takeBody).
  Result feed(const char* bytes, size_t n, bool atEnd = false);

  bool complete() const { return complete_; }

  // The status code (200 without a status line; 0 when the code is not a number); -1 until
  // the head is complete.
  int status() const { return status_; }

  bool hasStatusLine() const { return hasStatusLine_; }

  const XHttpReply& reply() const { return reply_; }

  XHttpReply& reply() { return reply_; }

  // The body bytes that arrived so far and were not taken yet (after kComplete).
  std::string takeBody();

  // How many bytes takeBody has handed out (or is holding) in all.
  size_t bodyBytes() const { return bodyBytes_; }

 private:
  Result parse(bool atEnd);

  XHttpReply reply_;
  std::string early_;
  size_t pos_ = 0;
  bool statusRead_ = false;
  bool hasStatusLine_ = false;
  bool complete_ = false;
  int status_ = -1;
  int code_ = -1;
  size_t bodyBytes_ = 0;
};

}  // namespace corvia
