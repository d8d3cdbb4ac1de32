/*
 * Answers browser requests whose query (GET) or body (POST) carries proxycache commands. A request
 * is copied and parsed, then its first command is checked for the token and either answered here
 * or given to a PCCommandProcessor. Work the processor leaves pending is answered later, from
 * notify, so the handler, its processor and the connection have to last until then. Most commands
 * end in a redirect, and the page shown next depends on what was left with the owner: the selected
 * packages, the current request, the command error. bind has to come before the first request.
 */
#include "proxy/PCPageHandler.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/PCSiteDb.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "engine/USite.h"
#include "foundation/XInStream.h"
#include "proxy/PCCommandOwner.h"
#include "proxy/PCCommandProcessor.h"
#include "proxy/PCCommandToken.h"
#include "proxy/UTemplateProcessor.h"
#include "transport/CConnection.h"
#include "transport/HttpDate.h"
#include "transport/HttpRedirect.h"
#include "transport/HttpUtil.h"
#include "transport/UHtmlScanner.h"
#include "transport/UHtmlTagReader.h"
#include "transport/XHttpReply.h"
#include "transport/XURL.h"

namespace corvia {

namespace {

// The pages written here set no Content-Length, so closing the connection is what marks the end of
// their body.
constexpr int kShutDown = CConnection::kStopReading | CConnection::kStopWriting;

// Works on a copy because urlEscape changes its argument in place; used for values that are joined
// into a query.
RWCString escaped(RWCString text) {
  urlEscape(text);
  return text;
}

RWCString html(const RWCString& text) {
  return UTemplateProcessor::escapeForPage(text.view());
}

// `text` without control bytes, so that it cannot end or add a header field.
RWCString withoutControls(const RWCString& text) {
  // For example "a\r\nX: 1" becomes "aX: 1": the text stays, but on one line.
  std::string out;
  for (size_t i = 0; i < text.length(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative, fall below 0x20 and be
    // dropped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f) {
      out += text[i];
    }
  }
  return RWCString(std::move(out));
}

}  // namespace

PCPageHandler::PCPageHandler() = default;

PCPageHandler::~PCPageHandler() = default;

// Both objects are borrowed and must outlive the handler's use of them.
void PCPageHandler::bind(CConnection& connection, PCCommandOwner& owner) {
  connection_ = &connection;
  owner_ = &owner;
}

// The list names the exceptions, so a command code added later requires the token until it is
// entered here.
bool PCPageHandler::changesState(int32_t code) {
  switch (code) {
    case PCCommand::kGetInfo:
    case PCCommand::kGetFresh:
    case PCCommand::kShowMap:
    case PCCommand::kSpecBegin:
    case PCCommand::kSpecEnd:
    case PCCommand::kWatchBegin:
    case PCCommand::kWatchEnd:
    case PCCommand::kGoto:
    case PCCommand::kAutoForm:
    case PCCommand::kLoginForm:
      return false;
    default:
      return true;
  }
}

// False means that nothing was written to the connection and the request held no command. True
// means that it was answered or that a processor will answer it through notify.
bool PCPageHandler::handleRequest(const CHttpRequest& request) {
  request_ = request;
  RWCString text;
  if (request_.method() == CHttpRequest::kMethodGet) {
    text = request_.url().text(XURL::kFormQuery);
  } else if (request_.method() == CHttpRequest::kMethodPost) {
    text = request_.body();
  }
  // Methods other than GET and POST leave the text empty and end here too.
  if (text.isNull()) {
    return false;
  }
  command_ = std::make_unique<PCCommand>();
  // Collects the pairs that are not the program's own; relayForm later stores them as the site's
  // login form data.
  others_.setText("", "&");
  if (!command_->parse(text, &others_)) {
    // A failed parse without an error text means there was no command at all; with one, the
    // command was malformed and gets a 400 page.
    if (command_->error().isNull()) {
      return false;
    }
    answerPage(400, "Bad Request", command_->error());
    return true;
  }
  // dispatch advances the index before reading it, so -1 selects command 0.
  index_ = -1;
  dispatch();
  return true;
}

void PCPageHandler::dispatch() {
  ++index_;
  const std::vector<PCCommand::Entry>& commands = command_->commands();
  if (static_cast<size_t>(index_) >= commands.size()) {
    // Parameters only: the browser stays on its page.
    answerNoContent();
    return;
  }
  code_ = commands[static_cast<size_t>(index_)].code;
  const RWCString value = commands[static_cast<size_t>(index_)].value;
  PCCommandState& state = owner_->commandState();
  const RWCString& token = command_->token();
  // This test stands before the switch, so a state-changing command reaches its handler with the
  // right token or through the login exception below. A subscription without the token becomes a
  // question to the user.
  if (changesState(code_) && !owner_->commandTokenMatches(token)) {
    // The null test keeps a login that carries no token from matching while no form page has been
    // prepared. After a match the nonce is cleared and control falls through to the switch, which
    // calls relayForm.
    if (code_ == PCCommand::kLogin && !state.loginNonce.isNull() &&
        PCCommandToken(state.loginNonce).matches(token.view())) {
      state.loginNonce.clear();  // one login per prepared form page
    } else if (code_ == PCCommand::kSubscribe) {
      confirmSubscription();
      return;
    } else {
      answerPage(403, "Forbidden",
                 "This command did not come from one of the program's own pages, so it was not "
                 "carried out.");
      return;
    }
  }
  switch (code_) {
    case PCCommand::kGetInfo:
      getInfoPage(value);
      return;
    case PCCommand::kGoOnline:
      goOnline(value);
      return;
    case PCCommand::kGetFresh:
      showPage("new.htm");
      return;
    case PCCommand::kShowMap:
      showPage("map.htm");
      return;
    case PCCommand::kSpecBegin:
    case PCCommand::kSpecEnd:
    case PCCommand::kWatchBegin:
    case PCCommand::kWatchEnd:
    case PCCommand::kGoto:
      // Nothing to do: the browser stays on its page.
      answerNoContent();
      return;
    case PCCommand::kAutoForm:
      showPage("autoform.htm");
      return;
    case PCCommand::kLogin:
      relayForm();
      return;
    case PCCommand::kLoginForm:
      loginFormPage();
      return;
    default:
      runProcessor(code_);
      return;
  }
}

// The processor parses the command text itself, so it gets the raw text again and not the
// handler's parsed command.
void PCPageHandler::runProcessor(int32_t code) {
  RWCString text = request_.method() == CHttpRequest::kMethodPost
                       ? request_.body()
                       : request_.url().text(XURL::kFormQuery);
  const bool backToPage = code == PCCommand::kSubscribe;
  if (code == PCCommand::kSubscribe && !command_->hasParam(PCCommand::kPackage)) {
    // A subscription link on a site's page subscribes that page.
    text += "&pc_package=" + escaped(request_.url().text(XURL::kFormNoQuery));
  }
  processor_ = std::make_unique<PCCommandProcessor>();
  processor_->bind(*owner_);
  // True means the work goes on: notify will send the answer, and processor_ must stay alive until
  // then, since deleting it withdraws the notice. The listener is not told during run, so a
  // request is not answered twice.
  if (processor_->run(text, this, PCCommandProcessor::kEventFinished)) {
    return;
  }
  // Left with the owner because the reply is a redirect: the page loaded next shows the text.
  if (!processor_->error().isNull()) {
    owner_->setCommandError(processor_->error());
  }
  finish(processor_->error().isNull(), backToPage);
}

// The cookie given to run comes back as the event; other events are ignored.
void PCPageHandler::notify(int event, int /*argument*/) {
  if (event != PCCommandProcessor::kEventFinished || !processor_) {
    return;
  }
  if (!processor_->error().isNull()) {
    owner_->setCommandError(processor_->error());
  }
  finish(processor_->error().isNull(), false);
}

// Sends the browser to the command's success or failure target. Without one it goes to the current
// request's page when backToPage is set, otherwise to the root of the program's host, which also
// replaces any address that cannot be parsed.
void PCPageHandler::finish(bool success, bool backToPage) {
  RWCString target;
  const bool given =
      command_->getParam(success ? PCCommand::kOnSuccess : PCCommand::kOnFailure, target);
  target = withoutControls(target);
  const RWCString root = "http://" + owner_->pseudoHost() + "/";
  XURL url;
  if (!given) {
    if (!backToPage || !url.set(owner_->currentRequest().url().text(), XURL::kSetText)) {
      url.set(root, XURL::kSetText);
    }
  } else if (target.contains("://")) {
    // Only pages of the program's own host: a command link cannot send the browser away.
    if (!url.set(target, XURL::kSetAbsolute) || url.text(XURL::kFormHost) != owner_->pseudoHost()) {
      url.set(root, XURL::kSetText);
    }
  } else {
    while (target.startsWith("/")) {
      target.remove(0, 1);
    }
    if (!url.set(root + target, XURL::kSetText)) {
      url.set(root, XURL::kSetText);
    }
  }
  urlRedirect(url);
}

// Fills the owner's package list from the pc_package parameters and returns its first site, or
// null when there is none.
USite* PCPageHandler::selectPackages() {
  std::vector<RWCString> packages;
  for (const PCCommand::Entry& e : command_->params()) {
    if (e.code == PCCommand::kPackage) {
      packages.push_back(e.value);
    }
  }
  owner_->selectPackages(packages);
  PCSiteList& list = owner_->packageList();
  if (list.isEmpty()) {
    // When the parameters select nothing, the subscription of the requested address is used. It is
    // appended to the owner's own list, so it stays selected after this call.
    if (USite* own = owner_->siteDb().find(request_.url().text(XURL::kFormNoQuery))) {
      list.append(own);
    }
  }
  return list.isEmpty() ? nullptr : list[0];
}

// Case does not matter. An unknown value counts as a failed command and leads to the failure
// target or the root page.
void PCPageHandler::getInfoPage(const RWCString& value) {
  const RWCString which = toLower(value);
  if (which == "home") {
    pageRedirect("home.htm");
  } else if (which == "status") {
    pageRedirect("status.htm");
  } else {
    finish(false, false);
  }
}

// Any value but "online" changes nothing and is answered as a failure.
void PCPageHandler::goOnline(const RWCString& value) {
  if (toLower(value) != "online") {
    finish(false, false);
    return;
  }
  owner_->setOnline(true);
  XURL back;
  if (!back.set(owner_->currentRequest().url().text(), XURL::kSetText)) {
    back.set("http://" + owner_->pseudoHost() + "/", XURL::kSetText);
  }
  urlRedirect(back);
}

// The request is stored as the current one because finish and goOnline return to it. The selection
// is made for its effect on the owner's list, which outlasts the redirect.
void PCPageHandler::showPage(const char* page) {
  owner_->setCurrentRequest(request_);
  (void)selectPackages();
  pageRedirect(page);
}

// Stores the submitted form as the site's login request; nothing is sent to the site here.
void PCPageHandler::relayForm() {
  USite* site = selectPackages();
  if (site == nullptr) {
    finish(false, false);
    return;
  }
  // Starting from a copy keeps the address and header fields of the browser's submission; the
  // lines below replace the form data, so the program's own pairs are not stored with it.
  CHttpRequest login = request_;
  const RWCString text = others_.text("&");
  if (login.method() == CHttpRequest::kMethodPost) {
    // The length leaves out the line end appended to the body: "user=a&pw=b" gives 11, while the
    // body holds 13 bytes.
    login.setContentLength(static_cast<long>(text.length()));
    login.setBody(text + "\r\n");
  } else {
    // For GET the query is rebuilt: "/l?proxycache=pc_login&user=a" becomes "/l?user=a".
    login.url().set(request_.url().text(XURL::kFormNoQuery) + "?" + text, XURL::kSetText);
  }
  // The browser loaded the form from the program's host, so the Referer is set to the form's real
  // address.
  login.set("Referer", site->description().loginFormHref().text());
  site->loginRequest() = login;
  owner_->siteDb().save(site);
  finish(true, false);
}

// Serves the cached login form of the selected site with hidden fields added, so that submitting
// it comes back as pc_login and ends in relayForm.
void PCPageHandler::loginFormPage() {
  USite* site = selectPackages();
  UCacheMgr* cache = owner_->cacheManager();
  const XURL* form = site != nullptr ? &site->description().loginFormHref() : nullptr;
  std::unique_ptr<XInStream> page;
  // No site, no form address and no cached document all leave page null, so the one test below
  // covers the three cases.
  if (form != nullptr && !form->isEmpty()) {
    page = cache->openDocument(*form, false);
  }
  if (page == nullptr) {
    finish(false, false);
    return;
  }
  RWCString onSuccess;
  RWCString onFailure;
  const bool hasSuccess = command_->getParam(PCCommand::kOnSuccess, onSuccess);
  const bool hasFailure = command_->getParam(PCCommand::kOnFailure, onFailure);
  // There is a single nonce: preparing another form page replaces it, and the page prepared before
  // can then no longer log in with its own.
  PCCommandState& state = owner_->commandState();
  // A fresh random value of the token's kind, never the token itself.
  state.loginNonce = PCCommandToken().text();

  UCacheEntry entry;
  (void)cache->fetchEntry(*form, entry);
  XHttpReply head;
  head.parse(entry.headers);
  head.setStatus(200, "Ok");
  // The stored length no longer fits once fields are inserted into the page.
  head.remove("Content-Length");
  if (!head.has("Content-Type")) {
    head.set("Content-Type", "text/html");
  }
  head.set("Date", formatHttpDate(XTime::now()));
  // The site's page is served under the program's own host: sandboxed, its scripts get an
  // origin of their own and cannot reach the program's pages.
  head.set("Content-Security-Policy", "sandbox allow-forms allow-scripts");
  connection_->write(head.toText());

  // pc_package names the subscription explicitly because the form may submit to an address that is
  // not the subscription's own.
  RWCString hidden =
      "<input type=hidden name=proxycache value=pc_login>"
      "<input type=hidden name=pc_package value=\"" +
      html(site->packageUrl()) + "\">";
  // The targets travel with the form, so that finish finds them when the login itself is handled.
  if (hasSuccess) {
    hidden += "<input type=hidden name=pc_onsuccess value=\"" + html(onSuccess) + "\">";
  }
  if (hasFailure) {
    hidden += "<input type=hidden name=pc_onfailure value=\"" + html(onFailure) + "\">";
  }
  hidden += RWCString("<input type=hidden name=") + PCCommand::kTokenName + " value=\"" +
            state.loginNonce + "\">";
  // The page comes from another host than the site's, so its relative links and form actions need
  // the original address as base.
  const RWCString base = "<base href=\"" + html(form->text(XURL::kFormNoQuery)) + "\">";
  UHtmlScanner scanner;
  RWCString token;
  for (int kind = scanner.nextToken(*page, token); kind != 0;
       kind = scanner.nextToken(*page, token)) {
    // The base goes out before the closing head tag, to lie inside the head; the hidden fields go
    // out after a form's opening tag, to lie inside that form.
    if (kind == kTokenEndTag && UHtmlScanner::isTag(token, "head") > 0) {
      connection_->write(base);
    }
    UHtmlScanner::writeToken(kind, token, *connection_);
    if (kind == kTokenStartTag && UHtmlScanner::isTag(token, "form") > 0) {
      connection_->write(hidden);
    }
  }
  page.reset();
  connection_->shutdown(kShutDown);
}

// Asks the user before subscribing. A request on a site's address is first redirected to the
// program's host; it arrives there again without the token, comes back here and now gets the
// question page. Submitting that page posts the token, so dispatch lets the command through to
// runProcessor.
void PCPageHandler::confirmSubscription() {
  RWCString package;
  if (!command_->getParam(PCCommand::kPackage, package)) {
    package = request_.url().text(XURL::kFormNoQuery);
  }
  const RWCString& pseudo = owner_->pseudoHost();
  if (request_.url().text(XURL::kFormHost) != pseudo) {
    // Asked for on a site's page: the question is put on the program's own host, where the
    // site cannot read the answer's token.
    RWCString query = "proxycache=pc_subscribe&pc_package=" + escaped(package);
    RWCString value;
    if (command_->getParam(PCCommand::kPackageType, value)) {
      query += "&pc_packagetype=" + escaped(value);
    }
    XURL target;
    target.set("http://" + pseudo + "/?" + query, XURL::kSetText);
    urlRedirect(target);
    return;
  }
  RWCString fields =
      "<input type=hidden name=proxycache value=pc_subscribe>"
      "<input type=hidden name=pc_package value=\"" +
      html(package) + "\">";
  RWCString value;
  if (command_->getParam(PCCommand::kPackageType, value)) {
    fields += "<input type=hidden name=pc_packagetype value=\"" + html(value) + "\">";
  }
  fields += RWCString("<input type=hidden name=") + PCCommand::kTokenName + " value=\"" +
            html(owner_->commandTokenText()) + "\">";
  XHttpReply head;
  head.setStatus(200, "Ok");
  head.set("Content-Type", "text/html");
  // Both fields forbid framing, so another page cannot embed the question and draw the user's
  // click onto its button.
  head.set("X-Frame-Options", "DENY");
  head.set("Content-Security-Policy", "frame-ancestors 'none'");
  // The page contains the run's token, so no copy of it is to be kept.
  head.set("Cache-Control", "no-store");
  setDateHeaders(head);
  connection_->write(head.toText());
  connection_->write(
      "<html><head><title>Subscribe?</title></head><body>\n"
      "<p>A page asks to subscribe to this site:</p>\n<p><b>" +
      html(package) + "</b></p>\n<form method=post action=\"http://" + html(pseudo) + "/\">" +
      fields +
      "<input type=submit value=\"Subscribe\"></form>\n"
      "<p><a href=\"http://" +
      html(pseudo) + "/\">Do not subscribe</a></p>\n</body></html>\n");
  connection_->shutdown(kShutDown);
}

void PCPageHandler::pageRedirect(const char* page) {
  makeRedirect(*connection_, page, owner_->pseudoHost());
}

void PCPageHandler::urlRedirect(const XURL& url) {
  makeRedirect(*connection_, url);
}

// Takes plain text: markup characters in it are escaped and appear literally.
void PCPageHandler::answerPage(int status, const char* reason, const RWCString& text) {
  XHttpReply head;
  head.setStatus(status, reason);
  head.set("Content-Type", "text/html");
  connection_->write(head.toText());
  connection_->write("<html><body><p>" + html(text) + "</p></body></html>\n");
  connection_->shutdown(kShutDown);
}

// A 204 reply has no body, so the header alone completes it.
void PCPageHandler::answerNoContent() {
  XHttpReply head;
  head.setStatus(204, "No Content");
  connection_->write(head.toText());
  connection_->shutdown(kShutDown);
}

}  // namespace corvia
