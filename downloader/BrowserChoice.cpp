/*
 * Starts the launcher to bring up a browser chooser, then polls the link's modal title on a timer
 * to learn when that dialog opens and closes. Once it has closed, the launcher is started again
 * with the connect options if the proxy callback returns true.
 */
#include "downloader/BrowserChoice.h"

#include "downloader/DeliveryLauncher.h"
#include "downloader/DeliveryLink.h"

namespace corvia {

namespace {

constexpr uint32_t kPollTimer = 1;

}  // namespace

BrowserChoice::BrowserChoice(DeliveryLauncher& launcher,
                             DeliveryLink& link,
                             std::function<bool()> browseThroughProxy)
    : launcher_(launcher), link_(link), browseThroughProxy_(std::move(browseThroughProxy)) {
  target_ = platform::EventLoop::instance().registerTarget(
      [this](uint32_t message, uint32_t wParam, int32_t) -> intptr_t {
        if (message == platform::kWmTimer && wParam == kPollTimer) {
          poll();
        }
        return 0;
      });
}

BrowserChoice::~BrowserChoice() {
  // The handler captures this, so its registration must not outlive the object.
  platform::EventLoop::instance().unregisterTarget(target_);
}

bool BrowserChoice::isChooser(const std::string& modalTitle) {
  return modalTitle.rfind("Choose", 0) == 0;
}

void BrowserChoice::choose(Browser browser) {
  // While a choice is pending or a chooser is open, a further request only raises the dialog.
  if (waiting_ || isChooser(link_.modalTitle())) {
    link_.raiseModal();
    return;
  }
  launcher_.start(browser == Browser::kExplorer ? kExplorerOptions : kNavigatorOptions);
  waiting_ = true;
  appeared_ = false;
  platform::EventLoop& loop = platform::EventLoop::instance();
  startedMs_ = loop.nowMs();
  loop.setTimer(target_, kPollTimer, kPollMs);
}

void BrowserChoice::poll() {
  if (!waiting_) {
    finish();
    return;
  }
  const bool open = isChooser(link_.modalTitle());
  if (!appeared_) {
    if (open) {
      appeared_ = true;
      link_.raiseModal();
    } else if (platform::EventLoop::instance().nowMs() - startedMs_ >= kAppearBoundMs) {
      finish();  // it never came: the browser stays as it was
    }
    return;
  }
  if (!open) {
    // Ending the wait first leaves waiting_ false and the timer stopped before the callback runs.
    finish();
    if (browseThroughProxy_ && browseThroughProxy_()) {
      launcher_.start(kConnectOptions);
    }
  }
}

void BrowserChoice::finish() {
  waiting_ = false;
  (void)platform::EventLoop::instance().killTimer(target_, kPollTimer);
}

}  // namespace corvia
