// CHttpAnswerReader: reads the head of an HTTP answer from bytes as they arrive, for the
// outgoing connection. The status line is taken only once its line end has arrived (or the
// connection ended); an answer whose first five bytes are not "http/" (any case) has no
// status line: status 200, and those bytes begin the body. The status line is rebuilt as
// "HTTP/1.0 <code><reason>" with the reason keeping its leading blank ("HTTP/1.0 200  OK").
// The head is bounded (CHttpHeader::kMaxHeadSize).
//
// This side speaks HTTP/1.0, but servers still send what such a client should not get:
//  - an interim head (status 100-199) is skipped; the answer is the head that follows;
//  - a body with "Transfer-Encoding: chunked" is de-chunked (the field, and a
//    Content-Length beside it, are removed from the reply), and is whole only once its last
//    chunk has come; framing that does not parse makes the body bad;
//  - bytes beyond a Content-Length are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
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

  // Body bytes that arrive after the head, when nothing is held and the body is not chunked,
  // need not pass through the reader: of `n` such bytes, how many belong to the body (the
  // rest lies beyond its Content-Length), counted as handed out. Requires: canPass().
  size_t pass(size_t n);

  // True when pass may be used for the next bytes.
  bool canPass() const { return complete_ && chunk_ == Chunk::kNone && early_.empty(); }

  // How many bytes takeBody has handed out (or is holding) in all.
  size_t bodyBytes() const { return bodyBytes_; }

  // False while a chunked body has not reached its last chunk, and for one whose framing did
  // not parse; true for every other body (trailer lines that never came lose nothing).
  bool bodyWhole() const {
    return chunk_ == Chunk::kNone || chunk_ == Chunk::kTrailer || chunk_ == Chunk::kDone;
  }

 private:
  // Where the de-chunking stands.
  enum class Chunk {
    kNone,     // the body is not chunked
    kSize,     // in a chunk-size line (size digits, then extensions up to its LF)
    kData,     // in a chunk's data
    kDataEnd,  // behind a chunk's data: its CR LF
    kTrailer,  // behind the last chunk: trailer lines up to the empty one
    kDone,     // the body is whole; further bytes are dropped
    kBad,      // the framing did not parse; further bytes are dropped
  };

  Result parse(bool atEnd);
  // The head is complete: sets up the body rules from its fields.
  void startBody();
  // Adds bytes that follow the head to the body, by the body rules.
  void addBody(const char* bytes, size_t n);
  void dechunk(const char* bytes, size_t n);

  XHttpReply reply_;
  std::string early_;
  size_t pos_ = 0;
  bool statusRead_ = false;
  bool hasStatusLine_ = false;
  bool complete_ = false;
  int status_ = -1;
  int code_ = -1;
  int interim_ = -1;  // the code of the last interim head skipped
  size_t bodyBytes_ = 0;
  bool limited_ = false;  // a Content-Length bounds the body
  size_t limit_ = 0;
  Chunk chunk_ = Chunk::kNone;
  uint64_t chunkLeft_ = 0;   // data bytes left in the chunk, or the size read so far
  bool sizeDigits_ = false;  // the size line has its digits
  bool inExtension_ = false;
  size_t lineLength_ = 0;  // of the current size or trailer line
  size_t trailerBytes_ = 0;
};

}  // namespace corvia
