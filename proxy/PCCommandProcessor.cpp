/*
 * Runs one proxycache command against the application behind PCCommandOwner. run parses the text
 * into command_ and others_, execute carries out the first command only, and reply passes the
 * outcome to the external logger, reading error_ to choose between "200" and "400". Subscribing
 * can outlast run: pending_ counts the deliveries still open, and the listener is notified when
 * the last of them ends. The selected packages live in the owner's list, so a command that names
 * no package works on the selection an earlier one left.
 */
#include "proxy/PCCommandProcessor.h"

#include <memory>
#include <string>
#include <utility>

#include "classlib/RWExceptions.h"
#include "engine/PCSiteDb.h"
#include "engine/UCache.h"
#include "engine/UCacheMgr.h"
#include "engine/UDigSpec.h"
#include "engine/USchedule.h"
#include "engine/USite.h"
#include "engine/USiteSpec.h"
#include "foundation/CCELL.h"
#include "foundation/XTime.h"
#include "proxy/PCCommandOwner.h"
#include "transport/HttpUtil.h"
#include "transport/UListener.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

namespace {

const char kOk[] = "200";
const char kFailed[] = "400";

// The text-to-number conversion of a value cell: the leading decimal number, 0 when none.
int32_t numberOf(const RWCString& text) {
  CCELL cell;
  cell.setString(text);
  return cell.asLong();
}

// The text splits into a URL with a host.
bool isWholeUrl(const XURL& url) {
  return !url.isEmpty() && !url.text(XURL::kFormHost).isNull();
}

// Turns a negative limit into 0 before it reaches setLimits.
int32_t notNegative(int32_t n) {
  return n < 0 ? 0 : n;
}

// `text` read as a URL, "http://" put in front when it names no scheme; false for a text
// that is no URL or holds a control byte (which could reach a request line).
bool setDefaultHttp(XURL& url, const RWCString& text) {
  for (size_t i = 0; i < text.length(); ++i) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative, count
    // as control bytes and be refused.
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f) {
      return false;
    }
  }
  XURL candidate;
  const RWCString whole = isAbsoluteURL(text) ? text : "http://" + text;
  if (text.isNull() || !candidate.set(whole, XURL::kSetText) || !isWholeUrl(candidate)) {
    return false;
  }
  // Assigned only after every check, so a refused text leaves the caller's URL unchanged.
  url = candidate;
  return true;
}

// Takes its argument by value because urlUnescape works in place; the caller's text stays escaped.
RWCString unescaped(RWCString text) {
  urlUnescape(text);
  return text;
}

// Makes `site` the whole selection, or empties it for null, so that a logger run that follows
// reports on this package alone.
void selectOnly(PCCommandOwner& owner, USite* site) {
  PCSiteList& list = owner.packageList();
  list.clear();
  if (site != nullptr) {
    list.append(site);
  }
}

}  // namespace

// Must come before run: the owner is only borrowed, and the commands use owner_ without a null
// check.
void PCCommandProcessor::bind(PCCommandOwner& owner) {
  owner_ = &owner;
}

// True means that deliveries are still running and that `listener` will be notified with `cookie`
// later. False means that nothing is left to wait for: the command has ended, was refused or there
// was none, and error_ holds the reason if there is one.
bool PCCommandProcessor::run(const RWCString& text, UListener* listener, int cookie) {
  // parse appends to its lists, so each run starts from a fresh command and an empty list of other
  // pairs.
  command_ = PCCommand();
  others_.setText("", "&");
  error_.clear();
  if (!command_.parse(text, &others_)) {
    error_ = kNoCommands;
    return false;
  }
  listener_ = listener;
  cookie_ = cookie;
  pending_ = 0;
  // An "intercept" text may carry parameters alone; it ends here with error_ empty, which sets it
  // apart from a refused text.
  if (command_.commands().empty()) {
    return false;
  }
  try {
    execute(command_.commands().front().code);
  } catch (const RWxmsg& e) {
    // A store that cannot be written: the command's reply says so.
    error_ = e.what();
  }
  return pending_ != 0;
}

