// CHttpRequestReader: collects one browser request from a connection of the local proxy
// and tells its owner kEventRequestRead (12100) once, when the request is whole or cannot
// be read. It is the request it reads (method, URL, fields, body).
//  - The request line: the method word (any case); the URL word, made absolute ("/x/y"
//    becomes "http://x/y", "a.b/c" becomes "http://a.b/c"); for GET and HEAD the version
//    word, which must hold "HTTP/1" or "HTTP/2" (else the request is reported at once,
//    without fields). Empty lines before it are skipped. Another method is reported at once
//    with method 0, so that the owner can answer "501 Not Implemented".
//  - The fields up to the empty line; a line end right after the request line is an empty
//    head. GET and HEAD are then whole.
//  - A POST body: exactly Content-Length bytes; without that field, the first line (whole
//    once its CR or LF has arrived).
//  - The head is limited to kMaxHeadSize bytes and the body to kMaxBodySize: beyond, the
//    request is reported with failStatus() 400 or 413 and the owner answers that and closes.
// Bytes after the request are not kept.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/XOutStream.h"
#include "transport/CHttpRequest.h"
#include "transport/UListener.h"

namespace corvia {

class CConnection;

class CHttpRequestReader : public CHttpRequest, public UListener {
 public:
  static constexpr size_t kMaxBodySize = size_t{16} * 1024 * 1024;

  CHttpRequestReader();
  ~CHttpRequestReader() override;
  CHttpRequestReader(const CHttpRequestReader&) = delete;
  CHttpRequestReader& operator=(const CHttpRequestReader&) = delete;

  // Keeps `owner` (borrowed) and makes the connection's received bytes come here, with this
  // reader as data listener and kEventReaderData. The connection must outlive the reading
  // or be given another sink first.
  void attach(CConnection& connection, UListener* owner);

  // Parses what has arrived (run after each received block; event and argument are not
  // looked at). Tells the owner kEventRequestRead once the request is read; the owner may delete
  // this reader then, and nothing is touched after that call.
  void notify(int event, int argument) override;

  // Keeps `owner` (borrowed) without a connection; bytes then come through receive.
  void setOwner(UListener* owner) { owner_ = owner; }

  // Hands bytes to the reader as the connection does (for tests and replays): appends them
  // and parses. May delete this reader as notify does.
  void receive(const char* bytes, size_t n);

  // kEventRequestRead has been sent.
  bool finished() const { return finished_; }

  // The request line and the fields have arrived whole (a POST body may still be coming),
  // or the request has been reported.
  bool headRead() const { return finished_ || stage_ == Stage::kBody || stage_ == Stage::kDone; }

  // 0 for a request read as described; 400 when the head passed its limit; 413 when the
  // body did.
  int failStatus() const { return failStatus_; }

 private:
  class Input : public XOutStream {
   public:
    explicit Input(CHttpRequestReader& reader) : reader_(reader) {}

    using XOutStream::write;
    int32_t write(const char* buffer, int32_t n) override;

   private:
    CHttpRequestReader& reader_;
  };

  enum class Stage { kRequestLine, kHead, kBody, kDone };

  // Runs the parse steps; true when the request became finished.
  bool parse();
  bool parseRequestLine();
  void finish(int failStatus);

  Input input_{*this};
  std::string bytes_;  // what has arrived and is not yet consumed
  size_t pos_ = 0;     // where the next step continues in bytes_
  Stage stage_ = Stage::kRequestLine;
  size_t bodyLength_ = 0;
  bool bodyByLength_ = false;
  bool finished_ = false;
  int failStatus_ = 0;
  UListener* owner_ = nullptr;
};

}  // namespace corvia
