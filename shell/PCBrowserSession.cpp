// The browser session of the application object: the state machine that timer 1 steps, the
// menu commands that choose and run a browser, and the command-line words that drive it.
#include "shell/PCBrowserSession.h"

#include "platform/Process.h"
#include "platform/Window.h"
#include "shell/PCApplication.h"
#include "shell/PCMainWindow.h"
#include "shell/PCOemConfig.h"

namespace corvia {

namespace {

// Menu commands 50001 to 50999 deliver the subscription at position id - 50001.
constexpr uint32_t kFirstDeliverCommand = 50001;
// Inclusive, so positions 0 to 998 can be reached.
constexpr uint32_t kLastDeliverCommand = 50999;

}  // namespace

RWCString browserAlreadyRunningText(const RWCString& productName) {
  return "The browser you have chosen is already running. Quit the browser. " + productName +
         " will then be available.";
}

RWCString PCApplication::productName() const {
  return config_ != nullptr ? config_->productName() : RWCString("Velko");
}

// Repaints with each change because the activity display depends on the state: it names the
// awaited browser during kStartSession.
void PCApplication::setSessionState(BrowserSessionState state) {
  sessionState_ = state;
  if (mainWindow_ != nullptr) {
    mainWindow_->window().invalidate();
  }
}

// Hands the current ui_ to the new manager, as setUi hands a new ui_ to the current manager, so
// both stay in step whichever is replaced. The manager must not be null.
void PCApplication::setBrowserManager(std::unique_ptr<XBrowserManager> manager) {
  browserManager_ = std::move(manager);
  browserManager_->setUi(ui_);
}

void PCApplication::setUi(platform::Ui* ui) {
  ui_ = ui;
  browserManager_->setUi(ui);
}

// Leaves the state at kMessageShown on return, with or without a ui_, so each caller must set the
// next state itself. While the box is open, that state makes a tick's session step do nothing.
int PCApplication::showBox(const std::string& text, const char* caption) {
  setSessionState(BrowserSessionState::kMessageShown);
  if (ui_ == nullptr) {
    return platform::kIdOk;
  }
  ++modalDepth_;
  int answer = ui_->messageBox(mainWindow_ != nullptr ? &mainWindow_->window() : nullptr, text,
                               caption, platform::kMbOk | platform::kMbIconExclamation);
  --modalDepth_;
  return answer;
}

// The two arguments carry the proposed browser in and the chosen one out. As with showBox, the
// state stays kMessageShown and the caller must replace it.
bool PCApplication::runChoice(RWCString& typeId, RWCString& path) {
  setSessionState(BrowserSessionState::kMessageShown);
  ++modalDepth_;
  bool chosen = browserManager_->chooseBrowser(
      mainWindow_ != nullptr ? &mainWindow_->window() : nullptr, typeId, path);
  --modalDepth_;
  return chosen;
}

// Only asks for the start; kLaunched then holds until a tick sees the browser running.
void PCApplication::startBrowser() {
  preferences_.browserAgent().clear();
  browserManager_->startSession(preferences_.httpProxy());
  setSessionState(BrowserSessionState::kLaunched);
}

void PCApplication::tick() {
  // The loggers that ended since the last tick leave no zombie behind.
  platform::reapChildren();
  stepBrowserSession();
  // Due sites are only queued here, after the session step.
  if (subscriptions_ != nullptr && subscriptions_->anyDue()) {
    subscriptions_->deliverDue([this](USite* site) { queueDelivery(site); });
  }
}

// Takes at most one step per tick and never blocks on the browser: a state that waits for it
// simply returns and is looked at again on the next tick. A normal run goes kStartSession,
// kLaunched, kBrowserRunning, kIdle.
void PCApplication::stepBrowserSession() {
  XBrowserManager& manager = *browserManager_;
  const RWCString product = productName();
  switch (sessionState_) {
    case BrowserSessionState::kChooseBrowser: {
      // A stored path means the user has already chosen, so no choice is opened.
      if (!preferences_.browserPath().isNull()) {
        manager.selectBrowser(preferences_.browserType(), preferences_.browserPath());
        setSessionState(BrowserSessionState::kStartSession);
        return;
      }
      RWCString typeId = preferences_.browserType();
      RWCString path = preferences_.browserPath();
      if (runChoice(typeId, path)) {
        setBrowser(typeId, path);
        manager.selectBrowser(typeId, path);
      }
      // A cancelled choice also gets here. The session ends only if the manager has no browser
      // from an earlier selection either.
      if (!manager.hasBrowser()) {
        setSessionState(BrowserSessionState::kIdle);
        return;
      }
      // The box does not end the session: kStartSession waits until that browser has quit.
      if (manager.isBrowserRunning()) {
        showBox(browserAlreadyRunningText(product).str(), kAlreadyRunningCaption);
      }
      setSessionState(BrowserSessionState::kStartSession);
      return;
    }
    case BrowserSessionState::kStartSession:
    case BrowserSessionState::kSwitchPending:
      // With a browser selected, the session waits for it to end before starting or switching.
      // With none selected, it takes the one stored in the preferences, which after a menu choice
      // is the new browser.
      if (manager.hasBrowser()) {
        if (manager.isBrowserRunning()) {
          return;  // the session waits until the user quits it
        }
        if (sessionState_ == BrowserSessionState::kSwitchPending) {
          manager.restoreBrowser();  // the old browser ended; the next tick starts the new one
          return;
        }
        startBrowser();
        return;
      }
      manager.selectBrowser(preferences_.browserType(), preferences_.browserPath());
      if (!manager.hasBrowser()) {
        // Nothing to start (an unknown type or no path): no session, "Run" stays available.
        setSessionState(BrowserSessionState::kIdle);
        return;
      }
      startBrowser();
      return;
    case BrowserSessionState::kLaunched:
      if (manager.isBrowserRunning()) {
        enableMenuItem(kFileMenu, kCmdRunInBrowser, false);
        setSessionState(BrowserSessionState::kBrowserRunning);
      }
      return;
    case BrowserSessionState::kBrowserRunning:
      // The browser has quit, so its own settings come back and "Run" is enabled again before the
      // session goes idle.
      if (!manager.isBrowserRunning()) {
        manager.restoreBrowser();
        enableMenuItem(kFileMenu, kCmdRunInBrowser, true);
        setSessionState(BrowserSessionState::kIdle);
        releaseForBrowser();
      }
      return;
    // Entered from pointBrowserAtProxy when the browser was running. Once it has ended, its
    // settings are pointed at the proxy, but it is not started.
    case BrowserSessionState::kWaitToConnect:
      if (!manager.isBrowserRunning()) {
        manager.useProxy(preferences_.httpProxy());
        setSessionState(BrowserSessionState::kIdle);
      }
      return;
    case BrowserSessionState::kMessageShown:
    case BrowserSessionState::kIdle:
      return;
  }
}

void PCApplication::onCommand(uint32_t id) {
  XBrowserManager& manager = *browserManager_;
  const RWCString product = productName();
  // The range is tested before the subtraction, so the unsigned id cannot wrap: 50003 gives
  // position 2. An id in the range with no site behind it is ignored.
  if (id >= kFirstDeliverCommand && id <= kLastDeliverCommand) {
    const auto position = static_cast<int32_t>(id - kFirstDeliverCommand);
    if (subscriptions_ != nullptr && position < subscriptions_->siteCount()) {
      queueDelivery(subscriptions_->siteAt(position));
    }
    return;
  }
  switch (id) {
    case kCmdRunInBrowser:
      if (!preferences_.browserPath().isNull()) {
        manager.selectBrowser(preferences_.browserType(), preferences_.browserPath());
        if (manager.isBrowserRunning()) {
          showBox(browserAlreadyRunningText(product).str(), kAlreadyRunningRunCaption);
        }
      }
      // Also replaces the kMessageShown that showBox left. The browser itself is started by a
      // later tick.
      setSessionState(BrowserSessionState::kStartSession);
      return;
    case kCmdRunOnStartup:
      preferences_.autoLaunch() = !preferences_.autoLaunch();
      checkMenuItem(kOptionsMenu, kCmdRunOnStartup, preferences_.autoLaunch());
      return;
    default:
      // Other ids are looked up among the browsers' menu entries; an unknown id has no effect.
      if (XBrowser* browser = manager.browserForMenuId(id)) {
        chooseFromMenu(browser);
      }
      return;
  }
}

void PCApplication::chooseFromMenu(XBrowser* browser) {
  XBrowserManager& manager = *browserManager_;
  const RWCString product = productName();
  // Must be read before runChoice, which overwrites the state.
  const BrowserSessionState remembered = sessionState_;
  RWCString typeId = browser->typeId();
  RWCString path;
  if (!runChoice(typeId, path)) {
    setSessionState(remembered);  // nothing chosen: the session goes on as it was
    return;
  }
  // The session was still waiting to start, so the earlier browser gets its settings back before
  // another replaces it.
  if (manager.hasBrowser() && remembered == BrowserSessionState::kStartSession) {
    manager.restoreBrowser();
  }
  setBrowser(typeId, path);
  // The manager still has the earlier selection here, so this asks about the old browser. The new
  // choice is already in the preferences, where kSwitchPending finds it after the old one has
  // quit.
  if (manager.isBrowserRunning()) {
    showBox((product + " is currently using another browser. Quit that browser. " + product +
             " will start a new session with the browser you've just selected.")
                .str(),
            kPreviousSessionCaption);
    setSessionState(BrowserSessionState::kSwitchPending);
    return;
  }
  manager.selectBrowser(typeId, path);
  // Now the question is about the newly selected browser, which may have been opened outside a
  // session.
  if (manager.isBrowserRunning()) {
    showBox(browserAlreadyRunningText(product).str(), kAlreadyRunningCaption);
    setSessionState(BrowserSessionState::kStartSession);
    return;
  }
  // Only a session that was waiting to start goes on with the new browser; from any other state
  // the choice is just stored and selected.
  setSessionState(remembered == BrowserSessionState::kStartSession
                      ? BrowserSessionState::kStartSession
                      : BrowserSessionState::kIdle);
}

void PCApplication::pointBrowserAtProxy() {
  XBrowserManager& manager = *browserManager_;
  manager.selectBrowser(preferences_.browserType(), preferences_.browserPath());
  // The settings are changed only while the browser is not running; otherwise the change is left
  // to kWaitToConnect.
  if (manager.isBrowserRunning()) {
    const RWCString product = productName();
    showBox(browserAlreadyRunningText(product).str(), kAlreadyRunningCaption);
    setSessionState(BrowserSessionState::kWaitToConnect);
    return;
  }
  manager.useProxy(preferences_.httpProxy());
}

void PCApplication::chooseBrowserFromCommandLine(const std::optional<RWCString>& typeId) {
  RWCString type = preferences_.browserType();
  RWCString path = preferences_.browserPath();
  if (typeId) {
    type = *typeId;
    // The stored path belongs to the stored type, so it is not offered for a type named on the
    // line.
    path.clear();
  }
  const BrowserSessionState remembered = sessionState_;
  const bool chosen = runChoice(type, path);
  // Puts back the state that runChoice overwrote, whether or not a browser was chosen, so "-bs"
  // neither starts nor ends a session.
  setSessionState(remembered);
  if (chosen) {
    setBrowser(type, path);
  }
}

}  // namespace corvia
