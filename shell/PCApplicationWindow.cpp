// The main window's part of the application object: menu states, the browser choice, the
// title and what the activity display shows.
#include <string>
#include <vector>

#include "engine/USession.h"
#include "engine/USite.h"
#include "shell/PCApplication.h"
#include "shell/PCMainWindow.h"

namespace corvia {

// Without a main window this does nothing, so the session code can call it unconditionally.
void PCApplication::checkMenuItem(int submenu, uint32_t id, bool checked) {
  if (mainWindow_ != nullptr) {
    mainWindow_->window().checkMenuItem(submenu, id, checked);
  }
}

void PCApplication::enableMenuItem(int submenu, uint32_t id, bool enabled) {
  if (mainWindow_ != nullptr) {
    mainWindow_->window().enableMenuItem(submenu, id, enabled);
  }
}

// The preferences are written first because they must change even without a main window. The
// browser manager's current selection is not touched here; callers that want it changed call
// selectBrowser themselves.
void PCApplication::setBrowser(const RWCString& typeId, const RWCString& path) {
  preferences_.browserType() = typeId;
  preferences_.browserPath() = path;
  if (mainWindow_ == nullptr) {
    return;
  }
  // Collected in the manager's order, so that the index from indexOfType points at the matching
  // id.
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < browserManager_->browserCount(); ++i) {
    ids.push_back(browserManager_->menuIdAt(i));
  }
  const int chosen = browserManager_->indexOfType(typeId);
  mainWindow_->checkBrowserMenu(ids, chosen);
}

void PCApplication::paintMonitor(platform::Window& window) {
  platform::Painter* painter = window.beginPaint();
  if (painter == nullptr || mainWindow_ == nullptr || !mainWindow_->layoutReady()) {
    return;
  }
  paintActivity(*painter, mainWindow_->layout(), mainWindow_->collapsed(), activity());
}

// Builds a fresh snapshot on each call; nothing is cached between two paints.
PCActivity PCApplication::activity() {
  PCActivity a;
  for (int32_t state = 0; state < kAgentStateCount; ++state) {
    // The numeric value of the agent state is the index of its count.
    a.agents[static_cast<size_t>(state)] =
        cacheManager_.agentCount(static_cast<UAgentState>(state));
  }
  a.proxyInProgress = proxyServer_.stateCount(1);
  a.proxyCompleted = proxyServer_.stateCount(2);
  a.cacheItems = cacheManager_.totalEntries();
  const XURL& upstream = preferences_.httpProxy();
  if (!upstream.isEmpty()) {
    a.proxiedTo = upstream.text(4).str() + ":" + upstream.text(2).str();
  }
  // Shows at most the first two deliveries: with five active, entries 0 and 1 are listed.
  for (size_t i = 0; i < activeDeliveries_.entries() && i < 2; ++i) {
    USite* site = activeDeliveries_[i];
    USession& session = site->session();
    a.deliveries.push_back(PCDeliveryProgress{site->name().str(), session.kbCount(),
                                              session.itemCount(), session.startTime(),
                                              session.lastItemTime()});
  }
  a.nextDelivery = siteDb_.nextDeliveryTime();
  // Set only in kStartSession; a pending switch to another browser does not fill it.
  if (sessionState_ == BrowserSessionState::kStartSession) {
    a.waitingForBrowser = browserManager_->browserName().str();
  }
  const std::string failure = listenFailure();
  // The first three characters are replaced by "The", so a failure text that is not empty must
  // have at least three.
  if (!failure.empty()) {
    // A sentence of its own on the display.
    a.proxyFailure = "The" + failure.substr(3) + ".";
  }
  return a;
}

// An unchanged title returns early and leaves the window alone. The text is kept even without a
// window, for title() to report.
void PCApplication::setTitle(const std::string& title) {
  if (title == title_) {
    return;
  }
  title_ = title;
  if (mainWindow_ != nullptr) {
    mainWindow_->window().setTitle(title_);
  }
}

}  // namespace corvia