// Each case does its work first and calls reply last, since reply derives the logger's code from
// error_ as it stands at that moment. Unsubscribing is the exception, because its packages are
// gone afterwards. A new case has to set error_ before it replies.
void PCCommandProcessor::execute(int32_t code) {
  PCCommandOwner& owner = *owner_;
  switch (code) {
    case PCCommand::kSubscribe:
      subscribe();
      reply("pc_subscribe", true);
      return;
    case PCCommand::kConfigure:
      selectPackages();
      if (owner.packageList().isEmpty()) {
        // The loop below then has nothing to do, and the reply goes out as "400".
        error_ = kNoPackages;
      }
      // Loops over a copy of the selection, as the cases below do, so that a change to the owner's
      // list during the calls cannot upset the iteration.
      for (USite* site : PCSiteList(owner.packageList())) {
        configure(*site);
        owner.siteDb().save(site);
      }
      reply("pc_configure", true);
      return;
    case PCCommand::kUnsubscribe:
      selectPackages();
      // Told first, so that the logger still hears the packages.
      reply("pc_unsubscribe", true);
      unsubscribe();
      return;
    case PCCommand::kEmpty:
      selectPackages();
      empty();
      reply("pc_empty", true);
      return;
    case PCCommand::kDeliver:
      selectPackages();
      for (USite* site : PCSiteList(owner.packageList())) {
        owner.queueDelivery(site);
      }
      reply("pc_deliver", true);
      return;
    case PCCommand::kAbort:
      selectPackages();
      for (USite* site : PCSiteList(owner.packageList())) {
        owner.cancelDelivery(site);
      }
      reply("pc_abort", true);
      return;
    case PCCommand::kSetPrefs:
      setPrefs();
      selectPackages();
      reply("pc_setprefs", false);
      return;
    case PCCommand::kUnfresh:
      selectPackages();
      for (USite* site : PCSiteList(owner.packageList())) {
        // A package for which getCache gives null is passed over without an error.
        if (UCache* cache = owner.cacheManager()->getCache(site->packageUrl(), false)) {
          cache->unfreshAll();
        }
      }
      reply("pc_unfresh", true);
      return;
    case PCCommand::kBypassCache:
      selectPackages();
      reply("pc_bypasscache", true);
      return;
    case PCCommand::kSpecify:
      specify();
      reply("pc_specify", true);
      return;
    case PCCommand::kHelpEnable:
    case PCCommand::kHelpDisable:
      owner.setHelp(code == PCCommand::kHelpEnable);
      reply(code == PCCommand::kHelpEnable ? "pc_helpenable" : "pc_helpdisable", false);
      return;
    case PCCommand::kFirstTimeEnable:
    case PCCommand::kFirstTimeDisable:
      owner.setFirstTime(code == PCCommand::kFirstTimeEnable);
      reply(code == PCCommand::kFirstTimeEnable ? "pc_enable1sttime" : "pc_disable1sttime", false);
      return;
    case PCCommand::kRecordStart:
      recordStart();
      reply("pc_recordstart", false);
      return;
    case PCCommand::kRecordStop:
      recordStop();
      reply("pc_recordstop", true);
      return;
    case PCCommand::kSet:
      set();
      selectPackages();
      reply("pc_set", false);
      return;
    case PCCommand::kPatch:
      owner.runPatcher();
      reply("pc_patch", false);
      return;
    case PCCommand::kSchedCreate:
      createSchedule();
      reply("pc_schedcreate", true);
      return;
    case PCCommand::kSchedRemove:
      removeSchedule();
      reply("pc_schedremove", true);
      return;
    default:
      // The commands that lead to a page are the page handler's own.
      return;
  }
}

// Any text in error_ turns the code into "400", even when part of the command succeeded, as when
// one of several packages was busy.
void PCCommandProcessor::reply(const RWCString& word, bool withPackages) {
  owner_->runLogger(word, error_.isNull() ? kOk : kFailed, withPackages);
}

