// A stand-in for how the delivery queue starts subscriptions: it records each start and
// abort, keeps the completion callbacks until the test ends a delivery, and can be told that
// a site is busy, that its start fails, or that it ends inside its start. It touches nothing
// of the sites, so tests may hand it placeholders.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/PCDeliveryQueue.h"

namespace corvia::test {

class FakeSiteRunner : public PCSiteRunner {
 public:
  bool deliver(USite& site, USite::Callback callback) override {
    starts.push_back(&site);
    if (failing.count(&site) > 0) {
      return false;
    }
    if (endAtOnce.count(&site) > 0) {
      callback(&site);
      return true;
    }
    callbacks[&site] = std::move(callback);
    return true;
  }

  bool isBusy(const USite& site) override { return busy.count(&site) > 0; }

  void abort(USite& site) override { aborts.push_back(&site); }

  // Ends the delivery of `site` as the site would; false when none runs.
  bool complete(USite* site) {
    auto it = callbacks.find(site);
    if (it == callbacks.end()) {
      return false;
    }
    USite::Callback callback = std::move(it->second);
    callbacks.erase(it);
    callback(site);
    return true;
  }

  bool running(const USite* site) const { return callbacks.count(const_cast<USite*>(site)) > 0; }

  std::vector<const USite*> starts;
  std::vector<const USite*> aborts;
  std::set<const USite*> busy;
  std::set<const USite*> failing;
  std::set<const USite*> endAtOnce;
  std::map<USite*, USite::Callback> callbacks;
};

}  // namespace corvia::test
