// UCachedPageWriter: writes a cached HTML page to the browser connection token by token.
// Every link ("a" with "href") is wrapped in the markup for a link whose target some cache
// holds, or in the one for a link whose target none holds (opening part before the tag,
// closing part after its end tag); an image with "usemap" inside a link is remembered with
// the server, so that a later click on the link resolves through that map; the freshness
// banners are placed by a UBannerInserter. Comments and tags too long for the filter's
// buffer pass unchanged. Once the connection no longer takes output, the rest is dropped.
#pragma once

#include "classlib/RWCString.h"
#include "proxy/UBannerInserter.h"
#include "proxy/UPageOutput.h"
#include "transport/UHtmlTokenSink.h"
#include "transport/XURL.h"

namespace corvia {

class CPCHost;
class XInStream;

class UCachedPageWriter : public UHtmlTokenSink {
 public:
  // `connection` (the browser connection whose URL names the page) and `document` (the
  // page, read from its position) are borrowed for the writer's life. Empty template names
  // give no banner.
  UCachedPageWriter(CPCHost& connection,
                    XInStream& document,
                    const RWCString& topName,
                    const RWCString& bottomName);

  ~UCachedPageWriter() override;
  UCachedPageWriter(const UCachedPageWriter&) = delete;
  UCachedPageWriter& operator=(const UCachedPageWriter&) = delete;

  // Writes the whole page into the connection's output, then the banners still pending.
  // Does not delete the connection.
  void run();

  // UHtmlTokenSink: one token of the page.
  void handleToken(int kind, const char* text, int length) override;

 private:
  // The closing markup of the open link, and the link is no longer open.
  void closeLink();

  CPCHost& connection_;
  XInStream& document_;
  RWCString linkText_;  // the "href" of the open link; empty when none is open
  XURL linkUrl_;        // that "href" resolved against the page's URL
  bool linkCached_ = false;
  UPageOutput out_;  // before the banners, which write into it
  UBannerInserter banners_;
};

}  // namespace corvia