// Collects every value of a parameter that may be repeated, in the order of the text; param below
// gives only the first.
std::vector<RWCString> PCCommandProcessor::params(int32_t code) const {
  std::vector<RWCString> values;
  for (const PCCommand::Entry& e : command_.params()) {
    if (e.code == code) {
      values.push_back(e.value);
    }
  }
  return values;
}

// A missing parameter and an empty one both come back as an empty text; callers that must tell
// them apart use getParam or hasParam.
RWCString PCCommandProcessor::param(int32_t code) const {
  RWCString value;
  (void)command_.getParam(code, value);
  return value;
}

void PCCommandProcessor::selectPackages() {
  owner_->selectPackages(params(PCCommand::kPackage));
}

// Starts a first delivery for each new package URL. The sites wait in newSites, not in the
// database, and completeSubscription moves each one on when its delivery ends. A bad URL sets
// error_ but does not stop the ones after it.
void PCCommandProcessor::subscribe() {
  PCCommandOwner& owner = *owner_;
  PCCommandState& state = owner.commandState();
  // The loop's own count: nobody is told before every new site has been started.
  ++pending_;
  // getParam leaves the value untouched when the parameter is missing, so the default stays. A
  // parameter given empty clears it, and completeSubscription then takes the category from the
  // site's description.
  RWCString category = kPrepackaged;
  (void)command_.getParam(PCCommand::kPackageType, category);
  for (const RWCString& url : params(PCCommand::kPackage)) {
    // Known packages are skipped without an error. The pending check also catches a URL named
    // twice in one command while the first delivery is still running.
    if (owner.siteDb().find(url) != nullptr || state.isPending(url)) {
      continue;
    }
    XURL checked;
    if (!checked.set(url, XURL::kSetText) || !isWholeUrl(checked) || checked.scheme() != 1) {
      error_ = kInvalidPage;
      continue;
    }
    auto site = std::make_unique<USite>();
    site->setOwner(owner.siteOwner());
    site->init(url, category);
    // Kept because the unique_ptr is moved away next. The site must be in newSites before deliver
    // is called, since completeSubscription looks it up there.
    USite* raw = site.get();
    state.newSites.push_back(std::move(site));
    // Without a listener the site is not counted, so run returns false although the delivery goes
    // on.
    const bool told = listener_ != nullptr;
    if (told) {
      ++pending_;
    }
    // The delivery may outlive this processor. The callback therefore holds the owner's address
    // itself and touches `this` only while the guard says that the processor still exists; the
    // subscription is completed either way.
    PCCommandOwner* o = owner_;
    const platform::LiveMarker::Guard alive = live_.guard();
    auto done = [o, alive, told, this](USite* s) {
      completeSubscription(*o, s);
      if (told && alive) {
        onSubscriptionDone();
      }
    };
    if (!raw->deliver(false, done)) {
      // Busy or no session: it ends now, with the site's error text.
      if (raw->error().isNull()) {
        raw->setError("Unable to retrieve the site specification:" + url.str() + ".");
      }
      done(raw);
    }
  }
  // Drops the loop's own count without notifying. With two packages of which the first fails at
  // once, the count goes 1, 2, 1, 2 and then 1 here, so run returns true and the second one's end
  // notifies. If both fail at once it reaches 0 here and run returns false.
  --pending_;
}

// Counts one delivery as ended; the one that brings the count to 0 notifies. While the loop in
// subscribe runs, its own count keeps this from happening.
void PCCommandProcessor::onSubscriptionDone() {
  if (--pending_ == 0 && listener_ != nullptr) {
    listener_->notify(cookie_, 0);
  }
}

