// The parts of the delivery queue that stand beside the application object: how a queued
// subscription is started, aborted and looked at (PCSiteRunner; the subscription itself
// unless a test gives another), and the argument vector of the external logger.
#pragma once

#include <string>
#include <vector>

#include "classlib/RWCString.h"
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
