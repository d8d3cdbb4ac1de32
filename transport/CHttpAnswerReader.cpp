/*
 * Turns the bytes of an HTTP answer into a parsed head and a stream of body bytes. Until the head
 * is complete, feed collects input in early_ and parse resumes from pos_ on each call; afterwards
 * the same early_ holds body bytes waiting for takeBody. startBody chooses between chunked,
 * length-limited and unlimited bodies, and addBody applies that choice to the bytes behind the
 * head and to later input. It must therefore run before the first addBody.
 */
#include "transport/CHttpAnswerReader.h"

#include <algorithm>
#include <string_view>

#include "platform/Ascii.h"

namespace corvia {

namespace {

// A chunk-size line or a trailer line longer than this is not HTTP.
constexpr size_t kMaxChunkLine = 4096;
constexpr size_t kMaxTrailer = CHttpHeader::kMaxHeadSize;
// Also keeps the hex accumulation in dechunk from overflowing: a value of at most 2^40, times 16
// plus a digit, stays far below 2^64.
constexpr uint64_t kMaxChunkSize = uint64_t{1} << 40;

// True when the last coding of the Transfer-Encoding value is "chunked".
bool lastCodingIsChunked(const RWCString& value) {
  std::string_view v = value.view();
  // Only the last coding counts: "gzip, chunked" matches once its blank is trimmed, while
  // "chunked, gzip" does not.
  size_t comma = v.rfind(',');
  std::string_view last = comma == std::string_view::npos ? v : v.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) {
    last.remove_prefix(1);
  }
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) {
    last.remove_suffix(1);
  }
  return platform::equalNoCase(last, "chunked");
}

}  // namespace

CHttpAnswerReader::Result CHttpAnswerReader::feed(const char* bytes, size_t n, bool atEnd) {
  if (complete_) {
    addBody(bytes, n);
    return Result::kComplete;
  }
  early_.append(bytes, n);
  return parse(atEnd);
}

void CHttpAnswerReader::startBody() {
  RWCString coding;
  if (reply_.get("Transfer-Encoding", coding) && lastCodingIsChunked(coding)) {
    // The body is kept de-chunked, so the fields must not announce the framing any more.
    reply_.remove("Transfer-Encoding");
    reply_.remove("Content-Length");
    chunk_ = Chunk::kSize;
    return;
  }
  if (reply_.hasContentLength()) {
    limited_ = true;
    limit_ = static_cast<size_t>(reply_.getContentLength());
  }
}

void CHttpAnswerReader::addBody(const char* bytes, size_t n) {
  if (chunk_ != Chunk::kNone) {
    dechunk(bytes, n);
    return;
  }
  if (limited_) {
    // With a limit of 10 and 8 bytes counted, 5 new bytes are cut to 2. The comparison comes first
    // because the unsigned subtraction would wrap if the count ever exceeded the limit.
    n = std::min(n, limit_ > bodyBytes_ ? limit_ - bodyBytes_ : 0);  // the rest is dropped
  }
  early_.append(bytes, n);
  bodyBytes_ += n;
}

