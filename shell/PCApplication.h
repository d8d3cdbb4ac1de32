// PCApplication: the one application object of delivery. It owns the engine's objects and
// the shell's own state (categories, dial-up entries, the selected packages, the active
// deliveries, the browser-session state), brings them up in a fixed order in startup, saves
// everything in shutdown, and destroys its members in the reverse order of their
// declaration. The data directories below the program directory are USER, CACHE, TEMPLATE
// and TEMPLATE/PATCH; start-up creates the three that may be missing, one level each.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers/XAppProcess.h"
#include "browsers/XBrowserManager.h"
#include "classlib/RWCString.h"
#include "classlib/RWHashDictionary.h"
#include "classlib/RWTOrderedVector.h"
#include "engine/PCPatcher.h"
#include "engine/PCSiteDb.h"
#include "engine/UCacheMgr.h"
#include "engine/ULinkAttrTable.h"
#include "engine/USchedule.h"
#include "engine/USite.h"
#include "foundation/PseudoHost.h"
#include "foundation/XStringList.h"
#include "foundation/XTime.h"
#include "proxy/PCCommandOwner.h"
#include "proxy/PCCommandToken.h"
#include "proxy/PCProxyOwner.h"
#include "proxy/PCProxyServer.h"
#include "proxy/UTemplateEngine.h"
#include "shell/PCActivityDisplay.h"
#include "shell/PCDeliveryQueue.h"
#include "shell/PCPreferences.h"
#include "shell/PCTemplateContext.h"
#include "transport/CListenPort.h"
#include "transport/UListener.h"

namespace platform {
class Ui;
}  // namespace platform

