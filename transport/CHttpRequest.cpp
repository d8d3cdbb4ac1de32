/*
 * Builds a request from a method code and URL text, and maps method names to codes and back; a new
 * method needs an entry in both mappings.
 */
#include "transport/CHttpRequest.h"

namespace corvia {

CHttpRequest::CHttpRequest(int method, const RWCString& url) : method_(method) {
  url_.set(url, XURL::kSetText);
}

int CHttpRequest::methodCode(const RWCString& name) {
  if (name.isEqualNoCase("GET")) {
    return kMethodGet;
  }
  if (name.isEqualNoCase("POST")) {
    return kMethodPost;
  }
  if (name.isEqualNoCase("HEAD")) {
    return kMethodHead;
  }
  return kMethodUnknown;
}

RWCString CHttpRequest::methodName(int code) {
  switch (code) {
    case kMethodGet:
      return "GET";
    case kMethodPost:
      return "POST";
    case kMethodHead:
      return "HEAD";
    default:
      // An unsupported name is not preserved: "PUT" becomes code 0, which comes back as an empty
      // name.
      return RWCString();
  }
}

}  // namespace corvia
