// PCPatcher: keeps the program's page templates up to date from the installation's update
// site. It is a subscription of its own, outside the subscription database: its package URL
// is oem.cfg's patchspecurl, its category "Prepackaged", and its delivery fills the patch
// cache (below TEMPLATE/PATCH), which also holds every site's specification and whose pages
// come before the local template files. It runs when asked, or when the last patch delivery
// is at least the check interval ago; with no patchspecurl it never runs.
#pragma once

#include <cstdint>
#include <functional>

#include "classlib/RWCString.h"
#include "engine/USite.h"

namespace corvia {

class PCPatcher {
 public:
  // The interval when patchcheckfreq is 0 or absent: seven days, in seconds.
  static constexpr int32_t kDefaultInterval = 604800;
  static constexpr const char* kCategory = "Prepackaged";

  PCPatcher() = default;
  ~PCPatcher() = default;
  PCPatcher(const PCPatcher&) = delete;
  PCPatcher& operator=(const PCPatcher&) = delete;

  // The application the patch site delivers for (borrowed) and its package URL.
  void init(USiteOwner* owner, const RWCString& patchSpecUrl);

  // The interval in seconds from the last patch delivery (patchcheckfreq); 0 or less: the
  // default.
  void setInterval(int32_t seconds) { interval_ = seconds > 0 ? seconds : kDefaultInterval; }

  // Told when a patch delivery ended, so that pages are built from the new templates.
  void setOnComplete(std::function<void()> onComplete) { onComplete_ = std::move(onComplete); }

  // Runs when the site is idle and the cache holds no patch specification or one fetched at
  // least the interval ago. Nothing without a package URL.
  void check();

  // Starts a patch delivery now; nothing while one runs or without a package URL.
  void run();

  USite& site() { return site_; }

 private:
  void onComplete();

  USite site_;
  int32_t interval_ = kDefaultInterval;
  std::function<void()> onComplete_;
};

}  // namespace corvia