namespace corvia {

class PCMainWindow;
class PCOemConfig;
class USite;

// The progress of the browser session: the browser-session state. The numbers are those
// other parts and the front end know; 4 names no state.
enum class BrowserSessionState : int32_t {
  kChooseBrowser = 0,   // a session is wanted, no browser chosen yet
  kStartSession = 1,    // start the chosen browser as soon as it does not run
  kLaunched = 2,        // started; waiting until it runs
  kBrowserRunning = 3,  // runs with the proxy installed
  kSwitchPending = 5,   // another browser was chosen; waiting until the old one ends
  kWaitToConnect = 6,   // install the proxy once the running browser ends
  kMessageShown = 7,    // a box or the browser choice is open: no step
  kIdle = 8,            // no session
};

// The box shown when the chosen browser already runs: its text for product `productName`.
RWCString browserAlreadyRunningText(const RWCString& productName);

// The port the proxy listens on and the browsers are told: `configured` when it is 1 to
// 65535, else the default 384.
uint16_t effectiveProxyPort(int32_t configured);

// The address the proxy listens on for the `proxyaddress` text of oem.cfg, as dotted text: a
// dotted address as it stands, a host name ("localhost") looked up once, now. Nothing, with
// the reason in `reason`, for an empty text, the broadcast address 255.255.255.255 or a
// name that does not resolve.
std::optional<RWCString> proxyListenAddress(const RWCString& configured, std::string* reason);

// One of the schedules offered when "schedule.cfg" cannot be read: its kind (0 never,
// 3 everyhour, 4 everyday, 5 everyweekday) and the hour of the start-up day it is anchored
// at (24 is the midnight that ends the day).
struct PCDefaultSchedule {
  int32_t kind;
  int32_t hour;
};

inline constexpr std::array<PCDefaultSchedule, 8> kDefaultSchedules = {{
    {0, 0},
    {4, 24},
    {5, 2},
    {5, 5},
    {5, 9},
    {5, 17},
    {4, 20},
    {3, 1},
}};

// `hour`:00:00 in the local zone on the day of `day`; 0 when the zone cannot place it.
XTime defaultScheduleAnchor(XTime day, int32_t hour);

// "schedule.cfg", in the template directory. Little-endian:
//   offset 0  4 bytes  count n, unsigned
//   then n times: 4 bytes length l, unsigned; l bytes of USchedule::text, no terminator
inline constexpr const char* kScheduleFileName = "schedule.cfg";

// Encodes `schedules` in the layout of "schedule.cfg".
std::string encodeSchedules(const PCScheduleList& schedules);

// Appends to `schedules` one schedule for every entry of `bytes` (the layout of
// "schedule.cfg"). A count or a length that runs past the end, or bytes left over, make the
// result false; every entry read whole before that is kept.
[[nodiscard]] bool decodeSchedules(std::string_view bytes, PCScheduleList& schedules);

class PCApplication : public UListener,
                      public PCProxyOwner,
                      public USiteOwner,
                      public PCCommandOwner {
 public:
  // Browser-session states as numbers.
  static constexpr int32_t kSessionWanted =
      static_cast<int32_t>(BrowserSessionState::kChooseBrowser);
  static constexpr int32_t kSessionNone = static_cast<int32_t>(BrowserSessionState::kIdle);

  // The host name under which the proxy serves the program's own pages and files (the front
  // end names its package pages under the same one).
  static constexpr const char* kPseudoHost = kPseudoHostName;

  // notify cookies: agent state changes of the cache manager, connection counts of the proxy.
  static constexpr int kCookieCache = 0;
  static constexpr int kCookieProxy = 1;

  // The ten category names, in the order the pages offer them.
  static const std::array<const char*, 10> kCategories;

  // Builds the members; no file or window is touched.
  PCApplication();

  ~PCApplication() override;

  PCApplication(const PCApplication&) = delete;
  PCApplication& operator=(const PCApplication&) = delete;

  // Brings the engine up. `programDirectory` becomes the current directory (empty: the
  // current one is kept); `config` is borrowed and must outlive the application; `cleanFlag`
  // is the "-e" flag of the start-up line, which forgets the chosen browser and deletes the
  // stray files of the cache directory. Throws RWxmsg "Can't create user directory!", "Can't
  // create cache directory!" or "Can't create template patch directory!" when a data
  // directory is missing and cannot be created (the directory and the system's reason
  // follow on a second line), RWxmsg "Can't use proxyaddress ..." when the configured
  // address cannot be resolved, and RWExternalErr when a cache cannot be opened at all;
  // nothing is saved then. A port that cannot be listened on does not end start-up: the
  // engine runs on, and listenReport says why the proxy does not answer.
  // Requires: `config` is not null; called once, before the command line runs.
  void startup(const RWCString& programDirectory, PCOemConfig* config, bool cleanFlag);

  // Saves everything and releases what the engine holds. Every save that fails is told on
  // standard error (and in a box on a screen); the result is false when one did, so that
  // the program can end with an exit code that says so. Requires: startup succeeded;
  // called once.
  bool shutdown();

  // UListener: refreshes the title and the activity display; a failure of the proxy's
  // listening port (kEventListenError from the port) is reported on standard error, in
  // plain words, unless it is the start-up failure that listenReport tells already.
  void notify(int event, int argument) override;

  // True when start-up opened the proxy's listening port.
  bool listening() const { return listenError_ == 0; }

  // What a person needs to know of the proxy after start-up, one line: where it listens and
  // how to end the engine (`programPath` followed by " -x"), or why it cannot listen.
  std::string listenReport(const std::string& programPath) const;

  // WM_PAINT of the main window: draws the activity display with window.beginPaint(), once
  // the main window's layout is ready.
  void paintMonitor(platform::Window& window);

  // What the activity display shows now: the counters of the cache manager and the proxy,
  // the first two active deliveries, the next due time and why the proxy does not listen.
  PCActivity activity();

  // The main window's title as the last notification (or setTitle) left it; empty before.
  const std::string& title() const { return title_; }

  // Keeps `title` and gives it to the main window, when there is one.
  void setTitle(const std::string& title);

  // PCProxyOwner: what the proxy's connections read and change.
  const RWCString& pseudoHost() override { return pseudoHost_; }

  // Renders the template `name` of the template directory (or of the patch cache) into
  // `out`; false when the name is not a plain file name or there is no such template.
  bool renderPage(const RWCString& name, XOutStream& out) override;

  // As renderPage, with the command token withheld from the whole rendering (includes too).
  bool renderBanner(const RWCString& name, XOutStream& out) override;

  // True when `name` is a plain file name and such a template can be read.
  bool hasPage(const RWCString& name) override;

  // The token this run's pages carry in their command links and forms.
  const PCCommandToken& commandToken() const { return commandToken_; }

  bool isOnline() override { return preferences_.online(); }

  // Read by deliveries and the proxy; the proxy sets it through setBrowserAgent.
  const RWCString& browserAgent() override { return preferences_.browserAgent(); }

  void setBrowserAgent(const RWCString& agent) override { preferences_.browserAgent() = agent; }

  bool aggCacher() override { return preferences_.aggCacher(); }

  int32_t takeAggCacheNumber() override { return preferences_.lastAggCacheNum()++; }

  bool firstTime() override { return preferences_.firstTime(); }

  bool firstTimeShown() override { return firstTimeShown_; }

  void markFirstTimeShown() override { firstTimeShown_ = true; }

  const XURL& httpProxy() override { return preferences_.httpProxy(); }

  void setCurrentRequest(const CHttpRequest& request) override {
    preferences_.lastPageRequest() = request;
  }

  void recordLastNetworkRequest(const CHttpRequest& request) override {
    preferences_.lastNetworkRequest() = request;
  }

  int32_t timestamping() override { return preferences_.timestamping(); }

  RWCString inCacheMarkup(int32_t which) override { return preferences_.inCacheMarkup(which); }

  RWCString outCacheMarkup(int32_t which) override { return preferences_.outCacheMarkup(which); }

  PCProxyServer& proxyServer() { return proxyServer_; }

  PCCommandOwner* commandOwner() override { return this; }

  // PCCommandOwner: what the proxycache commands change. The rest of that interface is the
  // application's own members (queue, lists, database).
  USiteOwner* siteOwner() override { return this; }

  PCCommandState& commandState() override { return commandState_; }

  bool commandTokenMatches(const RWCString& given) override;
  RWCString commandTokenText() override;
  void runPatcher() override;
  void setTimestamping(int32_t where) override;
  void setOnline(bool online) override;
  void setOnlineType(int32_t type) override;
  void setInCacheMarkup(const RWCString& markup) override;
  void setOutCacheMarkup(const RWCString& markup) override;
  void setConnection(const RWCString& entry) override;
  void setConnName(const RWCString& user) override;
  void setConnPassword(const RWCString& password) override;
  void setHttpProxy(const XURL& proxy) override;
  void setHelp(bool on) override;
  void setFirstTime(bool on) override;
  void setCommandError(const RWCString& text) override;

  const CHttpRequest& currentRequest() override { return preferences_.lastPageRequest(); }

  // Replaces the selected packages by those the `pc_package` values name (see the free
  // function); no values leave the selection as it is.
  void selectPackages(const std::vector<RWCString>& packages) override;

  // The proxy URL given to the browsers: "http://127.0.0.1:" and the listening port.
  RWCString localProxyUrl() const;

  PCPreferences& preferences() { return preferences_; }

  // The cache manager; never null. PCProxyOwner.
  UCacheMgr* cacheManager() override { return &cacheManager_; }

  CListenPort& listenPort() { return listenPort_; }

  // The tag attributes the crawler follows: the built-in rows, replaced at start-up by
  // "digpair.cfg" of the template directory when that file exists.
  ULinkAttrTable& linkAttrTable() override { return linkAttrTable_; }

  // USiteOwner: what the subscriptions' deliveries use.
  RWCString deliveryPatchSponsor() override;
  RWCString deliveryVersion() override;

  // Null on a local network (OnlineType 1) or without a dial-up object.
  UDialer* deliveryDialer() override;

  std::string userDirectoryPath() override;

  bool& deliveriesNeedLine() { return deliveriesNeedLine_; }

  bool& browserNeedsLine() { return browserNeedsLine_; }

  bool layoutReady() const { return layoutReady_; }

  bool& collapsed() { return collapsed_; }

  int32_t sessionState() const { return static_cast<int32_t>(sessionState_); }

  BrowserSessionState browserSessionState() const { return sessionState_; }

  // Stores the state and has the main window repainted.
  void setSessionState(BrowserSessionState state);

  // The browser manager (never null). Tests may replace it, before startup, by one that
  // stands in for the browsers.
  XBrowserManager& browserManager() { return *browserManager_; }

  void setBrowserManager(std::unique_ptr<XBrowserManager> manager);

  // The Ui that shows boxes and the browser choice (borrowed; null: none is shown, and a
  // choice counts as cancelled).
  void setUi(platform::Ui* ui);

  // The subscription database; never null.
  PCSiteDb& siteDb() override { return siteDb_; }

  // The patcher, which keeps the templates up to date from patchspecurl.
  PCPatcher& patcher() { return patcher_; }

  // The subscriptions that the tick and the delivery commands look at: the database unless
  // a test gives others (borrowed; null: none).
  void setSubscriptions(PCSubscriptions* subscriptions) { subscriptions_ = subscriptions; }

  PCSubscriptions* subscriptions() const { return subscriptions_; }

  // The renderer of the program's pages.
  UTemplateEngine& templateEngine() { return templateEngine_; }

  // One tick of timer 1: one step of the browser session by its state, then, in every state,
  // the due subscriptions are queued. May show a box or the browser choice (kMessageShown while
  // it is open, so that the ticks that come meanwhile take no step).
  void tick();

  // A menu command that the main window passes on: 50001 to 50999 deliver the subscription
  // at that position, 40026 runs the chosen browser, 40027 toggles the start in the browser,
  // 40019 and 40022 choose a browser. Other ids do nothing.
  void onCommand(uint32_t id);

  // The command-line words of the browser session.
  void pointBrowserAtProxy();
  void chooseBrowserFromCommandLine(const std::optional<RWCString>& typeId);

  // The delivery queue. At most two deliveries run at once; the others wait in the order
  // they came. queueDelivery appends `site` (nothing when it is queued already), starts what
  // may start and lets the patcher look whether it is due. A site that cannot start because
  // the line cannot be brought up gets the error "Unable to connect to Dial-Up. " and the
  // dialer's text, is saved and leaves the queue; a busy site waits until it is idle. May
  // call back into the queue (a delivery can end inside its start).
  void queueDelivery(USite* site) override;

  // The end of a queued delivery: the site is saved and leaves the queue, the logger hears
  // "pc_delivery_complete" ("400" when it ended with an error or was aborted), the next
  // waiting ones start, and with the queue empty the line is released. `application` is the
  // cookie given with the delivery.
  static void onDeliveryComplete(USite* site, PCApplication* application);

  // A running delivery is aborted (its end comes through onDeliveryComplete); a waiting one
  // leaves the queue unreported. Nothing for a site that is not queued.
  void cancelDelivery(USite* site) override;

  // Forgets `site`, which its caller is about to stop and delete (an unsubscribe): it leaves
  // the queue and the selected packages without a report, and its slot goes to the next one.
  void forgetSite(USite* site) override;

  // Brings the line up for the deliveries or the browser unless the machine needs no
  // dial-up; true when the line is there or not needed. connectForBrowser is also the
  // proxy's, before each relay.
  bool connectForDeliveries();
  void connectForBrowser() override;

  // Drops one need of the line; with neither left, a line this program dialed is hung up.
  void releaseForDeliveries();
  void releaseForBrowser() override;

  // Starts the external logger of oem.cfg's loggercommandline (nothing when it is empty)
  // with `action` and `code`, and with `withPackages` the selected packages; does not wait.
  void runLogger(const RWCString& action, const RWCString& code, bool withPackages) override;

  // The running deliveries, a part of activeDeliveries.
  const PCSiteList& runningDeliveries() const { return runningDeliveries_; }

  // The dial-up object (null before start-up creates it). Tests may give one before.
  XAppProcess* dialer() const { return dialer_.get(); }

  void setDialer(std::unique_ptr<XAppProcess> dialer) { dialer_ = std::move(dialer); }

  // How queued subscriptions are started (borrowed; null: the subscriptions themselves).
  void setSiteRunner(PCSiteRunner* runner) { siteRunner_ = runner; }

  // The product configuration, for tests that do not run startup (borrowed).
  void setConfig(PCOemConfig* config) { config_ = config; }

  // True while a box or dialog of the browser session is open: the application must not be
  // shut down under it.
  bool modalOpen() const { return modalDepth_ > 0; }

  PCSiteList& packageList() override { return packageList_; }

  OrderedHashDict<RWCString, RWCString>& templateVariables() override { return templateVariables_; }

  XStringList& categories() { return categories_; }

  XStringList& connections() { return connections_; }

  PCScheduleList& schedules() override { return schedules_; }

  // Replaces the schedule list by the schedules of the file `name` in the template directory.
  // False, with the list emptied, when the file is missing or cannot be read. A damaged file
  // is reported on standard error and a copy of it kept beside it; the entries read whole
  // before the damage are kept, and when there are none the result is false.
  bool loadSchedules(const RWCString& name);

  // Replaces the file `name` in the template directory by the schedule list, written aside
  // and renamed over it; false (the old file untouched) when that fails.
  bool saveSchedules(const RWCString& name = kScheduleFileName);

  PCSiteList& activeDeliveries() override { return activeDeliveries_; }

  // The product configuration given to startup (null before).
  PCOemConfig* config() const { return config_; }

  // The main window (borrowed), or null when the program runs without one.
  void setMainWindow(PCMainWindow* window) { mainWindow_ = window; }

  PCMainWindow* mainWindow() const { return mainWindow_; }

  // Checks or unchecks the command `id` inside submenu `submenu` of the main window's menu
  // (nested submenus included); nothing without a main window.
  void checkMenuItem(int submenu, uint32_t id, bool checked);

  // Enables or greys the command `id` inside submenu `submenu`.
  void enableMenuItem(int submenu, uint32_t id, bool enabled);

  // Stores the chosen browser (`BrowserType` and `Browser`) and puts the check mark of the
  // browser menu on the browser of that type id (compared ignoring case), none when no
  // browser has it.
  void setBrowser(const RWCString& typeId, const RWCString& path);

 private:
  // The product name of the configuration ("Velko" before start-up).
  RWCString productName() const;

  // "the proxy cannot listen on <address>:<port>: <reason>"; empty when it listens.
  std::string listenFailure() const;

  // A box or the browser choice: state kMessageShown while it is open, the modal depth
  // counted. showBox answers kIdOk without a Ui.
  int showBox(const std::string& text, const char* caption);
  bool runChoice(RWCString& typeId, RWCString& path);

  // BrowserAgent emptied, the session started with httpProxy as the upstream.
  void startBrowser();

  void stepBrowserSession();

  // The browser session of start-up: started when a browser is wanted and chosen.
  void beginBrowserSession();

  // Starts waiting deliveries in order while fewer than two run; safe to re-enter.
  void pumpDeliveries();

  // Removes `site` from the queue after a start that failed with `error`, and saves it.
  void dropFailedStart(USite* site, const RWCString& error);

  void saveSite(USite* site);

  // The common part of connectForDeliveries and connectForBrowser.
  bool connectLine();

  // Hangs up a line this program dialed once nothing needs it.
  void hangUpUnneededLine();

  PCSiteRunner& runner() { return siteRunner_ != nullptr ? *siteRunner_ : siteRunner(); }

  // The browser menu's choice of `browser`.
  void chooseFromMenu(XBrowser* browser);

  PCProxyServer proxyServer_;
  PCPreferences preferences_;
  UCacheMgr cacheManager_;
  PCSiteDb siteDb_;
  PCPatcher patcher_;
  std::unique_ptr<XBrowserManager> browserManager_ = std::make_unique<XBrowserManager>();
  ULinkAttrTable linkAttrTable_;
  CListenPort listenPort_;
  std::unique_ptr<XAppProcess> dialer_;
  PCLineDialer lineDialer_{dialer_};
  RWCString pseudoHost_ = kPseudoHost;
  RWCString listenAddress_;
  uint16_t listenPortNumber_ = 0;
  // The socket error of the start-up listen, 0 when the port is open; and whether the
  // posted report of that same failure is still to come (it is not told twice).
  int listenError_ = 0;
  bool startupFailurePending_ = false;
  bool firstTimeShown_ = false;
  bool deliveriesNeedLine_ = false;
  bool browserNeedsLine_ = false;
  bool layoutReady_ = false;
  bool collapsed_ = true;
  BrowserSessionState sessionState_ = BrowserSessionState::kChooseBrowser;
  platform::Ui* ui_ = nullptr;
  PCSubscriptions* subscriptions_ = &siteDb_;
  int modalDepth_ = 0;
  PCSiteList packageList_;
  OrderedHashDict<RWCString, RWCString> templateVariables_{64};
  XStringList categories_;
  PCScheduleList schedules_;
  XStringList connections_;
  PCSiteList activeDeliveries_;
  PCSiteList runningDeliveries_;
  PCSiteRunner* siteRunner_ = nullptr;
  bool pumping_ = false;
  bool pumpAgain_ = false;
  PCOemConfig* config_ = nullptr;
  PCMainWindow* mainWindow_ = nullptr;
  std::string title_;
  // What the display showed when it was last repainted for a notification.
  PCActivity shownActivity_;
  PCCommandToken commandToken_;
  PCTemplateContext templateContext_{*this};
  UTemplateEngine templateEngine_;
  // Declared last: the new and recording subscriptions it owns go before the caches.
  PCCommandState commandState_;
};

}  // namespace corvia
