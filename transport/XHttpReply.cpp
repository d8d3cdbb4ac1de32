/*
 * Builds the status line once, when the status is set, and later puts it before the headers;
 * dropping line breaks keeps any reason within that one line.
 */
#include "transport/XHttpReply.h"

#include <string>

namespace corvia {

void XHttpReply::setStatus(int code, const RWCString& reason) {
  std::string line = "HTTP/1.0 " + std::to_string(code) + " ";
  for (char c : reason.str()) {
    if (c != '\r' && c != '\n' && c != '\0') {
      line += c;
    }
  }
  line += "\r\n";
  statusLine_ = RWCString(std::move(line));
  statusCode_ = code;
  hasStatus_ = true;
}

void XHttpReply::toText(RWCString& out) const {
  if (hasStatus_) {
    out.append(statusLine_);
  }
  copyHeadersText(out);
}

}  // namespace corvia