// Ends a first delivery: a good site goes into the database, a failed one is reported and freed.
// It uses only its arguments, not the processor's state, because the callback may run after the
// processor is gone.
void PCCommandProcessor::completeSubscription(PCCommandOwner& owner, USite* site) {
  std::unique_ptr<USite> owned = owner.commandState().takeNewSite(site);
  // No longer held in newSites means already completed, so a second call for the same site does
  // nothing.
  if (!owned) {
    return;
  }
  if (site->error().isNull()) {
    // An empty category is filled from the delivered description, and failing that with the
    // personal category.
    if (site->category().isNull()) {
      const RWCString& described = site->description().category();
      site->setCategory(described.isNull() ? RWCString(USite::kPersonalCategory) : described);
    }
    PCSiteDb& db = owner.siteDb();
    if (USite* existing = db.find(site->packageUrl())) {
      // Subscribed meanwhile by another way: that subscription stays.
      selectOnly(owner, existing);
      owner.runLogger("pc_subscribe_complete", kOk, true);
      XWMSwitchboard::deleteSoon(std::move(owned));
      return;
    }
    try {
      db.insert(std::move(owned), true);
    } catch (const RWxmsg&) {
      // Ownership went into the insert that failed, so `site` may be gone and must not be selected
      // or used again.
      selectOnly(owner, nullptr);
      owner.runLogger("pc_subscribe_complete", kFailed, false);
      return;
    }
    // The raw pointer is still good here: the database now owns the site.
    selectOnly(owner, site);
    owner.runLogger("pc_subscribe_complete", kOk, true);
    return;
  }
  selectOnly(owner, site);
  owner.runLogger("pc_subscribe_complete", kFailed, true);
  // The logger needed the site in the selection; it has to leave the list before it is freed, or
  // the list would keep a dangling pointer.
  owner.packageList().clear();
  // The site is on its own stack: freed after the current message.
  XWMSwitchboard::deleteSoon(std::move(owned));
}

// Applies the site parameters to one subscription, in the order given. It does not save: both
// callers do that afterwards.
void PCCommandProcessor::configure(USite& site) {
  // The sections given replace the old ones as a whole, so the list is emptied once before the
  // loop adds to it. The value "__clear" adds nothing, so a form can send it alone to leave no
  // section.
  if (command_.hasParam(PCCommand::kSiteSection)) {
    site.publications().clear();
  }
  // User name and password are gathered here and set together after the loop, whichever comes
  // first; one that is not given keeps its stored value.
  RWCString user = site.userName();
  RWCString password = site.password();
  bool credentials = false;
  for (const PCCommand::Entry& e : command_.params()) {
    switch (e.code) {
      case PCCommand::kSiteUserName:
        user = e.value;
        credentials = true;
        break;
      case PCCommand::kSitePassword:
        // The pages show a placeholder for a stored password: given back, it keeps it.
        if (e.value != PCCommand::kSecretPlaceholder) {
          password = e.value;
          credentials = true;
        }
        break;
      case PCCommand::kSiteSection:
        if (e.value != "__clear") {
          site.publications().insert(e.value);
        }
        break;
      case PCCommand::kPackageType:
        if (!e.value.isNull()) {
          site.setCategory(e.value);
        }
        break;
      case PCCommand::kSiteMaxK:
        // setLimits takes pages, total KB and KB per page at once, so each of these cases passes
        // the other two back unchanged.
        site.setLimits(site.maxPages(), notNegative(numberOf(e.value)), site.maxPageKB());
        break;
      case PCCommand::kSiteMaxPages:
        site.setLimits(notNegative(numberOf(e.value)), site.maxKB(), site.maxPageKB());
        break;
      case PCCommand::kSiteMaxPageK:
        site.setLimits(site.maxPages(), site.maxKB(), notNegative(numberOf(e.value)));
        break;
      case PCCommand::kSiteSchedule: {
        USchedule schedule;
        schedule.parse(e.value);
        site.setSchedule(schedule);
        break;
      }
      default:
        break;
    }
  }
  // Credentials equal to the stored ones are not set again.
  if (credentials && (user != site.userName() || password != site.password())) {
    site.setCredentials(user, password);
  }
  // Marks the settings as made for the description's present version.
  site.setConfigVersion(site.description().version());
}

