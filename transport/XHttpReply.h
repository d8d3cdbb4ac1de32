// XHttpReply: a header block with a status line. Every answer the proxy writes itself is
// one, and so is the head of every answer that an outgoing request receives or the cache
// stores. The status line is HTTP/1.0.
#pragma once

#include "classlib/RWCString.h"
#include "transport/CHttpHeader.h"

namespace corvia {

class XHttpReply : public CHttpHeader {
 public:
  XHttpReply() = default;
  XHttpReply(const XHttpReply&) = default;
  XHttpReply& operator=(const XHttpReply&) = default;
  XHttpReply(XHttpReply&&) noexcept = default;
  XHttpReply& operator=(XHttpReply&&) noexcept = default;
  ~XHttpReply() override = default;

  // The status line becomes "HTTP/1.0 " + code + " " + reason + CR LF (put together as it
  // stands, so a reason holding template-like text is kept as it is); CR, LF and NUL in the
  // reason are removed. The code is kept.
  void setStatus(int code, const RWCString& reason);

  bool hasStatus() const { return hasStatus_; }

  int statusCode() const { return statusCode_; }

  // The status line, CR LF included; empty when none is set.
  const RWCString& statusLine() const { return statusLine_; }

  // Appends the status line (when one is set) and the headers text to `out`.
  void toText(RWCString& out) const;

  RWCString toText() const {
    RWCString out;
    toText(out);
    return out;
  }

 private:
  RWCString statusLine_;
  int statusCode_ = 0;
  bool hasStatus_ = false;
};

}  // namespace corvia
