/*
 * The owner's timer drives the polls: start() arms the follower, and each poll() reads delivery's
 * title once, passes its count to the progress view and answers with the next delay or the end.
 * The only state kept between polls is whether the first look has been taken.
 */
#include "downloader/DeliveryFollower.h"

#include <cassert>

#include "downloader/DeliveryLink.h"

namespace corvia {

DeliveryFollower::DeliveryFollower(DeliveryLink& link, DeliveryProgress& progress)
    : link_(link), progress_(progress) {}

std::chrono::milliseconds DeliveryFollower::start() {
  if (state_ == State::kIdle) {
    state_ = State::kStarting;
  }
  return kGrace;
}

std::optional<std::chrono::milliseconds> DeliveryFollower::poll() {
  assert(following());
  // No `delivery` reads as an empty title: no "-", so following ends.
  std::string title = link_.title().value_or(std::string());
  // Cut before the search, so a "-" beyond the first kTitleLimit characters does not count.
  if (title.size() > kTitleLimit) {
    title.resize(kTitleLimit);
  }
  const bool counting = title.find('-') != std::string::npos;
  // The first look shows the progress even when the title has no "-"; following then ends in this
  // same call, with the whole title left as text.
  if (state_ == State::kStarting) {
    progress_.setProgressText("Downloading...");
    progress_.showProgress();
    progress_.setProgressText("Downloading...");
    progress_.setProgressText(progressText(title));
    state_ = State::kFollowing;
  } else if (counting) {
    progress_.setProgressText(progressText(title));
  }
  if (!counting) {
    state_ = State::kIdle;
    return std::nullopt;
  }
  return kPollInterval;
}

std::string DeliveryFollower::progressText(std::string_view title) {
  const size_t dash = title.find('-');
  std::string_view text = dash == std::string_view::npos ? title : title.substr(dash + 1);
  return std::string(text.substr(0, kTitleLimit));
}

}  // namespace corvia
