// CHttpRequest: a header block with a method, a URL and a body; the base of every outgoing
// request and of the request reader.
#pragma once

#include "classlib/RWCString.h"
#include "transport/CHttpHeader.h"
#include "transport/XURL.h"

namespace corvia {

class CHttpRequest : public CHttpHeader {
 public:
  // Method codes.
  static constexpr int kMethodUnknown = 0;
  static constexpr int kMethodGet = 1;
  static constexpr int kMethodPost = 2;
  static constexpr int kMethodHead = 3;

  CHttpRequest() = default;

  // The URL text is stored as it is (XURL mode 0).
  CHttpRequest(int method, const RWCString& url);

  CHttpRequest(const CHttpRequest&) = default;
  CHttpRequest& operator=(const CHttpRequest&) = default;
  CHttpRequest(CHttpRequest&&) noexcept = default;
  CHttpRequest& operator=(CHttpRequest&&) noexcept = default;
  ~CHttpRequest() override = default;

  // "GET" 1, "POST" 2, "HEAD" 3, ignoring case; any other name 0.
  static int methodCode(const RWCString& name);

  // "GET", "POST", "HEAD"; empty for other codes.
  static RWCString methodName(int code);

  int method() const { return method_; }

  void setMethod(int method) { method_ = method; }

  const XURL& url() const { return url_; }

  XURL& url() { return url_; }

  const RWCString& body() const { return body_; }

  void setBody(const RWCString& body) { body_ = body; }

 protected:
  int method_ = kMethodUnknown;
  RWCString body_;
  XURL url_;
};

}  // namespace corvia
