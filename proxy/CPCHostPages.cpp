// The pages of CPCHost that are not answered from the cache as they are: the relay (a
// request the proxy cannot answer itself goes to the network through one CHttpSocket, and
// the answer comes back to the browser as it arrives), cached HTML pages with their links
// marked, and clicks on client-side image maps.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "foundation/XBufferedReader.h"
#include "foundation/XInStream.h"
#include "platform/Ascii.h"
#include "proxy/CPCHost.h"
#include "proxy/PCCommandOwner.h"
#include "proxy/PCCommandProcessor.h"
#include "proxy/PCProxyOwner.h"
#include "proxy/PCProxyServer.h"
#include "proxy/UBannerInserter.h"
#include "proxy/UCachedPageWriter.h"
#include "transport/CHttpSocket.h"
#include "transport/HttpDate.h"
#include "transport/HttpUtil.h"
#include "transport/TransportEvents.h"
#include "transport/UHtmlScanner.h"
#include "transport/XHttpReply.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

namespace {

constexpr int kShutDown = CConnection::kStopReading | CConnection::kStopWriting;

constexpr int kStartTag = static_cast<int>(HtmlTokenKind::kStartTag);
constexpr int kEndTag = static_cast<int>(HtmlTokenKind::kEndTag);

// Fields that belong to one connection, never passed on by a proxy.
constexpr const char* kHopByHop[] = {"Connection",        "Keep-Alive", "Proxy-Authorization",
                                     "Proxy-Connection",  "TE",         "Trailer",
                                     "Transfer-Encoding", "Upgrade"};

// True when the name is one of the words of a "Connection" value (comma-separated).
bool namedBy(const RWCString& connection, const RWCString& name) {
  const std::string& text = connection.str();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    size_t b = start;
    size_t e = end;
    while (b < e && (text[b] == ' ' || text[b] == '\t')) {
      ++b;
    }
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) {
      --e;
    }
    if (e > b && platform::equalNoCase(name.view(), std::string_view(text).substr(b, e - b))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool isHopByHop(const RWCString& name, const RWCString& connection) {
  for (const char* field : kHopByHop) {
    if (platform::equalNoCase(name.view(), field)) {
      return true;
    }
  }
  return !connection.isNull() && namedBy(connection, name);
}

// Removes the hop-by-hop fields, those that the "Connection" field names, and `skip` when
// given.
void removeHopByHop(CHttpHeader& head, const char* skip = nullptr) {
  RWCString connection;
  (void)head.get("Connection", connection);
  std::vector<RWCString> names;
  RWCString name;
  RWCString value;
  for (size_t i = 0; head.at(i, name, value); ++i) {
    if (isHopByHop(name, connection) ||
        (skip != nullptr && platform::equalNoCase(name.view(), skip))) {
      names.push_back(name);
    }
  }
  for (const RWCString& n : names) {
    while (head.has(n)) {
      head.remove(n);
    }
  }
}

bool isHtml(const CHttpHeader& head) {
  RWCString type;
  return head.getContentType(type) && mediaType(type) == "text/html";
}

// The body is stored as sent, not compressed or otherwise encoded: it can be changed.
bool isPlainBody(const CHttpHeader& head) {
  RWCString encoding;
  return !head.get("Content-Encoding", encoding) || encoding.isNull() ||
         platform::equalNoCase(encoding.view(), "identity");
}

// Reads a whole number as the C library's "%d" does: blanks first, a sign, digits
// (clamped to the int range). False when no digit comes.
bool readNumber(const std::string& text, size_t& pos, int32_t& value) {
  while (pos < text.size() && asciiIsSpace(text[pos])) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const size_t start = pos;
  int64_t n = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    n = std::min<int64_t>(n * 10 + (text[pos] - '0'), int64_t{1} << 32);
    ++pos;
  }
  if (pos == start) {
    return false;
  }
  n = negative ? -n : n;
  value = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
  return true;
}

// The first four numbers of an area's COORDS as "%d,%d,%d,%d" reads them.
bool readRectangle(const RWCString& coords, int32_t (&r)[4]) {
  const std::string& text = coords.str();
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != ',') {
        return false;
      }
      ++pos;
    }
    if (!readNumber(text, pos, r[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

void CPCHost::sandbox(XHttpReply& head) {
  head.set("Content-Security-Policy", "sandbox");
}

void CPCHost::sendCachedHtml(std::unique_ptr<XInStream> document, UCacheEntry& entry) {
  XHttpReply head;
  head.parse(entry.headers);
  if (!isPlainBody(head)) {
    // A compressed page cannot be read for its links: it goes as it was stored.
    sendDocument(url_, std::move(document), entry);
    return;
  }
  UCacheMgr* cache = owner_->cacheManager();
  head.setStatus(200, "Ok");
  if (!head.has("Content-Type")) {
    head.set("Content-Type", "text/html");
  }
  if (!head.has("Last-Modified")) {
    head.set("Last-Modified", formatHttpDate(UCacheMgr::lastModified(entry)));
  }
  // The page is rewritten, so its length changes: the end of the connection ends it.
  while (head.has("Content-Length")) {
    head.remove("Content-Length");
  }
  removeHopByHop(head);
  if (cache->isPseudoHost(url_)) {
    sandbox(head);
  }
  setDateHeaders(head);
  writeHead(head);
  if (!isHead()) {
    const int32_t where = owner_->timestamping();
    UCachedPageWriter writer(*this, *document, where == 1 ? "freshtop.htm" : "",
                             where == 2 ? "freshbot.htm" : "");
    writer.run();
  }
  document.reset();
  shutdown(kShutDown);
}

bool CPCHost::resolveClientMap(const XURL& map, int32_t x, int32_t y) {
  UCacheMgr* cache = owner_->cacheManager();
  std::unique_ptr<XInStream> page = cache == nullptr ? nullptr : cache->openDocument(map, false);
  if (page == nullptr) {
    return false;
  }
  const RWCString name = map.text(XURL::kFormFragment);
  XBufferedReader in(*page, 2048);
  UHtmlScanner scanner;
  RWCString text;
  RWCString value;
  bool inside = false;
  for (;;) {
    const int kind = scanner.nextToken(in, text);
    if (kind == 0) {
      return false;
    }
    if (!inside) {
      inside = kind == kStartTag && UHtmlScanner::isTag(text, "map") > 0 &&
               UHtmlScanner::getAttribute(text, "name", value) &&
               platform::equalNoCase(value.view(), name.view());
      continue;
    }
    if (kind == kEndTag && UHtmlScanner::isTag(text, "map") > 0) {
      return false;
    }
    int32_t r[4] = {0, 0, 0, 0};
    if (kind != kStartTag || UHtmlScanner::isTag(text, "area") == 0 ||
        !UHtmlScanner::getAttribute(text, "coords", value) || !readRectangle(value, r) ||
        !(r[0] <= x && x < r[2] && r[1] <= y && y < r[3]) ||
        !UHtmlScanner::getAttribute(text, "href", value)) {
      continue;
    }
    XURL target = map;
    if (target.set(value, XURL::kSetResolve)) {
      urlRedirect(target);
      return true;
    }
  }
}

void CPCHost::relay() {
  owner_->connectForBrowser();
  const XURL& upstream = owner_->httpProxy();
  // Through this proxy itself the request would come back here for ever.
  const XURL& next = upstream.isEmpty() ? url_ : upstream;
  if (!server_.acceptsUpstreamProxy(next)) {
    XHttpReply head;
    head.setStatus(502, "Bad Gateway");
    head.set("Content-Type", "text/html");
    writeHead(head);
    write("<html><body><h1>Relay refused</h1><p>" + escapeHtml(next.text()) +
          " is this proxy itself: the request would come back here for ever.</p>"
          "</body></html>\r\n");
    shutdown(kShutDown);
    return;
  }
  relay_ = std::make_unique<CHttpSocket>();
  CHttpSocket& socket = *relay_;
  if (!upstream.isEmpty()) {
    socket.setProxy(upstream);
  }
  socket.setMethod(request_.method());
  socket.url() = url_;
  RWCString name;
  RWCString value;
  for (size_t i = 0; request_.at(i, name, value); ++i) {
    socket.append(name, value);
  }
  // Pages that may get a tool frame must come as text, not compressed.
  removeHopByHop(socket, owner_->timestamping() != 0 ? "Accept-Encoding" : nullptr);
  // HTTP/1.0 closes after the answer anyway; said aloud, no server keeps the relay waiting.
  socket.append("Connection", "close");
  socket.setBody(request_.body());
  socket.send(this, static_cast<UEventSink*>(this));
}

void CPCHost::notify(CHttpSocket* source, int event, int code) {
  if (removed_ || source == nullptr || source != relay_.get()) {
    return;
  }
  if (event == kEventHttpHead) {
    onRelayHead(*source);
  } else if (event == kEventHttpDone) {
    onRelayDone(code);
  }
}

void CPCHost::onRelayHead(CHttpSocket& socket) {
  XHttpReply head = socket.reply();
  if (!head.hasStatus()) {
    head.setStatus(200, "OK");  // an answer without a status line is a plain document
  }
  removeHopByHop(head);
  relayHeadPassed_ = true;
  bool framed = false;
  if (isHtml(head)) {
    const int32_t where = owner_->timestamping();
    if (where != 0 && socket.statusCode() == 200 && !isHead() && isPlainBody(head)) {
      owner_->setCurrentRequest(request_);
      owner_->recordLastNetworkRequest(request_);
      PCCommandOwner* commands = owner_->commandOwner();
      const bool recording = commands != nullptr && commands->commandState().recording;
      const RWCString tool = recording ? "rectool.htm" : "surftool.htm";
      banner_ = std::make_unique<UBannerInserter>(
          pageOut_, *owner_, where == 1 ? tool : RWCString(), where == 1 ? RWCString() : tool);
      if (head.hasContentLength()) {
        head.setContentLength(head.getContentLength() + banner_->topLength() +
                              banner_->bottomLength());
      }
      framed = true;
    }
    recordPage();
  }
  setDateHeaders(head);
  if (!framed) {
    // The body goes on to the browser as it comes, however small its pieces.
    shutdown(CConnection::kFlush);
  }
  writeHead(head);
  if (framed) {
    // The body bytes held so far, and those that follow, are cut into tokens from now on.
    socket.setReceiver(&framedBody_, static_cast<UEventSink*>(this));
  }
}

void CPCHost::onRelayDone(int code) {
  // The socket tells nothing after its end; it is freed once it has left this call.
  XWMSwitchboard::deleteSoon(std::move(relay_));
  if (banner_ != nullptr) {
    // A page that ends on a tag hands that tag on only now.
    filter_.finish();
    if (code == static_cast<int>(CHttpSocket::HSERR::kSuccess) && takesOutput()) {
      banner_->emit(true, true);
    }
    pageOut_.flush();
  }
  const char* reason = nullptr;
  switch (static_cast<CHttpSocket::HSERR>(code)) {
    case CHttpSocket::HSERR::kNotFound:
      reason = " Not Found</h1>\r\n";
      break;
    case CHttpSocket::HSERR::kBusy:
      reason = " Busy</h1>\r\n";
      break;
    case CHttpSocket::HSERR::kRefused:
      reason = " Refused</h1>\r\n";
      break;
    default:
      break;
  }
  // Once a head went to the browser the answer is that one's: it just ends here.
  if (reason != nullptr && !relayHeadPassed_) {
    write("HTTP/1.0 404 Not Found\r\n\r\n");
    // The host comes from the request: escaped, it cannot add markup to the page.
    write(escapeHtml(url_.text(XURL::kFormHost)) + reason);
  }
  shutdown(kShutDown);
}

void CPCHost::recordPage() {
  PCCommandOwner* commands = owner_->commandOwner();
  if (commands == nullptr) {
    return;
  }
  PCCommandState& state = commands->commandState();
  const RWCString key = url_.text(XURL::kFormNoFragment);
  if (!state.recording || state.recordedPages.contains(key)) {
    return;
  }
  // Both values escaped: neither can add a parameter to the command.
  RWCString category = state.recordingCategory;
  urlEscape(category);
  RWCString page = url_.text();
  urlEscape(page);
  {
    PCCommandProcessor processor;
    processor.bind(*commands);
    (void)processor.run("proxycache=pc_specify&pc_packagetype=" + category + "&pc_specpage=" + page,
                        nullptr, 0);
  }
  state.recordedPages.insert(key);
}

void CPCHost::handleToken(int kind, const char* text, int length) {
  if (banner_ != nullptr) {
    banner_->before(kind, text, length);
  }
  pageOut_.writeToken(kind, text, length);
  if (banner_ != nullptr) {
    banner_->after(kind, text, length);
  }
}

int32_t CPCHost::FramedBody::write(const char* bytes, int32_t n) {
  host_.filter_.write(bytes, n);
  host_.pageOut_.flush();
  return host_.takesOutput() ? n : 0;
}

bool CPCHost::takesOutput() const {
  return state() == State::kOpen && isWriting();
}

}  // namespace corvia
