// The delivery queue of the application object, the line the deliveries and the browser
// need, and the external logger.
#include "shell/PCDeliveryQueue.h"

#include <iostream>
#include <utility>

#include "classlib/RWExceptions.h"
#include "platform/Process.h"
#include "shell/PCApplication.h"
#include "shell/PCMainWindow.h"
#include "shell/PCOemConfig.h"
#include "transport/HttpUtil.h"

namespace corvia {

namespace {

// At most this many deliveries run at once.
constexpr size_t kRunningLimit = 2;

constexpr const char* kDialUpErrorText = "Unable to connect to Dial-Up. ";

class USiteRunner : public PCSiteRunner {
 public:
  bool deliver(USite& site, USite::Callback callback) override {
    return site.deliver(true, std::move(callback));
  }

  bool isBusy(const USite& site) override { return site.isBusy(); }

  void abort(USite& site) override { site.abort(); }
};

}  // namespace

PCSiteRunner& siteRunner() {
  static USiteRunner runner;
  return runner;
}

std::vector<std::string> loggerArguments(const RWCString& commandLine,
                                         const RWCString& action,
                                         const RWCString& code,
                                         const std::vector<const USite*>& packages) {
  std::vector<std::string> argv = platform::splitWindowsCommandLine(commandLine.str());
  if (argv.empty() || argv.front().empty()) {
    return {};
  }
  argv.insert(argv.end(), {"-a", action.str(), "-e", code.str()});
  for (const USite* site : packages) {
    RWCString url = site->packageUrl();
    urlEscape(url);
    argv.insert(argv.end(), {"-p", url.str(), "-pcat", site->category().str()});
  }
  return argv;
}

void PCApplication::queueDelivery(USite* site) {
  if (site == nullptr || activeDeliveries_.contains(site)) {
    return;
  }
  activeDeliveries_.append(site);
  pumpDeliveries();
  patcher_.check();
}

void PCApplication::pumpDeliveries() {
  if (pumping_) {
    pumpAgain_ = true;  // a delivery ended inside its own start: look again afterwards
    return;
  }
  pumping_ = true;
  do {
    pumpAgain_ = false;
    // Each start may change the list (a delivery that ends at once), so the walk begins
    // anew after every one; each start leaves its entry running or removed.
    for (size_t i = 0;
         i < activeDeliveries_.entries() && runningDeliveries_.entries() < kRunningLimit;) {
      USite* site = activeDeliveries_[i];
      if (runningDeliveries_.contains(site) || runner().isBusy(*site)) {
        ++i;
        continue;
      }
      if (!connectForDeliveries()) {
        dropFailedStart(site, kDialUpErrorText + (dialer_ ? dialer_->errorText() : RWCString()));
        i = 0;
        continue;
      }
      runningDeliveries_.append(site);
      PCApplication* application = this;
      const bool started = runner().deliver(
          *site, [application](USite* ended) { onDeliveryComplete(ended, application); });
      if (!started && runningDeliveries_.remove(site) && activeDeliveries_.contains(site)) {
        dropFailedStart(site, site->error());
      }
      i = 0;
    }
  } while (pumpAgain_);
  pumping_ = false;
  if (activeDeliveries_.isEmpty() && deliveriesNeedLine_) {
    releaseForDeliveries();
  }
}

void PCApplication::dropFailedStart(USite* site, const RWCString& error) {
  site->setError(error);
  activeDeliveries_.remove(site);
  saveSite(site);
}

void PCApplication::saveSite(USite* site) {
  // Only a subscription of the database has a record; the test's own sites have none.
  if (siteDb_.indexOf(site) < 0) {
    return;
  }
  try {
    siteDb_.save(site);
  } catch (const RWxmsg& e) {
    std::cerr << "delivery: the subscription " << site->packageUrl().str()
              << " could not be saved: " << e.what() << "\n";
  }
}

void PCApplication::onDeliveryComplete(USite* site, PCApplication* application) {
  PCApplication& app = *application;
  app.runningDeliveries_.remove(site);
  app.saveSite(site);
  app.activeDeliveries_.remove(site);
  // The logger hears of this package alone; the selection stays as the last command left it.
  PCSiteList kept = app.packageList_;
  app.packageList_.clear();
  app.packageList_.append(site);
  app.runLogger(kActionDeliveryComplete, site->error().isNull() ? kLoggerSuccess : kLoggerFailure,
                true);
  app.packageList_ = std::move(kept);
  app.pumpDeliveries();
  if (app.mainWindow_ != nullptr) {
    app.mainWindow_->window().invalidate();
  }
}

void PCApplication::cancelDelivery(USite* site) {
  if (!activeDeliveries_.contains(site)) {
    return;
  }
  if (runningDeliveries_.contains(site)) {
    runner().abort(*site);
    return;
  }
  activeDeliveries_.remove(site);
}

void PCApplication::forgetSite(USite* site) {
  packageList_.removeAll(site);
  runningDeliveries_.remove(site);
  if (activeDeliveries_.remove(site)) {
    pumpDeliveries();
  }
}

bool PCApplication::connectLine() {
  if (!dialer_ || dialer_->isConnected()) {
    return true;
  }
  dialer_->setUserName(preferences_.connName());
  dialer_->setPassword(preferences_.cacheGlue());
  if (dialer_->attach(preferences_.connection())) {
    return true;
  }
  return dialer_->dial();
}

bool PCApplication::connectForDeliveries() {
  if (preferences_.onlineType() == 1) {
    return true;
  }
  deliveriesNeedLine_ = true;
  return connectLine();
}

void PCApplication::connectForBrowser() {
  if (preferences_.onlineType() == 1) {
    return;
  }
  browserNeedsLine_ = true;
  (void)connectLine();  // the browser's request finds out itself whether the line is there
}

void PCApplication::releaseForDeliveries() {
  deliveriesNeedLine_ = false;
  hangUpUnneededLine();
}

void PCApplication::releaseForBrowser() {
  browserNeedsLine_ = false;
  hangUpUnneededLine();
}

void PCApplication::hangUpUnneededLine() {
  // A line that was up before this program looked (adopted by attach) is never ended.
  if (preferences_.onlineType() != 1 && !deliveriesNeedLine_ && !browserNeedsLine_ && dialer_ &&
      dialer_->isConnected() && dialer_->dialedByUs()) {
    (void)dialer_->hangUp();  // a line that stays up is the dialer's report to make
  }
}

void PCApplication::runLogger(const RWCString& action, const RWCString& code, bool withPackages) {
  if (config_ == nullptr || config_->loggerCommandLine().isNull()) {
    return;
  }
  std::vector<const USite*> packages;
  if (withPackages) {
    packages.assign(packageList_.begin(), packageList_.end());
  }
  const std::vector<std::string> argv =
      loggerArguments(config_->loggerCommandLine(), action, code, packages);
  if (argv.empty()) {
    return;
  }
  platform::reapChildren();
  // A logger that cannot be started is not reported.
  (void)platform::spawnDetached(argv.front(), argv);
}

}  // namespace corvia