void CHttpAnswerReader::dechunk(const char* bytes, size_t n) {
  size_t i = 0;
  while (i < n && chunk_ != Chunk::kDone && chunk_ != Chunk::kBad) {
    char c = bytes[i];
    switch (chunk_) {
      case Chunk::kSize:
        ++i;
        if (c == '\n') {
          // A size line without digits must not pass for size 0, which would end the body.
          if (!sizeDigits_) {
            chunk_ = Chunk::kBad;
            break;
          }
          // "1A" gives 1 * 16 + 10 = 26 data bytes; size 0 marks the last chunk. The line length
          // restarts here because the trailer state uses it to recognise an empty line.
          chunk_ = chunkLeft_ == 0 ? Chunk::kTrailer : Chunk::kData;
          lineLength_ = 0;
          break;
        }
        if (++lineLength_ > kMaxChunkLine) {
          chunk_ = Chunk::kBad;
          break;
        }
        if (c == '\r' || inExtension_) {
          break;
        }
        if (platform::hexValue(c) >= 0) {
          chunkLeft_ = chunkLeft_ * 16 + static_cast<uint64_t>(platform::hexValue(c));
          sizeDigits_ = true;
          if (chunkLeft_ > kMaxChunkSize) {
            chunk_ = Chunk::kBad;
          }
        } else if (sizeDigits_ && (c == ';' || c == ' ' || c == '\t')) {
          inExtension_ = true;
        } else {
          chunk_ = Chunk::kBad;
        }
        break;
      case Chunk::kData: {
        // A chunk may span several calls, and one call may hold several chunks, so the copy stops
        // at whichever ends first.
        size_t take = static_cast<size_t>(std::min<uint64_t>(chunkLeft_, n - i));
        early_.append(bytes + i, take);
        bodyBytes_ += take;
        chunkLeft_ -= take;
        i += take;
        if (chunkLeft_ == 0) {
          chunk_ = Chunk::kDataEnd;
        }
        break;
      }
      case Chunk::kDataEnd:
        ++i;
        if (c == '\n') {
          chunk_ = Chunk::kSize;
          // chunkLeft_ needs no reset: it has counted down to 0 and is ready to collect the next
          // size.
          sizeDigits_ = false;
          inExtension_ = false;
        } else if (c != '\r') {
          chunk_ = Chunk::kBad;
        }
        break;
      case Chunk::kTrailer:
        ++i;
        if (c == '\n') {
          // CR is not counted, so both CR LF and a lone LF make the empty line that ends the
          // trailer.
          if (lineLength_ == 0) {
            chunk_ = Chunk::kDone;
          }
          lineLength_ = 0;
        } else if (c != '\r') {
          ++lineLength_;
          if (++trailerBytes_ > kMaxTrailer) {
            chunk_ = Chunk::kBad;
          }
        }
        break;
      default:
        return;
    }
  }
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
      // Reached when an interim head was skipped and the connection then ended without another
      // byte.
      if (early_.empty() && interim_ >= 0) {
        // Only an interim answer came: that is no document.
        status_ = interim_;
        hasStatusLine_ = true;
      }
      bodyBytes_ = early_.size();
      return Result::kComplete;
    }
    size_t end = data.find_first_of("\r\n");
    // A CR in the last position waits for its possible LF. Taken too early, that LF would look
    // like an empty line to the header reader and end the head before its first field.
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
        // Accumulation stops above 999, so a long digit run cannot overflow the int: "2000" grows
        // to 2000, takes no further digits and is then turned into 0.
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
    // For "HTTP/1.1 404 Not Found" the code is 404 and the reason is " Not Found".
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
      // The connection ended inside the head: an unfinished last line becomes neither a field nor
      // body bytes.
      pos_ = data.size();
      break;
    case HeadRead::kTooLarge:
      return Result::kTooLarge;
    case HeadRead::kComplete:
      break;
  }
  // At the end of input no further head can follow, so an interim answer is then kept as the final
  // one.
  if (code_ >= 100 && code_ <= 199 && !atEnd) {
    // An interim answer: the real head follows it.
    interim_ = code_;
    // Dropping the skipped head and resetting the parse state lets the next head start at offset
    // 0, possibly from bytes already held. Each recursion consumes one head, so it ends when the
    // bytes run out.
    early_.erase(0, pos_);
    reply_ = XHttpReply();
    pos_ = 0;
    statusRead_ = false;
    hasStatusLine_ = false;
    code_ = -1;
    return parse(atEnd);
  }
  complete_ = true;
  status_ = code_;
  // The rest is copied out first because addBody appends to early_, which changes here from input
  // buffer to body store.
  std::string rest = early_.substr(pos_);
  early_.clear();
  pos_ = 0;
  startBody();
  addBody(rest.data(), rest.size());
  return Result::kComplete;
}

size_t CHttpAnswerReader::pass(size_t n) {
  if (limited_) {
    n = std::min(n, limit_ > bodyBytes_ ? limit_ - bodyBytes_ : 0);
  }
  // Counted here although nothing is stored, so a Content-Length limit holds across addBody and
  // pass together.
  bodyBytes_ += n;
  return n;
}

std::string CHttpAnswerReader::takeBody() {
  std::string body;
  // The swap leaves early_ empty, which is what canPass waits for; bodyBytes_ keeps its total.
  body.swap(early_);
  return body;
}

}  // namespace corvia