void PCCommandProcessor::unsubscribe() {
  PCCommandOwner& owner = *owner_;
  // Works from a copy and empties the shared selection first, because remove takes the sites out
  // of the database that owns them and the list would be left with dangling pointers.
  const PCSiteList selected = owner.packageList();
  owner.packageList().clear();
  for (USite* site : selected) {
    if (site->isBusy() || owner.activeDeliveries().contains(site)) {
      // Out of the queue and stopped before its cache and record go.
      owner.forgetSite(site);
      site->stopDelivery();
    }
    site->emptyCache(*owner.cacheManager());
    owner.siteDb().remove(site);
  }
}

// Empties the caches of the selected packages. One that is being delivered or waits for it keeps
// its cache and makes the reply "400", while the others are still emptied.
void PCCommandProcessor::empty() {
  for (USite* site : PCSiteList(owner_->packageList())) {
    if (site->isBusy() || owner_->activeDeliveries().contains(site)) {
      error_ = kPackageBusy;
      continue;
    }
    site->emptyCache(*owner_->cacheManager());
  }
}

// Sets only the preferences that the command names. For the word-valued ones the case is ignored,
// and an unknown word leaves the preference as it was.
void PCCommandProcessor::setPrefs() {
  PCCommandOwner& owner = *owner_;
  RWCString value;
  if (command_.getParam(PCCommand::kTimestamping, value)) {
    value.toLower();
    if (value == "none") {
      owner.setTimestamping(0);
    } else if (value == "top") {
      owner.setTimestamping(1);
    } else if (value == "bottom") {
      owner.setTimestamping(2);
    }
  }
  if (command_.getParam(PCCommand::kOnline, value)) {
    value.toLower();
    if (value == "offline") {
      owner.setOnline(false);
      // Going offline also gives up a line that was dialed for the browser.
      owner.releaseForBrowser();
    } else if (value == "online") {
      owner.setOnline(true);
    }
  }
  if (command_.getParam(PCCommand::kOnlineType, value)) {
    value.toLower();
    if (value == "local") {
      owner.setOnlineType(1);
    } else if (value == "dialup") {
      owner.setOnlineType(0);
    }
  }
  if (command_.getParam(PCCommand::kOutCacheTag, value)) {
    owner.setOutCacheMarkup(value);
  }
  if (command_.getParam(PCCommand::kInCacheTag, value)) {
    owner.setInCacheMarkup(value);
  }
  if (command_.getParam(PCCommand::kConnection, value)) {
    owner.setConnection(value);
  }
  if (command_.getParam(PCCommand::kConnectName, value)) {
    owner.setConnName(value);
  }
  if (command_.getParam(PCCommand::kConnectPassword, value) &&
      value != PCCommand::kSecretPlaceholder) {
    owner.setConnPassword(value);
  }
  if (command_.getParam(PCCommand::kProxy, value)) {
    XURL proxy;
    // An empty value passes the empty URL on, which means no proxy; a text that is no URL changes
    // nothing.
    if (value.isNull() || setDefaultHttp(proxy, value)) {
      owner.setHttpProxy(proxy);
    }
  }
}

// Takes the page request and the user variables from the command. specify calls it too, so a form
// that describes a package can carry both.
void PCCommandProcessor::set() {
  PCCommandOwner& owner = *owner_;
  RWCString value;
  XURL url;
  if (command_.getParam(PCCommand::kUrl, value) && url.set(value, XURL::kSetText) &&
      isWholeUrl(url)) {
    const CHttpRequest request(CHttpRequest::kMethodGet, url.text());
    owner.setCurrentRequest(request);
    owner.recordLastNetworkRequest(request);
  }
  OrderedHashDict<RWCString, RWCString>& variables = owner.templateVariables();
  RWCString name;
  for (int32_t i = 0; others_.get(i, name, value); ++i) {
    // parse stored these pairs URL-escaped again, so name and value are decoded before use.
    const RWCString plain = unescaped(name);
    // Only names of "$" plus at least one character are variables: "$city=Rome" sets "city" to
    // "Rome", while "city=Rome" and a bare "$" are passed over.
    if (plain.length() < 2 || plain[0] != '$') {
      continue;
    }
    const RWCString variable = plain(1, plain.length() - 1);
    const RWCString text = unescaped(value);
    if (RWCString* existing = variables.find(variable)) {
      *existing = text;
    } else {
      variables.insertKeyAndValue(variable, text);
    }
  }
}

