#include "engine/PCPatcher.h"

#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "foundation/XTime.h"
#include "transport/XURL.h"

namespace corvia {

void PCPatcher::init(USiteOwner* owner, const RWCString& patchSpecUrl) {
  site_.setOwner(owner);
  site_.init(patchSpecUrl, kCategory);
}

void PCPatcher::check() {
  if (site_.packageUrl().isNull() || site_.isBusy() || site_.owner() == nullptr) {
    return;
  }
  XURL url;
  if (!url.set(site_.packageUrl(), XURL::kSetText)) {
    return;
  }
  UCacheEntry entry;
  if (site_.owner()->cacheManager()->fetchEntry(url, entry) &&
      XTime::now() - entry.fetchTime < interval_) {
    return;
  }
  run();
}

void PCPatcher::run() {
  if (site_.packageUrl().isNull()) {
    return;
  }
  // A delivery that cannot start says why in the site's error text; the next check tries again.
  (void)site_.deliver(true, [this](USite*) { onComplete(); });
}

void PCPatcher::onComplete() {
  if (onComplete_) {
    onComplete_();
  }
}

}  // namespace corvia
