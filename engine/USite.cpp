/*
 * Runs one subscription's delivery and stores the subscription as a text record. A delivery is a
 * chain of events: deliver opens the session on the shared specification cache and requests the
 * specification, notify passes on the answer, and the configuration and login forms follow in
 * turn. A full delivery then sends the stored login request, if there is one, and reopens the
 * session on the package's own cache to crawl the content. The steps share session_, aborted_ and
 * error_, and a started delivery ends in finish unless stopDelivery cuts it off silently. In the
 * record, the password and login data are sealed on writing and opened on reading.
 */
#include "engine/USite.h"

#include <cstdio>
#include <utility>

#include "classlib/RWExceptions.h"
#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "engine/UFetchRequest.h"
#include "engine/ULink.h"
#include "foundation/CCELL.h"
#include "foundation/XAttrList.h"
#include "foundation/XInStream.h"
#include "foundation/XOutStream.h"
#include "foundation/XTextHelpers.h"
#include "platform/Ascii.h"
#include "transport/CHttpSocket.h"
#include "transport/HttpUtil.h"
#include "transport/TransportEvents.h"

namespace corvia {

namespace {

// write and read both build their attribute line with this set, so the two must keep using the
// same one.
constexpr const char* kSeparators = " \r\n\t";

// One sealer serves every USite in the process. It is created on first use and handed out by
// reference so that setSealer can replace it.
USiteSealer& sealer() {
  static USiteSealer current;
  return current;
}

// An empty function falls back to the platform's store, separately for each direction. A
// replacement should therefore set both functions, or values sealed by one side are opened by the
// other.
platform::ProtectResult protectValue(std::string_view plain, std::string& blob) {
  const USiteSealer& s = sealer();
  return s.protect ? s.protect(plain, blob) : platform::protectSecret(plain, blob);
}

platform::UnprotectResult unprotectValue(std::string_view blob, std::string& plain) {
  const USiteSealer& s = sealer();
  return s.unprotect ? s.unprotect(blob, plain) : platform::unprotectSecret(blob, plain);
}

// The inverse of urlEscape: every "%XX" becomes its byte and nothing else changes (no '+'
// or '&' mapping, which would change stored login data on the way back).
RWCString percentDecode(const RWCString& text) {
  // "%41" gives 4 * 16 + 1 = 65, the letter 'A'. A '%' without two hex digits behind it, as in
  // "%4" or "%zz", is copied as it stands.
  std::string out;
  const std::string& s = text.str();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound keeps both digits inside the text: for "%41" at i = 0, 2 < 3 holds, while for "%4"
    // 2 < 2 fails before s[i + 2] is looked at.
    if (s[i] == '%' && i + 2 < s.size() && platform::hexValue(s[i + 1]) >= 0 &&
        platform::hexValue(s[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(platform::hexValue(s[i + 1]) * 16 + platform::hexValue(s[i + 2])));
      // Skips the two digits; the loop's own step passes the '%'.
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return RWCString(std::move(out));
}

// urlEscape changes its argument in place, so the text is taken by value and the caller's copy
// stays unescaped.
RWCString escaped(RWCString text) {
  urlEscape(text);
  return text;
}

RWCString base64Of(const RWCString& text) {
  RWCString out;
  base64Encode(text, out);
  return out;
}

RWCString fromBase64(const RWCString& text) {
  RWCString out;
  base64Decode(text, out);
  return out;
}

// Keeps nothing: the login answer's body is never used.
class DiscardStream : public XOutStream {
 public:
  using XOutStream::write;

  // Reports the full count, so the sender sees a complete write and not a short one.
  int32_t write(const char*, int32_t n) override { return n; }
};

// These texts end up in error_, and from there in the record's "error" pair.
constexpr const char* kMoreItemsText =
    "More items were found than the limit you set. Some pages or graphics were not delivered.";
constexpr const char* kAuthenticationText =
    "You must fill out Authentication fields to deliver this site.";
constexpr const char* kCanceledText =
    "User canceled delivery while in-progress. Some pages or graphics were not delivered.";

// A page name of the user directory: letters, digits, '_', '.' and '-', no leading '.',
// ending in ".htm" or ".html"; so never a path nor one of the database files.
bool isPlainPageName(const std::string& name) {
  if (name.empty() || name[0] == '.') {
    return false;
  }
  for (char c : name) {
    if (!platform::asciiIsAlpha(c) && !platform::asciiIsDigit(c) && c != '_' && c != '.' &&
        c != '-') {
      return false;
    }
  }
  // The ending is compared without case: "News.HTM" passes, "news.htm.txt" does not.
  const RWCString text(name);
  return text.endsWith(".htm", RWCString::CaseCompare::kIgnoreCase) ||
         text.endsWith(".html", RWCString::CaseCompare::kIgnoreCase);
}

RWCString decimal(int64_t v) {
  return RWCString(std::to_string(v));
}

// Leaves `out` alone when the pair is absent, so a caller's field keeps its earlier value.
bool findNumber(const XAttrList& line, const char* name, int32_t& out) {
  RWCString value;
  if (!line.findValue(name, value)) {
    return false;
  }
  out = decimalValue(value);
  return true;
}

}  // namespace

// description_ is never null from here on: name() and description() dereference it unchecked, and
// reset and onSpecification put a new object in its place.
USite::USite() : description_(std::make_unique<USiteSpec>()) {}

USite::~USite() {
  // The tree and the login socket go before the session, specification and stream they use.
  stopDelivery();
}

void USite::setSealer(USiteSealer s) {
  sealer() = std::move(s);
}

void USite::init(const RWCString& packageUrl, const RWCString& category) {
  packageUrl_ = packageUrl;
  category_ = category;
}

// The delivery is stopped first because a running fetch tree holds pointers to session_ and to the
// specification that are replaced below.
void USite::reset() {
  stopDelivery();
  session_.reset();
  description_ = std::make_unique<USiteSpec>();
  loginRequest_ = CHttpRequest();
  userName_.clear();
  password_.clear();
  unreadablePassword_.clear();
  category_.clear();
  publications_.clear();
  pageCount_ = pageSize_ = maxPages_ = maxKB_ = maxPageKB_ = 0;
  updateLength_ = XTimeSpan();
}

// Setting any password, even an empty one, ends the keeping of a sealed password that could not be
// opened; otherwise write would bring the old one back.
void USite::setCredentials(const RWCString& userName, const RWCString& password) {
  userName_ = userName;
  password_ = password;
  unreadablePassword_.clear();
}

bool USite::hasLoginRequest() const {
  return loginRequest_.method() != CHttpRequest::kMethodUnknown && !loginRequest_.url().isEmpty();
}

// Sealing comes before base64 because the sealed blob is arbitrary bytes and the record is a line
// of text. An empty value stays empty and is never sealed.
RWCString USite::seal(const RWCString& plain) {
  if (plain.isNull()) {
    return RWCString();
  }
  std::string blob;
  if (protectValue(plain.view(), blob) != platform::ProtectResult::kOk) {
    // Without a key nothing is written in the clear: the value is lost from the record,
    // and the user is told once per record.
    std::fprintf(stderr,
                 "delivery: a subscription's secret could not be sealed; it is not stored\n");
    return RWCString();
  }
  return base64Of(RWCString(std::move(blob)));
}

// Three outcomes: an opened secret is returned, a value the store does not recognize as sealed
// goes to `legacy`, and a failed opening returns nothing with `unreadable` set. `legacy` gets the
// value as it stood in the record, before base64 decoding, since an older value may not be base64
// at all.
RWCString USite::unseal(const RWCString& value,
                        const std::function<RWCString(const RWCString&)>& legacy,
                        bool& unreadable) {
  unreadable = false;
  if (value.isNull()) {
    return RWCString();
  }
  std::string plain;
  switch (unprotectValue(fromBase64(value).view(), plain)) {
    case platform::UnprotectResult::kOk:
      return RWCString(std::move(plain));
    case platform::UnprotectResult::kNotProtected:
      return legacy(value);
    case platform::UnprotectResult::kFailed:
      break;
  }
  unreadable = true;
  return RWCString();
}

void USite::write(XOutStream& out) const {
  XAttrList line(RWCString(), kSeparators);
  line.append("sponsor", packageUrl_);
  line.append("eusername", base64Of(userName_));
  // The kept blob is written as it was read, already sealed and in base64; passing it through seal
  // again would wrap it twice.
  line.append("epassword", password_.isNull() && !unreadablePassword_.isNull() ? unreadablePassword_
                                                                               : seal(password_));
  if (!error_.isNull()) {
    line.append("error", error_);
  }
  if (!configVersion_.isNull()) {
    line.append("configversion", configVersion_);
  }
  if (!category_.isNull()) {
    line.append("category", category_);
  }
  // A site that was never delivered has no valid time, and the pair is left out.
  if (lastUpdate_.isValid()) {
    CCELL time;
    time.setTime(lastUpdate_);
    line.appendCell("lastupd", time);
  }
  line.append("updlength", decimal(updateLength_.seconds()));
  line.append("pagesize", decimal(pageSize_));
  line.append("maxk", decimal(maxKB_));
  line.append("maxpages", decimal(maxPages_));
  line.append("maxpagek", decimal(maxPageKB_));
  line.append("pagecount", decimal(pageCount_));
  for (int32_t i = 0; i < publications_.entries(); ++i) {
    line.append("publication", publications_[i]);
  }
  // The four login pairs are written together or not at all, under the same test that read applies
  // before it accepts a login request.
  if (hasLoginRequest()) {
    line.append("loginmethod", CHttpRequest::methodName(loginRequest_.method()));
    line.append("loginurl", loginRequest_.url().text());
    // Escaped first, then sealed; read undoes this in the opposite order, opening the value and
    // then decoding the percent signs.
    line.append("logincontent", seal(escaped(loginRequest_.body())));
    line.append("loginrequest", seal(escaped(loginRequest_.headersText())));
  }
  if (schedule_.kind() != USchedule::kNever) {
    line.append("updschedule", schedule_.text());
  }
  out.write(line.text(" "));
  out.write("\r\n", 2);
  // The specification follows its line directly, and read relies on that order.
  description_->write(out, 0, false);
}

bool USite::read(XInStream& in) {
  RWCString text;
  do {
    if (!in.readLine(text)) {
      return false;
    }
  } while (text.isNull());
  // A line with nothing behind it cannot be a whole record. The check comes before the first
  // assignment, so the site is unchanged in this case.
  if (in.position() >= in.size()) {
    return false;
  }
  const XAttrList line(text, kSeparators);
  RWCString value;
  bool unreadable = false;
  if (line.findValue("sponsor", value)) {
    packageUrl_ = value;
  }
  // User name and password are emptied when their pairs are missing, while the error, version,
  // category, times and numbers below keep the value they had.
  userName_ = line.findValue("eusername", value) ? fromBase64(value) : RWCString();
  password_.clear();
  unreadablePassword_.clear();
  if (line.findValue("epassword", value)) {
    password_ = unseal(value, fromBase64, unreadable);
    // Must be looked at right away: the login values below reuse the same flag.
    if (unreadable) {
      unreadablePassword_ = value;
      std::fprintf(stderr,
                   "delivery: the stored password of %s cannot be opened; it is kept until a "
                   "new one is set\n",
                   packageUrl_.data());
    }
  }
  if (line.findValue("error", value)) {
    error_ = value;
  }
  if (line.findValue("configversion", value)) {
    configVersion_ = value;
  }
  // The bare "type" is tested before "category", so a record holding both ends with its explicit
  // category.
  if (line.findValue("type", value)) {
    category_ = kPersonalCategory;
  }
  if (line.findValue("category", value)) {
    category_ = value;
  }
  CCELL time;
  if (line.findCell("lastupd", time)) {
    lastUpdate_ = time.asTime();
  }
  int32_t seconds = 0;
  if (findNumber(line, "updlength", seconds)) {
    updateLength_ = XTimeSpan(seconds);
  }
  (void)findNumber(line, "pagecount", pageCount_);
  (void)findNumber(line, "pagesize", pageSize_);
  (void)findNumber(line, "maxk", maxKB_);
  (void)findNumber(line, "maxpages", maxPages_);
  (void)findNumber(line, "maxpagek", maxPageKB_);
  RWCString name;
  // findValue yields one value per name, so the repeated "publication" pairs are collected by
  // walking the line by index.
  for (int32_t i = 0; line.get(i, name, value); ++i) {
    if (name.isEqualNoCase("publication")) {
      publications_.insert(value);
    }
  }

  // Built aside, so that a record without a method or URL leaves loginRequest_ as it was.
  CHttpRequest login;
  if (line.findValue("loginmethod", value)) {
    login.setMethod(CHttpRequest::methodCode(value));
  }
  if (line.findValue("loginurl", value)) {
    login.url().set(value, XURL::kSetText);
  }
  // Older unsealed login values are plain escaped text, so the fallback hands them back unchanged
  // and percentDecode treats both kinds alike.
  const auto asEscaped = [](const RWCString& v) { return v; };
  if (line.findValue("logincontent", value)) {
    login.setBody(percentDecode(unseal(value, asEscaped, unreadable)));
  }
  if (line.findValue("loginrequest", value)) {
    login.parse(percentDecode(unseal(value, asEscaped, unreadable)));
  }
  if (login.method() != CHttpRequest::kMethodUnknown && !login.url().isEmpty()) {
    loginRequest_ = login;
  }
  if (line.findValue("updschedule", value)) {
    schedule_.parse(value);
  }

  // The old specification is dropped before parsing, so it is gone even when the parse fails.
  // onSpecification, in contrast, parses into a new object first.
  description_->clear();
  return description_->parse(in);
}

// The site is still used after `queue` returns, so the queue must not delete it during the call.
void USite::deliverScheduled(const std::function<void(USite*)>& queue) {
  queue(this);
  schedule_.delivered();
}

void USite::stopDelivery() {
  // The socket goes while loginSink_, which it writes to, still exists.
  loginSocket_.reset();
  if (fetchTree_) {
    // Closing the session first tells nobody, so the tree's parts can go.
    session_.close();
    fetchTree_.reset();
  }
  // Dropped before the abort below, so that an end reported from inside it finds nobody to call.
  callback_ = nullptr;
  if (!session_.isOpen()) {
    return;
  }
  session_.abort(USession::kAbortUser);
  session_.close();
}

// Needs owner_ to be set; deliver checks this before calling. The cookies are not filled in here,
// crawl adds them.
void USite::defaultRequest(UFetchRequest& options) {
  options.reset();
  options.userName = userName_;
  options.password = password_;
  options.conditionalGet = 1;
  // With a user name the authenticator's agent is sent, without one the browser's own. deliver,
  // and crawl in some cases, replace it with kClassicAgent afterwards.
  options.userAgent = userName_.isNull() ? owner_->browserAgent() : RWCString(kAuthenticatorAgent);
  options.forward =
      RWCString("BY http://") + owner_->pseudoHost() + "/ Velko/" + owner_->deliveryVersion();
  options.referrer = description_->href().text();
  options.proxyUrl = owner_->httpProxy();
  options.pageAccept = kPageAccept;
  options.inlineAccept = kInlineAccept;
  options.dialer = owner_->deliveryDialer();
  options.imageMaps = 0;
  // The credentials go only to the site itself and the host of its package.
  if (!description_->href().isEmpty()) {
    options.addAuthorizedSite(description_->href());
  }
  XURL package;
  // A package URL that does not parse only means one authorized site fewer.
  if (package.set(packageUrl_, XURL::kSetText)) {
    options.addAuthorizedSite(package);
  }
}

bool USite::deliver(bool full, Callback callback) {
  if (isBusy() || owner_ == nullptr) {
    return false;
  }
  full_ = full;
  // endOfDelivery starts from error_, so an old text left here would be reported again after a
  // successful full delivery.
  if (full) {
    error_.clear();
  }
  aborted_ = false;
  UFetchRequest options;
  defaultRequest(options);
  options.userAgent = kClassicAgent;
  // The first phase works in the shared cache of the patch sponsor, not in the package's own;
  // crawl configures the session again for that one.
  session_.configure(owner_->deliveryPatchSponsor(),
                     full ? USession::kFreshSinceStart : USession::kAnyCopyFresh, &options);
  UCacheMgr* manager = owner_->cacheManager();
  try {
    // The callback is not yet stored here, so a failed open returns false and nobody is told.
    session_.open(manager, 0, 0, 0);
  } catch (const RWxmsg& e) {
    error_ = e.what();
    return false;
  }
  (void)manager->saveSponsors();
  callback_ = std::move(callback);
  XURL url;
  url.set(packageUrl_, XURL::kSetText);
  // The answer may come at once and end the delivery: nothing follows the request.
  request(url, kEventSpecification);
  return true;
}

void USite::request(const XURL& url, int event) {
  session_.request(ULink(ULink::kLink, url), this, event);
}

void USite::abort() {
  if (!isBusy()) {
    return;
  }
  // Set before anything is aborted, since finish looks at it to choose the canceled text,
  // whichever step the end arrives in.
  aborted_ = true;
  if (loginSocket_) {
    // The socket reports its end later, and the delivery ends there.
    loginSocket_->abort();
    return;
  }
  // The request or crawl in progress then reports its end through notify as usual.
  session_.abort(USession::kAbortUser);
}

void USite::notify(int event, int value) {
  switch (event) {
    case kEventSpecification:
      onSpecification(value);
      return;
    case kEventConfigurationForm:
    case kEventLoginForm:
      onForm(event, value);
      return;
    case kEventContent:
      endOfDelivery(value);
      return;
    default:
      return;
  }
}

void USite::notify(CHttpSocket* source, int event, int) {
  // Only the current login socket counts; a report from another source is ignored.
  if (event == kEventHttpDone && source == loginSocket_.get()) {
    onLoginAnswer();
  }
}

void USite::finish(const RWCString& error) {
  // A cancel by the user outranks whatever error the caller found.
  error_ = aborted_ ? RWCString(kCanceledText) : error;
  session_.close();
  // Moved to a local because the callback may delete the site, and with it callback_. The session
  // is closed by then, and no member is touched after the call.
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) {
    callback(this);
  }
}

void USite::onSpecification(int result) {
  const RWCString failed = "Unable to retrieve the site specification:" + packageUrl_.str() + ".";
  UCacheMgr* manager = session_.manager();
  XURL url;
  url.set(packageUrl_, XURL::kSetText);
  std::unique_ptr<XInStream> document;
  // After an abort the document stays null even if it was fetched, which leads to the failure
  // branch, where finish puts in the canceled text.
  if (result == UAgent::kCached && !aborted_) {
    document = manager->openDocument(url, false);
  }
  if (!document) {
    finish(failed);
    return;
  }
  // The patcher reads the fetch time of the specification.
  UCacheEntry entry;
  if (UCache* cache = session_.cache(); cache != nullptr && cache->find(url, entry)) {
    entry.fetchTime = XTime::now();
    try {
      cache->writeEntry(entry);
    } catch (const RWxmsg&) {
      // The time is a hint; the delivery goes on without it.
    }
  }
  // A page that is no specification leaves the stored one as it was.
  auto fresh = std::make_unique<USiteSpec>();
  if (!fresh->parse(*document)) {
    finish("Unable to extract site specification from:" + packageUrl_.str() + ".");
    return;
  }
  document.reset();
  // From here the forms and the crawl follow the new specification, not the stored one.
  description_ = std::move(fresh);
  (void)manager->saveSponsors();
  afterSpecificationStep(false, false);
}

// The form's content is not read here; it only has to have reached the cache. A failed form ends
// the whole delivery, content included.
void USite::onForm(int event, int result) {
  const bool configuration = event == kEventConfigurationForm;
  const XURL& form = configuration ? description_->form() : description_->loginFormHref();
  if (result != UAgent::kCached || form.isEmpty() || aborted_) {
    finish(RWCString(configuration ? "Unable to retrieve configuration form for "
                                   : "Unable to retrieve login form for ") +
           packageUrl_ + ".");
    return;
  }
  (void)session_.manager()->saveSponsors();
  // After the configuration form the arguments are (true, false), so the login form is next; after
  // the login form they are (true, true), and both are skipped.
  afterSpecificationStep(true, !configuration);
}

// Called once after the specification and again after each form, it issues at most one request per
// call and returns, because the answer leads back here. A form without a URL is passed over at
// once.
void USite::afterSpecificationStep(bool formsDone, bool loginFormDone) {
  if (!formsDone && !description_->form().isEmpty()) {
    request(description_->form(), kEventConfigurationForm);
    return;
  }
  if (!loginFormDone && !description_->loginFormHref().isEmpty()) {
    request(description_->loginFormHref(), kEventLoginForm);
    return;
  }
  if (full_) {
    loginOrCrawl();
    return;
  }
  finish(RWCString());
}

void USite::loginOrCrawl() {
  if (hasLoginRequest()) {
    login();
    return;
  }
  // The session must be closed before crawl configures and opens it for the package's own cache.
  // On the login path onLoginAnswer does this.
  session_.close();
  crawl();
}

void USite::login() {
  loginSocket_ = std::make_unique<CHttpSocket>();
  // Copies only the request part into the socket, which is itself a CHttpRequest; the stored
  // request stays unchanged for the next delivery.
  static_cast<CHttpRequest&>(*loginSocket_) = loginRequest_;
  loginSocket_->set("User-Agent", kClassicAgent);
  // A length already among the stored headers is kept; otherwise it is taken from the body, and a
  // request without a body gets none.
  if (!loginRequest_.body().isNull() && !loginSocket_->hasContentLength()) {
    loginSocket_->setContentLength(static_cast<long>(loginRequest_.body().length()));
  }
  loginSocket_->setProxy(owner_->httpProxy());
  loginSink_ = std::make_unique<DiscardStream>();
  // Every outcome, a refusal or a time-out included, ends with kEventHttpDone.
  loginSocket_->send(loginSink_.get(), this);
}

void USite::onLoginAnswer() {
  const CHttpSocket& answer = *loginSocket_;
  RWCString name;
  RWCString value;
  // The cookies are read before the socket is reset, as `answer` refers to it. The login's status
  // is not examined: unless aborted, the crawl follows with whatever cookies came.
  for (size_t i = 0; answer.reply().at(i, name, value); ++i) {
    if (name.isEqualNoCase("Set-Cookie")) {
      cookies_.parseSetCookie(value, loginRequest_.url());
    }
  }
  // Inside the socket's own report: it may be deleted here, and nothing of it is used after.
  loginSocket_.reset();
  loginSink_.reset();
  session_.close();
  if (aborted_) {
    // The empty text is never shown, since finish replaces it when aborted_ is set.
    finish(RWCString());
    return;
  }
  crawl();
}

void USite::crawl() {
  UFetchRequest options;
  defaultRequest(options);
  if (hasLoginRequest() || packageUrl_ == owner_->deliveryPatchSponsor()) {
    options.userAgent = kClassicAgent;
  }
  for (size_t i = 0; i < cookies_.count(); ++i) {
    options.cookies.append(cookies_.at(i));
  }
  session_.configure(packageUrl_, USession::kFreshSinceStart, &options);
  UCacheMgr* manager = owner_->cacheManager();
  try {
    // The subscriber's limits apply to this phase only; the specification phase opens its session
    // with zeros.
    session_.open(manager, maxKB_, maxPages_, 0);
  } catch (const RWxmsg& e) {
    finish(e.what());
    return;
  }
  // The index names a new cache before anything is stored in it, so that what a delivery
  // stored is found again after a crash.
  (void)manager->saveSponsors();
  // The start time serves twice in endOfDelivery: as the cut-off for the purge and as the start of
  // the delivery's length.
  lastUpdate_ = XTime::now();
  updateLength_ = XTimeSpan();
  fetchTree_ = std::make_unique<UFetchNode>();
  // The site passes itself as the section filter, so accept decides which sections are fetched.
  fetchTree_->init(&session_, description_.get(), &owner_->linkAttrTable(), this);
  // The tree reports on a later turn of the loop, never during start.
  fetchTree_->start(this, kEventContent);
}

void USite::endOfDelivery(int value) {
  UCache* cache = session_.cache();
  const bool patchSite = packageUrl_ == owner_->deliveryPatchSponsor();
  // Old pages are purged only after a crawl that fetched something and was not cut short;
  // otherwise pages it never reached would be lost. The shared specification cache is left whole
  // because it also serves other sites.
  if (cache != nullptr && session_.itemCount() > 0 && session_.abortResult() == 0 && !patchSite) {
    // A page whose refetch failed keeps its offline copy.
    cache->purge(lastUpdate_, session_.failedUrls());
  }
  // A crawl begun at 10:00:00 and ended at 10:02:30 gives 150 seconds, stored as updlength=150.
  updateLength_ = XTimeSpan(XTime::now() - lastUpdate_);
  if (cache != nullptr) {
    // Counted after the purge, so that removed pages are not included.
    pageCount_ = static_cast<int32_t>(cache->entryCount());
    pageSize_ = static_cast<int32_t>(cache->totalSize());
  }
  // The start page names a site whose specification has no name of its own; a subscriber's
  // own package that answers 401 needs credentials, and what it had cached goes.
  UCacheEntry start;
  if (cache != nullptr && session_.itemCount() > 0) {
    try {
      if (!cache->find(description_->href(), start)) {
        start = UCacheEntry();
      }
    } catch (const RWxmsg&) {
      start = UCacheEntry();
    }
  }
  RWCString error = error_;
  const int32_t abortResult = session_.abortResult();
  // A name equal to the URL's text marks a specification without a name of its own; a name that
  // differs is never overwritten.
  if (start.kind != UCacheEntry::Kind::kUnauthorized && !start.title.isNull() &&
      description_->name() == description_->href().text()) {
    description_->setName(start.title);
    (void)writeSpecFile();
  }
  // Tested before the result codes, so for the subscriber's own package the credentials text wins
  // over a limit or a cancel found in the session.
  if (start.kind == UCacheEntry::Kind::kUnauthorized) {
    if (isUserPackage()) {
      try {
        cache->clear();
      } catch (const RWxmsg&) {
        // What could not be removed goes with the next clear.
      }
      error = kAuthenticationText;
    }
  } else if (value != 0 || abortResult != 0) {
    // Without an abort the failure is the tree's own and its text is used. A reached limit gives
    // the "more items" text even when `value` is 0, and other aborts give the canceled text.
    if (abortResult == 0) {
      error = fetchTree_ ? fetchTree_->errorText() : RWCString();
    } else if (abortResult == USession::kAbortMaxKB || abortResult == USession::kAbortMaxItems) {
      error = kMoreItemsText;
    } else if (abortResult != 0) {
      error = kCanceledText;
    }
  }
  // The tree has reported, so none of its parts has a callback still to come.
  fetchTree_.reset();
  finish(error);
}

bool USite::loadSectionMap(UCacheMgr& manager, UMap& map) const {
  UCache* cache = manager.getCache(packageUrl_, false);
  return cache != nullptr && cache->loadMap(map);
}

// The time of the last update, the limits and the credentials stay; only what described the
// removed cache is forgotten.
void USite::emptyCache(UCacheMgr& manager) {
  manager.removeCache(packageUrl_);
  pageCount_ = 0;
  pageSize_ = 0;
  error_.clear();
}

bool USite::isUserPackage() const {
  XURL url;
  if (!url.set(packageUrl_, XURL::kSetText) || owner_ == nullptr) {
    return false;
  }
  return url.text(XURL::kFormDirectory).isEqualNoCase("/USER/");
}

bool USite::writeSpecFile() const {
  XURL url;
  if (owner_ == nullptr || !isUserPackage() || !url.set(packageUrl_, XURL::kSetText) ||
      !url.text(XURL::kFormHost).isEqualNoCase(owner_->pseudoHost())) {
    return false;
  }
  const RWCString name = url.text(XURL::kFormFileName);
  // The name becomes part of a file path below, so this test must come before the save: a name
  // with a slash, backslash or leading '.' is refused.
  if (!isPlainPageName(name.str())) {
    return false;
  }
  return description_->save(owner_->userDirectoryPath() + "/" + name.str());
}

bool USite::accept(const USiteSpec& section) {
  if (section.name().isNull()) {
    return true;
  }
  // With no publications selected, each named section is refused and only unnamed ones are
  // delivered.
  for (int32_t i = 0; i < publications_.entries(); ++i) {
    if (publications_[i].isEqualNoCase(section.name())) {
      return true;
    }
  }
  return false;
}

}  // namespace corvia