// Creates or changes a package. Without a package parameter a new one is made from the page;
// otherwise the named one is looked up. The description is edited only for packages under /USER/
// on the program's own host, while configure and set apply to both kinds.
void PCCommandProcessor::specify() {
  PCCommandOwner& owner = *owner_;
  PCSiteDb& db = owner.siteDb();
  RWCString page = param(PCCommand::kSpecPage).strip(RWCString::StripType::kBoth);
  RWCString name = param(PCCommand::kSpecName);
  XURL pageUrl;
  if (!page.isNull()) {
    if (!setDefaultHttp(pageUrl, page)) {
      error_ = kInvalidPage;
      return;
    }
    // From here on the page is the normalized text, with its scheme, so the name derived from it
    // has that form too.
    page = pageUrl.text();
  }
  USite* site = nullptr;
  RWCString package;
  if (!command_.getParam(PCCommand::kPackage, package)) {
    if (page.isNull()) {
      error_ = kNotEnoughToSpecify;
      return;
    }
    if (name.isNull()) {
      name = page;
    }
    // The prefix is repeated until the name is free: a second clash gives "Copy of Copy of " in
    // front.
    while (db.find(name) != nullptr) {
      name = "Copy of " + name;
    }
    RWCString url;
    RWCString file;
    newSpecUrl(url, file);
    RWCString category = param(PCCommand::kPackageType);
    if (category.isNull()) {
      category = kCustom;
    }
    auto created = std::make_unique<USite>();
    created->setOwner(owner.siteOwner());
    created->init(url, category);
    // A new package gets one dig item at once, since the settings below go into the first item of
    // the description.
    created->description().addItem(std::make_unique<UDigSpec>());
    site = created.get();
    db.insert(std::move(created), true);
  } else {
    site = db.find(package);
    if (site == nullptr) {
      error_ = kPackageNotFound;
      return;
    }
  }

  XURL packageUrl;
  // The test is on the address, not on how the package was found, so an existing package of this
  // kind can be edited again. Host and directory are compared ignoring case.
  const bool custom = packageUrl.set(site->packageUrl(), XURL::kSetText) &&
                      packageUrl.text(XURL::kFormHost).isEqualNoCase(owner.pseudoHost()) &&
                      packageUrl.text(XURL::kFormDirectory).isEqualNoCase("/USER/");
  if (custom) {
    USiteSpec& description = site->description();
    // front() below needs an item, so a description that has none gets one.
    if (description.items().empty()) {
      description.addItem(std::make_unique<UDigSpec>());
    }
    UDigSpec& dig = *description.items().front();
    if (!page.isNull()) {
      description.setHref(page);
      dig.setHref(pageUrl);
    }
    if (!name.isNull()) {
      description.setName(name);
    }
    RWCString value;
    if (command_.getParam(PCCommand::kSpecDig, value) && !value.isNull()) {
      dig.setDigLevel(numberOf(value));
    }
    if (command_.getParam(PCCommand::kSpecBoundary, value) && !value.isNull()) {
      dig.setBoundary(UDigSpec::parseBoundary(toLower(value)));
    }
    XURL boundary;
    if (command_.getParam(PCCommand::kSpecBoundaryHref, value) && !value.isNull() &&
        setDefaultHttp(boundary, value)) {
      dig.setBoundaryHref(boundary);
      // A boundary address needs a directory boundary: any other kind becomes the deep one. This
      // runs after the boundary parameter was applied, so a directory kind chosen in the same
      // command is kept.
      if (dig.boundary() != UDigSpec::kBoundaryDirectory &&
          dig.boundary() != UDigSpec::kBoundaryDeepDirectory) {
        dig.setBoundary(UDigSpec::kBoundaryDeepDirectory);
      }
    }
    if (command_.getParam(PCCommand::kSpecAdjuncts, value)) {
      dig.setAdjuncts(value.isEqualNoCase("yes"));
    }

    // An extension list is replaced by each of its parameters, so the last one counts; a
    // MIME list gets every value.
    const struct {
      int32_t code;
      int list;
    } extensions[] = {{PCCommand::kSpecInlineExt, UDigSpec::kInline},
                      {PCCommand::kSpecDigExt, UDigSpec::kLinks}};

    for (const auto& x : extensions) {
      const std::vector<RWCString> values = params(x.code);
      if (!values.empty()) {
        dig.clearExtensions(x.list);
      }
      for (const RWCString& v : values) {
        dig.setExtensions(x.list, v);
      }
    }

    const struct {
      int32_t code;
      int list;
    } mimes[] = {{PCCommand::kSpecInlineMime, UDigSpec::kInline},
                 {PCCommand::kSpecDigMime, UDigSpec::kLinks}};

    for (const auto& m : mimes) {
      const std::vector<RWCString> values = params(m.code);
      // The old list goes only when the command gives at least one value, so leaving the parameter
      // out keeps it.
      if (!values.empty()) {
        dig.mimes(m.list).clear();
      }
      for (const RWCString& v : values) {
        dig.mimes(m.list).insert(v);
      }
    }
    XURL login;
    if (command_.getParam(PCCommand::kLoginUrl, value) && setDefaultHttp(login, value)) {
      description.setLoginFormHref(login);
    }
    if (command_.getParam(PCCommand::kSsimProbe, value)) {
      description.setSsimprobe(value);
    }
    (void)site->writeSpecFile();
  }
  configure(*site);
  set();
  selectOnly(owner, site);
  db.save(site);
}

