#include "shell/PCApplication.h"

#include <cassert>
#include <iostream>
#include <optional>
#include <string>

#include "browsers/XExplorerBrowser.h"
#include "browsers/XNetscapeBrowser.h"
#include "browsers/XRasDialer.h"
#include "classlib/RWExceptions.h"
#include "classlib/RWFile.h"
#include "engine/USite.h"
#include "foundation/XFileStream.h"
#include "foundation/XLog.h"
#include "foundation/XOutStream.h"
#include "foundation/XPath.h"
#include "platform/File.h"
#include "platform/HostLookup.h"
#include "platform/SafeFile.h"
#include "platform/Sockets.h"
#include "shell/PCBrowserSession.h"
#include "shell/PCMainWindow.h"
#include "shell/PCOemConfig.h"
#include "transport/HttpUtil.h"
#include "transport/TransportEvents.h"

namespace corvia {

namespace {

// The path of `name` in the template directory.
std::string templateFile(const RWCString& name) {
  XPath dir;
  dir.set(":TEMPLATE", false);
  return dir.join(name).str();
}

// The directory that `dir` names, without a trailing '/'.
std::string directoryPath(const XPath& dir) {
  std::string path = dir.directory().str();
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path.empty() ? std::string(".") : path;
}

// Makes sure `dir` exists, creating one level; throws `error` when that fails, with the
// directory and the system's reason on a second line.
void ensureDirectory(const XPath& dir, const char* error) {
  if (!dir.isDirectory() && !dir.makeDirectory()) {
    throw RWxmsg(std::string(error) + "\n" + platform::failureText(dir.directory().str()));
  }
}

}  // namespace

const std::array<const char*, 10> PCApplication::kCategories = {
    "Arts & Entertainment",
    "Business",
    "Computing & The Net",
    "Education",
    "General",
    "Government",
    "Health & Science",
    "News & Reference",
    "Personal",
    "Sports & Recreation",
};

uint16_t effectiveProxyPort(int32_t configured) {
  if (configured < 1 || configured > 65535) {
    return static_cast<uint16_t>(PCOemConfig::kDefaultProxyPort);
  }
  return static_cast<uint16_t>(configured);
}

std::optional<RWCString> proxyListenAddress(const RWCString& configured, std::string* reason) {
  const std::string& text = configured.str();
  if (text.empty()) {
    *reason = "no address given";
    return std::nullopt;
  }
  const uint32_t dotted = platform::wsa::inetAddr(text.c_str());
  if (dotted != platform::kInaddrNone) {
    return RWCString(platform::wsa::inetNtoa(dotted));
  }
  if (text == "255.255.255.255") {
    *reason = "the broadcast address is no address to listen on";
    return std::nullopt;
  }
  uint32_t resolved = 0;
  const int error = platform::wsa::getHostByNameNow(text, &resolved);
  if (error != 0) {
    *reason = platform::wsa::errorText(error);
    return std::nullopt;
  }
  return RWCString(platform::wsa::inetNtoa(resolved));
}

XTime defaultScheduleAnchor(XTime day, int32_t hour) {
  std::optional<RWCalendar> c = day.localCalendar();
  if (!c) {
    return XTime(0);
  }
  return XTime::fromLocal(c->year, c->month, c->day, hour, 0, 0);
}

std::string encodeSchedules(const PCScheduleList& schedules) {
  std::string out;
  unsigned char n[4];
  putLe32(n, static_cast<uint32_t>(schedules.entries()));
  out.append(n, n + 4);
  for (const USchedule& schedule : schedules) {
    const RWCString text = schedule.text();
    putLe32(n, static_cast<uint32_t>(text.length()));
    out.append(n, n + 4);
    out.append(text.str());
  }
  return out;
}

bool decodeSchedules(std::string_view bytes, PCScheduleList& schedules) {
  auto readLength = [&bytes](uint32_t& v) {
    if (bytes.size() < 4) {
      return false;
    }
    v = 0;
    for (int i = 3; i >= 0; --i) {
      v = v << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    }
    bytes.remove_prefix(4);
    return true;
  };
  uint32_t count = 0;
  if (!readLength(count)) {
    return false;
  }
  // The count is trusted only as far as the file holds entries.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!readLength(length) || length > bytes.size()) {
      return false;
    }
    USchedule schedule;
    schedule.parse(RWCString(bytes.substr(0, length)));
    schedules.append(schedule);
    bytes.remove_prefix(length);
  }
  return bytes.empty();
}

