// DeliveryFollower: follows a delivery by polling `delivery`'s title, in which the part after
// the first "-" counts the items still to fetch (" 5 to go *"). It is a state machine driven
// by its owner's timer, never a loop: start() gives the delay before the first poll, and
// each poll() the delay before the next one, or nothing once the delivery has ended (a title
// without "-", or no `delivery` at all). The product name in the title must not hold "-".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvia {

class DeliveryLink;

// Where the progress of a delivery is shown (the controller's window).
class DeliveryProgress {
 public:
  virtual ~DeliveryProgress() = default;
  virtual void setProgressText(const std::string& text) = 0;
  virtual void showProgress() = 0;
};

class DeliveryFollower {
 public:
  // The delay after a start before the first look at the title, and between two looks.
  static constexpr std::chrono::milliseconds kGrace{500};
  static constexpr std::chrono::milliseconds kPollInterval{250};
  // The longest title and progress text taken.
  static constexpr size_t kTitleLimit = 1000;

  // Both are borrowed for the follower's life.
  DeliveryFollower(DeliveryLink& link, DeliveryProgress& progress);
  ~DeliveryFollower() = default;
  DeliveryFollower(const DeliveryFollower&) = delete;
  DeliveryFollower& operator=(const DeliveryFollower&) = delete;

  // Begins following; while it follows already, only the grace begins again (the owner
  // replaces its pending poll). The delay before the next poll.
  std::chrono::milliseconds start();

  // One look at the title. The first after a start sets the progress text to
  // "Downloading...", shows it, sets it again and then to the title's progress; each later
  // one sets the progress while the title has a "-". The delay before the next poll, or
  // nothing when following has ended. Requires: following().
  std::optional<std::chrono::milliseconds> poll();

  bool following() const { return state_ != State::kIdle; }

  // The text after the first "-" of `title`, or the whole title without one, at most
  // kTitleLimit characters (" 3 to go" from "V - 3 to go").
  static std::string progressText(std::string_view title);

 private:
  enum class State { kIdle, kStarting, kFollowing };

  DeliveryLink& link_;
  DeliveryProgress& progress_;
  State state_ = State::kIdle;
};

}  // namespace corvia
