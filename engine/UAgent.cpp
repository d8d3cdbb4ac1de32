#include "engine/UAgent.h"

#include <string>

#include "classlib/RWExceptions.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UImageMapGenerator.h"
#include "engine/USession.h"
#include "foundation/XFileStream.h"
#include "foundation/XOutStream.h"
#include "transport/CHttpHeader.h"
#include "transport/CHttpSocket.h"
#include "transport/HttpDate.h"
#include "transport/HttpUtil.h"
#include "transport/TransportEvents.h"
#include "transport/UListener.h"

namespace corvia {

XLog deliveryLog("delivery.log");  // NOLINT(cert-err58-cpp): built before main, never throws

namespace {

constexpr const char* kBeginLine = "--- Delivery Begin ---";
constexpr const char* kEndLine = "--- Delivery End ---";

RWCString number(long value) {
  return RWCString(std::to_string(value));
}

}  // namespace

// The data file receiving a body. The pieces the connection hands over (what one read
// brought, on a slow line a packet or two) are gathered and go to the file in large writes;
// `finish` writes what is left. It counts what reached the file, so that a body cut short,
// or one the disk did not take whole, is never stored as complete.
class UAgent::BodyFile : public XOutStream {
 public:
  static constexpr size_t kGatherBytes = size_t{64} * 1024;

  explicit BodyFile(std::unique_ptr<XFileStream> file) : file_(std::move(file)) {}

  using XOutStream::write;

  // Takes the bytes (gathered, or written at once when they fill a gathering by themselves);
  // 0 once the file has refused a write.
  int32_t write(const char* buffer, int32_t n) override {
    if (n <= 0 || failed_) {
      return 0;
    }
    const auto count = static_cast<size_t>(n);
    if (pending_.size() + count > kGatherBytes && !writePending()) {
      return 0;
    }
    if (count >= kGatherBytes) {
      return writeOut(buffer, count) ? n : 0;
    }
    pending_.append(buffer, count);
    return n;
  }

  void flush() override {
    (void)writePending();  // a failure stays in failed()
    file_->flush();
  }

  // Writes what is gathered; false when the file has not taken every byte given to it.
  bool finish() { return writePending(); }

  // The bytes the file took.
  int64_t bytes() const { return bytes_; }

  // The bytes taken, written or gathered.
  int64_t taken() const { return bytes_ + static_cast<int64_t>(pending_.size()); }

  bool failed() const { return failed_; }

 private:
  bool writePending() {
    if (!pending_.empty()) {
      (void)writeOut(pending_.data(), pending_.size());
      pending_.clear();
    }
    return !failed_;
  }

  bool writeOut(const char* p, size_t n) {
    const int32_t written = file_->write(p, static_cast<int32_t>(n));
    if (written > 0) {
      bytes_ += written;
    }
    if (written != static_cast<int32_t>(n)) {
      failed_ = true;
    }
    return !failed_;
  }