PCApplication::PCApplication() {
  siteDb_.setOwner(this);
  templateEngine_.setContext(&templateContext_);
}

RWCString PCApplication::deliveryPatchSponsor() {
  return config_ == nullptr ? RWCString() : config_->patchSpecUrl();
}

RWCString PCApplication::deliveryVersion() {
  return config_ == nullptr ? RWCString() : config_->versionId();
}

UDialer* PCApplication::deliveryDialer() {
  return preferences_.onlineType() == 1 || !dialer_ ? nullptr : &lineDialer_;
}

std::string PCApplication::userDirectoryPath() {
  return directoryPath(preferences_.userDirectory());
}

PCApplication::~PCApplication() = default;

void PCApplication::startup(const RWCString& programDirectory,
                            PCOemConfig* config,
                            bool cleanFlag) {
  if (!programDirectory.isNull()) {
    XPath dir;
    dir.set(programDirectory, true);
    if (!dir.changeToDirectory()) {
      throw RWxmsg("Can't make the program directory " + programDirectory.str() + " current!");
    }
  }
  for (const char* category : kCategories) {
    categories_.insert(category);
  }
  assert(config != nullptr);
  config_ = config;

  preferences_.userDirectory().set(":USER", false);
  preferences_.cacheDirectory().set(":CACHE", false);
  ensureDirectory(preferences_.userDirectory(), "Can't create user directory!");
  ensureDirectory(preferences_.cacheDirectory(), "Can't create cache directory!");
  XPath patchDirectory;
  patchDirectory.set(":TEMPLATE:PATCH", false);
  ensureDirectory(patchDirectory, "Can't create template patch directory!");

  // With no dial-up entries the machine counts as being on a local network; the stored
  // preference may say otherwise.
  if (!dialer_) {
    dialer_ = std::make_unique<XRasDialer>();
  }
  preferences_.onlineType() = dialer_->init() ? 0 : 1;
  preferences_.load(config_->registryPath());
  if (preferences_.passwordState() == PCPreferences::PasswordState::kUnreadable) {
    std::cerr << "delivery: the stored dial-up password cannot be opened; it is kept until a "
                 "new one is set\n";
  }

  if (!loadSchedules(kScheduleFileName)) {
    const XTime today = XTime::now();
    for (const PCDefaultSchedule& d : kDefaultSchedules) {
      schedules_.append(USchedule(defaultScheduleAnchor(today, d.hour), d.kind));
    }
  }

  if (cleanFlag) {
    preferences_.browserPath().clear();
  }

  setSessionState(BrowserSessionState::kChooseBrowser);

  // The browsers: the manager, then Navigator and Explorer with their menu commands, then a
  // browser that an earlier run left pointing at the proxy gets its own settings back.
  const RWCString startPage =
      config_->setsHomePage() ? RWCString("http://") + kPseudoHost + "/" : RWCString();
  browserManager_->configure(config_->registryPath() + "Browsers/", localProxyUrl(), startPage,
                             config_->productName());
  browserManager_->addBrowser(std::make_unique<XNetscapeBrowser>(), kCmdBrowserNetscape);
  browserManager_->addBrowser(std::make_unique<XExplorerBrowser>(), kCmdBrowserExplorer);
  browserManager_->recoverBrowsers();

  // The dial-up entries the pages offer, and a line of the chosen entry that is up already
  // is adopted (never hung up by this program).
  connections_.clear();
  dialer_->enumEntries(connections_);
  dialer_->setUserName(preferences_.connName());
  dialer_->setPassword(preferences_.cacheGlue());
  (void)dialer_->attach(preferences_.connection());

  // The crawler's link rows; without the file the built-in rows stay.
  XPath templateDirectory;
  templateDirectory.set(":TEMPLATE", false);
  if (std::unique_ptr<XFileStream> rows =
          templateDirectory.openFile("digpair.cfg", XFileStream::kRead)) {
    linkAttrTable_.load(*rows);
  }

  // The caches: every agent state change reaches notify (0, ...).
  cacheManager_.setDirectory(preferences_.cacheDirectory());
  cacheManager_.setOwner(this, kCookieCache);
  cacheManager_.setPseudoHost(kPseudoHost);
  XPath currentDirectory;
  currentDirectory.setToCurrentDirectory();
  const std::string programDir = currentDirectory.directory().str();
  cacheManager_.setProgramDirectory(programDir);
  // The logs live in the program directory, wherever the current directory goes later.
  XLog::setDirectory(programDir);
  // The patcher, and the patch cache in the TEMPLATE/PATCH directory made sure of above. A
  // patch delivery that ended has the pages built from the new templates.
  patcher_.init(this, config_->patchSpecUrl());
  patcher_.setInterval(config_->patchCheckFreq());
  patcher_.setOnComplete([this] { templateEngine_.clearCache(); });
  cacheManager_.openPatchCache(templateDirectory, config_->patchSpecUrl());
  cacheManager_.LoadSponsors(UCacheMgr::kIndexFileName);

  // The subscriptions: "subs.dat", converted once from "subscrib.cfg" when only that exists.
  siteDb_.openUserDirectory(userDirectoryPath());

  // A cache that no subscription names is removed, unless the store was found damaged and
  // begun anew or a record could not be read: then its subscriptions cannot vouch for the
  // caches.
  cacheManager_.removeOrphanCaches(
      [this](const RWCString& sponsor) { return siteDb_.find(sponsor) != nullptr; },
      siteDb_.vouchesForCaches());
  for (int32_t i = siteDb_.siteCount(); i-- > 0;) {
    USite* site = siteDb_.siteAt(i);
    UCache* cache = cacheManager_.getCache(site->packageUrl(), false);
    if (cache == nullptr || cache->entryCount() == 0) {
      site->emptyCache(cacheManager_);
    }
  }
  if (cleanFlag) {
    cacheManager_.cleanCacheDirectory();
  }

  // The proxy, and its listening port on the configured address and port. A name is looked
  // up once, here; a port that cannot be opened is told by listenReport.
  std::string reason;
  const std::optional<RWCString> address = proxyListenAddress(config_->proxyAddress(), &reason);
  if (!address) {
    throw RWxmsg("Can't use proxyaddress \"" + config_->proxyAddress().str() +
                 "\" of oem.cfg: " + reason);
  }
  listenAddress_ = *address;
  proxyServer_.setOwner(this, this, kCookieProxy);
  const uint16_t port = effectiveProxyPort(config_->proxyPort());
  cacheManager_.setLocalProxyPort(port);
  listenPortNumber_ = port;
  proxyServer_.setListenAddress(listenAddress_, port);
  listenPort_.setStatusListener(this);
  listenPort_.open(&proxyServer_, port, listenAddress_);
  // The socket reports a failure through a posted status; what it was is known already.
  if (listenPort_.socket().boundPort() == 0) {
    listenError_ = listenPort_.socket().lastError() != 0 ? listenPort_.socket().lastError()
                                                         : platform::kWsaEInval;
    startupFailurePending_ = true;
  }

  // The menu shows the start-up choice and the chosen browser; then the session: with a
  // browser wanted at start-up and one chosen, it starts (once the user quit it, when it runs
  // already); with none chosen the state stays "wanted", so that the first tick offers the
  // choice; otherwise there is no browser session.
  checkMenuItem(kOptionsMenu, kCmdRunOnStartup, preferences_.autoLaunch());
  setBrowser(preferences_.browserType(), preferences_.browserPath());
  beginBrowserSession();
  // The home page is rendered once, into nothing, so that its templates are read and kept
  // before the first request.
  XDiscardStream discard;
  templateEngine_.render(discard, "home.htm");
}