// Finds the first free address for a package of the program's own: with qspec1.htm subscribed and
// qspec2.htm pending it gives qspec3.htm. The pending check covers a recording, which is not in
// the database yet.
void PCCommandProcessor::newSpecUrl(RWCString& url, RWCString& fileName) {
  PCCommandOwner& owner = *owner_;
  for (int32_t n = 1;; ++n) {
    fileName = "qspec" + std::to_string(n) + ".htm";
    url = "http://" + owner.pseudoHost() + "/USER/" + fileName;
    if (owner.siteDb().find(url) == nullptr && !owner.commandState().isPending(url)) {
      break;
    }
  }
  // A cache left under this address by an earlier package must not show up in the new one.
  owner.cacheManager()->removeCache(url);
}

// Starts a recording in one of two forms: with a category and no name, pages go to packages of
// that category; in every other case a new recording subscription is made. Each branch clears the
// other's field, so the relay finds only one target.
void PCCommandProcessor::recordStart() {
  PCCommandOwner& owner = *owner_;
  PCCommandState& state = owner.commandState();
  state.recording = true;
  state.recordedPages.clear();
  const RWCString name = param(PCCommand::kSpecName);
  const RWCString category = param(PCCommand::kPackageType);
  if (name.isNull() && !category.isNull()) {
    state.recordingCategory = category;
    state.recordingSite.reset();
    return;
  }
  // A recording started anew forgets the one before it first, so its address is free.
  state.recordingSite.reset();
  RWCString url;
  RWCString file;
  newSpecUrl(url, file);
  auto site = std::make_unique<USite>();
  site->setOwner(owner.siteOwner());
  site->init(url, category);
  state.recordingSite = std::move(site);
  state.recordingCategory.clear();
}