  std::unique_ptr<XFileStream> file_;
  std::string pending_;
  int64_t bytes_ = 0;
  bool failed_ = false;
};

UAgent::UAgent(USession& session, const ULink& link, const UFetchRequest& options)
    : session_(session), link_(link), options_(options) {
  deliveryLog.begin(kBeginLine);
}

UAgent::~UAgent() {
  detach();
  deliveryLog.end(kEndLine);
}

void UAgent::detach() {
  if (detached_) {
    return;
  }
  detached_ = true;
  stopWatchdog();
  XWMSwitchboard::releaseId(messageId_);
  XWMSwitchboard::releaseId(watchdogId_);
  closeSink();
  if (socket_ != nullptr || imageMapJob_ != nullptr) {
    log("deconstructed before resolution.");
    socket_.reset();
    imageMapJob_.reset();
  }
  if (!done_) {
    dropDataFile();
  }
  listeners_.clear();
}

void UAgent::start() {
  if (detached_ || done_) {
    return;
  }
  if (aborted_) {
    const bool posted = postCompletion();
    (void)armWatchdog();  // should the completion never come
    setState(kRunning);
    if (!posted && !detached_) {
      aborted();  // no message number was free: complete now rather than never
    }
    return;
  }
  if (link_.kind == ULink::kImageMap) {
    startImageMap();
    return;
  }
  newDiscardSink();
  setState(kRunning);
  if (detached_) {
    return;
  }
  connect();
}

void UAgent::startImageMap() {
  setState(kRunning);
  UCache* cache = session_.cache();
  if (detached_ || done_) {
    return;
  }
  if (cache != nullptr && link_.imageMap != nullptr) {
    imageMapJob_ = std::make_unique<UImageMapGenerator>(*cache, options_, *link_.imageMap);
    if (imageMapJob_->generate(this, UImageMapGenerator::kEventMapMade)) {
      return;
    }
  }
  // No map can be made: the agent completes now, as fetched, with nothing stored.
  notify(UImageMapGenerator::kEventMapMade, 0);
}

void UAgent::notify(int, int) {
  if (done_ || detached_) {
    return;
  }
  if (aborted_) {
    endAborted();  // an abort decides the outcome, as it does for a request
    return;
  }
  finish(kFetched, kCached);
}

void UAgent::abort() {
  if (aborted_ || detached_) {
    return;
  }
  aborted_ = true;
  if (socket_ != nullptr && !postCompletion()) {
    socket_->abort();  // its end (kEventHttpDone) then completes the agent as aborted
  } else if (imageMapJob_ != nullptr) {
    // When no number is free, the job's own end completes the agent as aborted.
    (void)postCompletion();
  }
}

int64_t UAgent::bodyBytes() const {
  return bodyFile_ != nullptr ? bodyFile_->taken() : 0;
}

void UAgent::addListener(UListener* listener, int32_t cookie) {
  if (listener == nullptr) {
    return;
  }
  if (state_ >= kFetched && state_ <= kWrongType) {
    listener->notify(cookie, result_);
    return;
  }
  listeners_.emplace_back(listener, cookie);
}

void UAgent::setState(State state) {
  const State old = state_;
  state_ = state;
  session_.agentChanged(this, old);
}

void UAgent::connect() {
  socket_ = options_.buildSocket(url());
  headStatus_ = -1;
  contentLength_ = 0;
  const RWCString type = mimeTypeForExtension(url().text(XURL::kFormExtension));
  if (!prequalified_) {
    if (link_.kind == ULink::kStartPage) {
      socket_->set("Accept", options_.pageAccept);
    } else if (link_.kind == ULink::kInline) {
      socket_->set("Accept", options_.inlineAccept);
      prequalifying_ = !options_.inlineTypes.matches(type);
    } else {
      socket_->set("Accept", options_.pageAccept);
      prequalifying_ = !options_.pageTypes.matches(type);
    }
  }
  UCache* cache = session_.cache();
  if (options_.conditionalGet != 0 && cache != nullptr) {
    UCacheEntry entry;
    bool cached = false;
    try {
      cached = cache->find(url(), entry);
    } catch (const RWxmsg&) {
      cached = false;
    }
    const RWCString key = cache->dataFileName(url());
    if (cached && cache->hasDataFile(key)) {
      CHttpHeader stored;
      stored.parse(entry.headers);
      RWCString since;
      if (!stored.get("Last-modified", since)) {
        since = formatHttpDate(entry.fetchTime);
      }
      socket_->set("If-Modified-Since", since);
    }
  }
  socket_->setMethod(prequalifying_ ? CHttpRequest::kMethodHead : CHttpRequest::kMethodGet);
  if (!armWatchdog()) {
    // No message number is free: the connection could not report its end either, and
    // nothing would ever end the fetch. It ends as a connection that failed to open.
    socket_.reset();
    reason_ = static_cast<int32_t>(CHttpSocket::HSERR::kRefused);
    if (aborted_) {
      aborted();
    } else {
      retryOrFail();
    }
    return;
  }
  socket_->send(sink_.get(), this);
}

bool UAgent::armWatchdog() {
  if (watchdogId_ == 0) {
    watchdogId_ = XWMSwitchboard::allocateId(this);
  }
  if (watchdogId_ == 0) {
    return false;
  }
  XWMSwitchboard::setTimer(watchdogId_, kWatchdogMs);
  return true;
}

void UAgent::notify(CHttpSocket* source, int event, int code) {
  if (done_ || detached_ || source != socket_.get() || socket_ == nullptr) {
    return;
  }
  if (event == kEventHttpHead) {
    onHead(code);
  } else if (event == kEventHttpDone) {
    onDone(code);
  }
}

void UAgent::onHead(int status) {
  // The answer has begun: from here the connection's own inactivity check ends a request
  // that goes silent, and a long body on a slow line must be allowed all the time it needs.
  stopWatchdog();
  headStatus_ = status;
  contentLength_ = socket_->reply().getContentLength();
  if (status == 200) {
    const int32_t maxKB = session_.maxKBPerItem();
    if (maxKB != 0 && contentLength_ != 0 && contentLength_ / 1024 > maxKB) {
      abort();
      return;
    }
    const int64_t free = session_.freeSpace();
    if (free < 0 || free - contentLength_ < kMinFreeBytes) {
      abort();
      return;
    }
    RWCString contentType;
    if (socket_->reply().getContentType(contentType) && !prequalified_) {
      const RWCString type = mediaType(contentType);
      if (link_.kind == ULink::kInline) {
        wrongType_ = !options_.inlineTypes.matches(type);
      } else if (link_.kind != ULink::kStartPage) {
        wrongType_ = !options_.pageTypes.matches(type);
      }
    }
    if (wrongType_) {
      abort();
      return;
    }
  }
  if (aborted_ || prequalifying_ || status == 304) {
    return;
  }
  UCache* cache = session_.cache();
  RWCString key;
  std::unique_ptr<XFileStream> file = cache != nullptr ? cache->createDataFile(key) : nullptr;
  if (file == nullptr) {
    // Without a data file there is nothing to receive into; retrying would not help.
    dataFileName_ = key;
    socket_.reset();
    failed("Cannot create data file)");
    return;
  }
  dataFileName_ = key;
  auto body = std::make_unique<BodyFile>(std::move(file));
  bodyFile_ = body.get();
  socket_->setReceiver(body.get(), this);
  sink_ = std::move(body);
}

void UAgent::onDone(int code) {
  stopWatchdog();
  if (bodyFile_ != nullptr && !aborted_) {
    (void)bodyFile_->finish();  // a failure shows in failed()
  }
  const bool bodyBroken =
      bodyFile_ != nullptr &&
      (bodyFile_->failed() || (contentLength_ > 0 && bodyFile_->bytes() < contentLength_));
  closeSink();
  reason_ = code;
  // An abort decides the outcome whatever the connection reported meanwhile.
  if (aborted_) {
    endAborted();
    return;
  }
  switch (static_cast<CHttpSocket::HSERR>(code)) {
    case CHttpSocket::HSERR::kSuccess:
      if (prequalifying_) {
        newDiscardSink();
        reason_ = kNoReason;
        prequalifying_ = false;
        prequalified_ = true;
        socket_.reset();
        connect();
      } else if (bodyBroken || dataFileName_.isNull()) {
        reason_ = static_cast<int32_t>(CHttpSocket::HSERR::kAborted);
        retryOrFail();
      } else {
        received();
      }
      return;
    case CHttpSocket::HSERR::kNotModified:
      notModified();
      return;
    case CHttpSocket::HSERR::kRedirected:
      reason_ = kNoReason;
      redirected();
      return;
    case CHttpSocket::HSERR::kNoContent:
      if (dataFileName_.isNull()) {
        retryOrFail();
      } else {
        received();
      }
      return;
    default:
      if (!prequalifying_ && !dataFileName_.isNull() && headStatus_ == 401) {
        received();
      } else {
        retryOrFail();
      }
      return;
  }
}

void UAgent::onWatchdog() {
  stopWatchdog();
  if (done_ || detached_ || state_ != kRunning) {
    return;
  }
  if (socket_ != nullptr) {
    // The request never ended: drop it and go on as for a refused one.
    onDone(static_cast<int>(CHttpSocket::HSERR::kRefused));
    return;
  }
  // Running without a request: no connection event will ever come, so the fetch ends here,
  // as one whose connection failed to open (an abort still decides the outcome).
  closeSink();
  reason_ = static_cast<int32_t>(CHttpSocket::HSERR::kRefused);
  if (aborted_) {
    endAborted();
    return;
  }
  retryOrFail();
}

void UAgent::retryOrFail() {
  if (retries_ < 1) {
    failed(reasonText());
  } else {
    retry();
  }
}

int UAgent::handle(uint32_t message, uint32_t, int32_t) {
  if (message == watchdogId_ && watchdogId_ != 0 && messageId_ != message) {
    onWatchdog();
    return 0;
  }
  if (message != messageId_ || messageId_ == 0) {
    return 1;
  }
  XWMSwitchboard::releaseId(messageId_);
  if (done_ || detached_) {
    return 0;
  }
  endAborted();
  return 0;
}

bool UAgent::postCompletion() {
  if (messageId_ == 0) {
    messageId_ = XWMSwitchboard::allocateId(this);
  }
  return messageId_ != 0 && XWMSwitchboard::postMessage(messageId_, 0, 0);
}

void UAgent::stopWatchdog() {
  if (watchdogId_ != 0) {
    (void)XWMSwitchboard::killTimer(watchdogId_);
  }
}

void UAgent::received() {
  UCacheEntry entry;
  entry.url = url();
  entry.fetchTime = XTime::now();
  entry.kind = headStatus_ == 204   ? UCacheEntry::Kind::kNoContent
               : headStatus_ == 401 ? UCacheEntry::Kind::kUnauthorized
                                    : UCacheEntry::Kind::kDocument;
  entry.headers = socket_->reply().toText();
  entry.size = contentLength_ > 0 ? static_cast<uint32_t>(contentLength_) : 0;
  try {
    session_.cache()->store(dataFileName_, entry);
  } catch (const RWxmsg& e) {
    failed(RWCString("Cannot store: ") + e.why() + ")");
    return;
  }
  log("retrieved");
  finish(kFetched, kCached);
}

void UAgent::redirected() {
  RWCString location;
  XURL target = url();
  if (!socket_->reply().getLocation(location) || location.isNull() ||
      !target.set(location, XURL::kSetResolve)) {
    failed("Redirect without a usable Location)");
    return;
  }
  UCache* cache = session_.cache();
  if (!dataFileName_.isNull()) {
    cache->deleteDataFile(dataFileName_);
  } else {
    // A redirect keeps no body: take a free name and remove the file it opened.
    RWCString key;
    std::unique_ptr<XFileStream> file = cache->createDataFile(key);
    file.reset();
    cache->deleteDataFile(key);
    dataFileName_ = key;
  }
  if (dataFileName_.isNull()) {
    failed("Cannot create data file)");
    return;
  }
  UCacheEntry entry;
  entry.url = url();
  entry.fetchTime = XTime::now();
  entry.kind = UCacheEntry::Kind::kRedirect;
  entry.headers = socket_->reply().toText();
  entry.size = 0;
  entry.redirectUrl = target;
  try {
    cache->store(dataFileName_, entry);
  } catch (const RWxmsg& e) {
    failed(RWCString("Cannot store: ") + e.why() + ")");
    return;
  }
  log("redirected to " + target.text(XURL::kFormNoFragment));
  finish(kFetched, kCached);
}

void UAgent::notModified() {
  log("unchanged");
  UCache* cache = session_.cache();
  UCacheEntry entry;
  try {
    if (cache->find(url(), entry)) {
      entry.key = cache->dataFileName(url());
      entry.fetchTime = XTime::now();
      entry.linkDepth = -1;
      cache->writeEntry(entry);
    }
  } catch (const RWxmsg&) {
    // The document stays as it was; the next delivery fetches it again if it is damaged.
  }
  finish(kNotModified, kCached);
}

void UAgent::retry() {
  log("Retrying (" + reasonText());
  dropDataFile();
  socket_.reset();
  --retries_;
  reason_ = kNoReason;
  setState(kWaiting);
}

void UAgent::failed(const RWCString& text) {
  if (done_) {
    return;
  }
  log("failed (" + text);
  dropDataFile();
  finish(kFailed, kFailedResult);
}

void UAgent::endAborted() {
  if (wrongType_) {
    wrongType();
  } else {
    aborted();
  }
}

void UAgent::aborted() {
  log("aborted by user");
  dropDataFile();
  finish(kFailed, kAborted);
}

void UAgent::wrongType() {
  log("has non-matching mime/type");
  dropDataFile();
  finish(kWrongType, kWrongTypeResult);
}

// Completion order: the log line and the cache come first (done by the caller), then the
// request goes, then result and done are set so that a request joining during the state
// change is told the right result, then the state changes, then the listeners are told.
void UAgent::finish(State state, int32_t result) {
  if (done_) {
    return;
  }
  closeSink();
  stopWatchdog();
  // A finished agent stays in its session until the session closes; the numbers it held
  // go back now, so that a long delivery does not run the table dry.
  XWMSwitchboard::releaseId(watchdogId_);
  XWMSwitchboard::releaseId(messageId_);
  socket_.reset();
  imageMapJob_.reset();  // may be the caller: nothing of it runs after it reports its end
  result_ = result;
  done_ = true;
  setState(state);
  if (detached_) {
    return;  // the session closed meanwhile
  }
  std::vector<std::pair<UListener*, int32_t>> listeners;
  listeners.swap(listeners_);
  // Any listener may delete this agent: nothing of it is touched from here on.
  for (const auto& [listener, cookie] : listeners) {
    listener->notify(cookie, result);
  }
}

RWCString UAgent::reasonText() const {
  switch (reason_) {
    case 1:
      return "Server not found)";
    case 2:
      return "Server busy)";
    case 3: {
      if (socket_ == nullptr) {
        return "Server refused: NO SOCKET.";
      }
      // The status line is "HTTP/1.0 <code> <reason>"; the reason is shown after one blank.
      RWCString phrase = socket_->reply().statusLine();
      std::string text = phrase.str();
      const size_t codeStart = text.find(' ');
      size_t pos = codeStart == std::string::npos ? text.size() : text.find(' ', codeStart + 1);
      if (pos == std::string::npos) {
        pos = text.size();
      }
      while (pos < text.size() && text[pos] == ' ') {
        ++pos;
      }
      size_t end = text.size();
      while (end > pos && (text[end - 1] == '\r' || text[end - 1] == '\n')) {
        --end;
      }
      return "Server refused:" + number(headStatus_) + " " +
             RWCString(text.substr(pos, end - pos)) + ")";
    }
    default:
      return "Unexpected CHttpSocket::HSERR enum " + number(reason_) + ")";
  }
}

void UAgent::log(const RWCString& text) const {
  const RWCString line = url().text(XURL::kFormNoFragment) + "\t" + text + "\n";
  deliveryLog << line.data();
}

void UAgent::closeSink() {
  if (socket_ != nullptr && sink_ != nullptr) {
    socket_->setReceiver(nullptr, this);
  }
  bodyFile_ = nullptr;
  sink_.reset();
}

void UAgent::dropDataFile() {
  if (!dataFileName_.isNull()) {
    closeSink();
    if (UCache* cache = session_.cache()) {
      cache->deleteDataFile(dataFileName_);
    }
    dataFileName_ = RWCString();
  }
}

void UAgent::newDiscardSink() {
  closeSink();
  sink_ = std::make_unique<XDiscardStream>();
}

}  // namespace corvia