void PCApplication::beginBrowserSession() {
  if (!preferences_.autoLaunch()) {
    setSessionState(BrowserSessionState::kIdle);
    return;
  }
  if (preferences_.browserPath().isNull()) {
    return;
  }
  browserManager_->selectBrowser(preferences_.browserType(), preferences_.browserPath());
  if (!browserManager_->hasBrowser()) {
    return;
  }
  if (browserManager_->isBrowserRunning()) {
    showBox(browserAlreadyRunningText(config_->productName()).str(), kAlreadyRunningCaption);
  }
  setSessionState(BrowserSessionState::kStartSession);
}

bool PCApplication::shutdown() {
  // A line this program dialed is hung up.
  releaseForBrowser();
  releaseForDeliveries();
  // The current browser, when it still uses the proxy, is quit and gets its settings back.
  browserManager_->restoreBrowser();
  listenPort_.stop();
  std::string failed;
  const auto fail = [&failed](const std::string& what) {
    std::cerr << "delivery: " << what << "\n";
    failed += (failed.empty() ? "" : "\n") + what;
  };
  if (!cacheManager_.saveSponsors()) {
    fail("the cache index " + std::string(UCacheMgr::kIndexFileName) + " could not be written");
  }
  try {
    siteDb_.save(nullptr);
  } catch (const RWxmsg& e) {
    fail("the subscriptions could not be saved: " + std::string(e.what()));
  }
  if (!saveSchedules(kScheduleFileName)) {
    fail("the schedules could not be written to " + templateFile(kScheduleFileName));
  }
  if (config_ != nullptr && !preferences_.save(config_->registryPath())) {
    fail("the preferences could not be saved to " + config_->registryPath().str() +
         "; the changes of this run are lost");
  }
  if (!failed.empty() && ui_ != nullptr) {
    // Not through showBox: the browser session is over and keeps its last state.
    ui_->messageBox(mainWindow_ != nullptr ? &mainWindow_->window() : nullptr, failed,
                    "Settings Not Saved", platform::kMbOk | platform::kMbIconHand);
  }
  proxyServer_.clear();
  browserManager_->clear();
  return failed.empty();
}

