// The parts of the delivery queue that stand beside the application object: how a queued
// subscription is started, aborted and looked at (PCSiteRunner; the subscription itself
// unless a test gives another), and the argument vector of the external logger.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "browsers/XAppProcess.h"
#include "classlib/RWCString.h"
#include "engine/UFetchRequest.h"
#include "engine/USite.h"

namespace corvia {

class PCSiteRunner {
 public:
  virtual ~PCSiteRunner() = default;

  // Starts a full delivery of `site`; `callback` is told once when it ends, possibly before
  // deliver returns, and may be told nothing when the result is false.
  virtual bool deliver(USite& site, USite::Callback callback) = 0;

  virtual bool isBusy(const USite& site) = 0;

  // Aborts a running delivery; its end is told to the callback later (or at once).
  virtual void abort(USite& site) = 0;
};

// What a delivery's fetches need of the dial-up object: the line's state and a dial.
class PCLineDialer : public UDialer {
 public:
  // `dialer`: the application's dial-up object, which may change or be null (borrowed).
  explicit PCLineDialer(const std::unique_ptr<XAppProcess>& dialer) : dialer_(dialer) {}

  bool isConnected() override { return dialer_ && dialer_->isConnected(); }

  bool dial() override { return dialer_ && dialer_->dial(); }

  bool closeReestablishDialog() override { return dialer_ && dialer_->closeReestablishDialog(); }

 private:
  const std::unique_ptr<XAppProcess>& dialer_;
};

// The runner that works on the subscriptions themselves.
PCSiteRunner& siteRunner();

// The outcome codes the logger reports.
inline constexpr const char* kLoggerSuccess = "200";
inline constexpr const char* kLoggerFailure = "400";
inline constexpr const char* kActionDeliveryComplete = "pc_delivery_complete";

// The logger's argument vector: `commandLine` (trusted configuration) split by the Windows
// rules, then "-a" and `action`, "-e" and `code`, and for each of `packages` in order "-p" and
// its URL-escaped package URL, "-pcat" and its category, every one a separate argument, so
// that no value from outside can add one. Empty when the command line is empty.
std::vector<std::string> loggerArguments(const RWCString& commandLine,
                                         const RWCString& action,
                                         const RWCString& code,
                                         const std::vector<const USite*>& packages);

}  // namespace corvia
