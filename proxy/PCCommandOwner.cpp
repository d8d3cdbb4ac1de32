/*
 * Builds the package selection a command works on and tracks subscriptions not yet in the
 * database: newSites owns each one until takeNewSite hands it out, and isPending lets callers
 * refuse a second subscription to the same URL.
 */
#include "proxy/PCCommandOwner.h"

#include <algorithm>

#include "engine/PCSiteDb.h"
#include "engine/USite.h"

namespace corvia {

void selectPackages(const std::vector<RWCString>& packages,
                    const PCSiteIndex* sites,
                    const PCSiteList& deliveries,
                    PCSiteList& selection) {
  if (packages.empty()) {
    return;
  }
  // Cleared only once there are names to apply, so a command without any keeps the earlier
  // selection.
  selection.clear();
  auto add = [&selection](USite* site) {
    if (site != nullptr && !selection.contains(site)) {
      selection.append(site);
    }
  };
  for (const RWCString& package : packages) {
    if (package == "all") {
      int32_t count = sites != nullptr ? sites->siteCount() : 0;
      for (int32_t i = 0; i < count; ++i) {
        add(sites->siteAt(i));
      }
    } else if (package == "alldeliveries") {
      for (USite* site : deliveries) {
        add(site);
      }
    } else if (sites != nullptr) {
      add(sites->findSite(package));
    }
  }
}

// Defined here, where USite is a complete type; the unique_ptr members need that to delete their
// sites.
PCCommandState::PCCommandState() = default;

PCCommandState::~PCCommandState() = default;

bool PCCommandState::isPending(const RWCString& packageUrl) const {
  if (recordingSite != nullptr && recordingSite->packageUrl() == packageUrl) {
    return true;
  }
  return std::any_of(newSites.begin(), newSites.end(),
                     [&packageUrl](const auto& site) { return site->packageUrl() == packageUrl; });
}

std::unique_ptr<USite> PCCommandState::takeNewSite(const USite* site) {
  const auto it = std::find_if(newSites.begin(), newSites.end(),
                               [site](const auto& held) { return held.get() == site; });
  if (it == newSites.end()) {
    return nullptr;
  }
  std::unique_ptr<USite> taken = std::move(*it);
  // The moved-from entry must go, because isPending dereferences every element of newSites.
  newSites.erase(it);
  return taken;
}

}  // namespace corvia