bool PCApplication::loadSchedules(const RWCString& name) {
  schedules_.clear();
  const std::string path = templateFile(name);
  std::string bytes;
  // A schedule text is a keyword and a date: a file far larger than any list is damaged.
  constexpr int64_t kLimit = int64_t{16} << 20;
  const platform::ReadResult read = platform::readWholeFile(path, bytes, kLimit);
  if (read == platform::ReadResult::kMissing) {
    return false;
  }
  if (read == platform::ReadResult::kError) {
    std::cerr << "delivery: the schedule file " << path << " cannot be read\n";
    return false;
  }
  if (read == platform::ReadResult::kOk && decodeSchedules(bytes, schedules_)) {
    return true;
  }
  // A copy: the defaults are used now, and the next save writes the file anew.
  (void)platform::keepDamagedFile(path, "schedule file", platform::KeepMode::kCopy);
  return !schedules_.isEmpty();
}

bool PCApplication::saveSchedules(const RWCString& name) {
  return platform::replaceFileAtomically(templateFile(name), encodeSchedules(schedules_), 0644);
}

void PCApplication::notify(int event, int argument) {
  if (event == kEventListenError) {
    if (startupFailurePending_ && argument == listenError_) {
      startupFailurePending_ = false;  // listenReport tells it
      return;
    }
    std::cerr << "delivery: the proxy on " << listenAddress_.str() << ":" << listenPortNumber_
              << " failed: " << platform::wsa::errorText(argument) << "\n";
    return;
  }
  if ((event != kCookieCache && event != kCookieProxy) || mainWindow_ == nullptr) {
    return;
  }
  setTitle(activityTitle(productName().str(), cacheManager_.agentCount(UAgentState::kWaiting),
                         cacheManager_.agentCount(UAgentState::kRunning),
                         proxyServer_.stateCount(1) != 0));
  PCActivity now = activity();
  if (!(now == shownActivity_)) {
    shownActivity_ = std::move(now);
    mainWindow_->requestRepaint();
  }
}

std::string PCApplication::listenFailure() const {
  if (listenError_ == 0) {
    return {};
  }
  return "the proxy cannot listen on " + listenAddress_.str() + ":" +
         std::to_string(listenPortNumber_) + ": " + platform::wsa::errorText(listenError_);
}

std::string PCApplication::listenReport(const std::string& programPath) const {
  if (listenError_ != 0) {
    return listenFailure() + "; browsers pointed at it get no answer";
  }
  const std::string where = listenAddress_.str() + ":" + std::to_string(listenPortNumber_);
  return "the proxy listens on " + where + "; end the engine with \"" + programPath + " -x\"";
}

bool PCApplication::renderPage(const RWCString& name, XOutStream& out) {
  if (!UTemplateEngine::isPlainTemplateName(name)) {
    return false;
  }
  return templateEngine_.render(out, name);
}

bool PCApplication::renderBanner(const RWCString& name, XOutStream& out) {
  const PCTemplateContext::TokenWithheld withheld(templateContext_);
  return renderPage(name, out);
}

bool PCApplication::hasPage(const RWCString& name) {
  return UTemplateEngine::isPlainTemplateName(name) && templateEngine_.exists(name);
}

void PCApplication::selectPackages(const std::vector<RWCString>& packages) {
  corvia::selectPackages(packages, subscriptions_, activeDeliveries_, packageList_);
}

RWCString PCApplication::localProxyUrl() const {
  int32_t port = config_ != nullptr ? config_->proxyPort() : PCOemConfig::kDefaultProxyPort;
  return RWCString("http://127.0.0.1:" + std::to_string(effectiveProxyPort(port)));
}

}  // namespace corvia
