#include "proxy/PCCommandOwner.h"

#include <algorithm>

#include "engine/USite.h"

namespace corvia {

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
  newSites.erase(it);
  return taken;
}

}  // namespace corvia
