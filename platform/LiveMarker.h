// LiveMarker: tells code that calls out whether the object holding the marker survived the
// call. Any callback may delete its caller, so an object that calls out and has work left
// afterwards takes a guard first and touches nothing of itself once the guard says it died:
//
//   const platform::LiveMarker::Guard alive = live_.guard();
//   listener_->notify(event, 0);  // may delete this
//   if (!alive) {
//     return;
//   }
//
// The marker is a member; it dies with its object, and every guard taken from it then says
// so. Guards are cheap to take and hold no part of the object.
#pragma once

#include <memory>
#include <utility>

namespace platform {

class LiveMarker {
 public:
  class Guard {
   public:
    // True while the marker's object exists.
    explicit operator bool() const { return !flag_.expired(); }

   private:
    friend class LiveMarker;

    explicit Guard(std::weak_ptr<const bool> flag) : flag_(std::move(flag)) {}

    std::weak_ptr<const bool> flag_;
  };

  LiveMarker() = default;
  ~LiveMarker() = default;
  LiveMarker(const LiveMarker&) = delete;
  LiveMarker& operator=(const LiveMarker&) = delete;

  // A guard for one call-out.
  Guard guard() const { return Guard(flag_); }

 private:
  // Owned by the marker alone; guards hold weak copies to learn of its destruction.
  std::shared_ptr<const bool> flag_ = std::make_shared<const bool>(true);
};

}  // namespace platform