// Ends the recording and hands its subscription, if there is one, to the database.
void PCCommandProcessor::recordStop() {
  PCCommandOwner& owner = *owner_;
  PCCommandState& state = owner.commandState();
  state.recording = false;
  if (std::unique_ptr<USite> site = std::move(state.recordingSite)) {
    // If the address was subscribed meanwhile, that subscription stays and the recorded one is
    // destroyed at the end of this block.
    if (owner.siteDb().find(site->packageUrl()) == nullptr) {
      owner.siteDb().insert(std::move(site), true);
    }
  }
  state.recordingCategory.clear();
  state.recordedPages.clear();
}

// Builds a schedule from the form's fields and appends it to the offered list. The anchor is
// today's local date with the given time, and the kind says how it repeats.
void PCCommandProcessor::createSchedule() {
  const RWCString freq = toLower(param(PCCommand::kFreqSet));
  const RWCString day = param(PCCommand::kScheduleDay);
  static const char* const kDays[] = {"everymonday",   "everytuesday", "everywednesday",
                                      "everythursday", "everyfriday",  "everysaturday",
                                      "everysunday"};
  int32_t kind = USchedule::kNever;
  if (freq == "minutely") {
    kind = USchedule::kEveryMinute;
  } else if (freq == "hourly") {
    kind = USchedule::kEveryHour;
  } else if (freq == "daily") {
    kind = USchedule::kEveryDay;
  } else if (freq == "weekdaily") {
    kind = USchedule::kEveryWeekday;
  } else if (freq == "weekly") {
    // Relies on the seven weekday kinds being consecutive from Monday on: "everywednesday" is
    // index 2 and gives kEveryMonday + 2. The day, unlike the frequency, must be in lower case.
    for (int32_t i = 0; i < 7; ++i) {
      if (day == kDays[i]) {
        kind = USchedule::kEveryMonday + i;
      }
    }
  }
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  // Only the fields that matter to the kind are read: the second for every minute, the minute for
  // every hour, hour and minute otherwise. The rest stay 0, as does a field without a number.
  if (kind == USchedule::kEveryMinute) {
    second = numberOf(param(PCCommand::kScheduleSec));
  } else if (kind == USchedule::kEveryHour) {
    minute = numberOf(param(PCCommand::kScheduleMin));
  } else {
    hour = numberOf(param(PCCommand::kScheduleHour));
    minute = numberOf(param(PCCommand::kScheduleMin));
    const RWCString half = toLower(param(PCCommand::kScheduleAmPm));
    // Converts to the 24-hour clock: 3 pm gives 15, 12 pm stays 12, and 12 without "pm" gives 0.
    // An hour of 15 with "pm" becomes 27 and is refused below.
    if (half == "pm") {
      if (hour != 12) {
        hour += 12;
      }
    } else if (hour == 12) {
      hour = 0;
    }
  }
  // A time outside the day would be carried into another day by the calendar.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    error_ = kInvalidScheduleTime;
    return;
  }
  const std::optional<RWCalendar> today = XTime::now().localCalendar();
  if (!today) {
    error_ = kInvalidScheduleTime;
    return;
  }
  const XTime anchor =
      XTime::fromLocal(today->year, today->month, today->day, hour, minute, second);
  owner_->schedules().append(USchedule(anchor, kind));
}

// Takes a schedule off the offered list and off every subscription that uses it, saving each one
// changed.
void PCCommandProcessor::removeSchedule() {
  USchedule schedule;
  schedule.parse(param(PCCommand::kSchedToRemove));
  // A text that gives no schedule stops here; going on would match the subscriptions that have
  // none and save them all for nothing.
  if (schedule.kind() == USchedule::kNever) {
    return;
  }
  PCCommandOwner& owner = *owner_;
  (void)owner.schedules().remove(schedule);
  PCSiteDb& db = owner.siteDb();
  for (int32_t i = 0; i < db.siteCount(); ++i) {
    USite* site = db.siteAt(i);
    if (site->schedule() == schedule) {
      // A default schedule means none, so the subscription stays but is no longer delivered by
      // this one.
      site->setSchedule(USchedule());
      db.save(site);
    }
  }
}

}  // namespace corvia
