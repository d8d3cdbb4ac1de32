/*
 * Command texts from other processes and from this one meet in one queue, which is emptied by one
 * command per event loop message. A peer's frame goes through receive to enqueue; schedule posts a
 * message to the channel's own target, and dispatch hands the front text to the receiver and then
 * schedules the next. The flags scheduled_ and dispatching_ keep a second message from being
 * posted too early. sendCommand is the other end of the channel and needs no FrontEndChannel
 * object.
 */
#include "downloader/FrontEndChannel.h"

#include <chrono>
#include <thread>

namespace corvia {

namespace {

// The message a channel posts itself to hand on its next command.
constexpr uint32_t kDispatchMessage = platform::kWmUser + 1;

// Pause between attempts while the running front end holds its lock but does not listen yet.
constexpr auto kRetryPause = std::chrono::milliseconds(20);

}  // namespace

FrontEndChannel::OpenResult FrontEndChannel::open(std::unique_ptr<FrontEndChannel>& out,
                                                  std::string* error) {
  std::unique_ptr<platform::ChannelEndpoint> endpoint;
  switch (platform::ChannelEndpoint::open(kEndpointName, endpoint, error)) {
    case platform::ChannelEndpoint::OpenResult::kTaken:
      return OpenResult::kTaken;
    case platform::ChannelEndpoint::OpenResult::kFailed:
      return OpenResult::kFailed;
    case platform::ChannelEndpoint::OpenResult::kOwned:
      break;
  }
  std::unique_ptr<FrontEndChannel> channel(new FrontEndChannel());
  // Both handlers keep this raw pointer. Moving the unique_ptr into `out` leaves the object where
  // it is, so the pointer stays good until the destructor.
  FrontEndChannel* self = channel.get();
  channel->target_ = platform::EventLoop::instance().registerTarget(
      [self](uint32_t message, uint32_t, int32_t) -> intptr_t {
        if (message == kDispatchMessage) {
          self->dispatch();
        }
        return 0;
      });
  channel->endpoint_ = std::move(endpoint);
  channel->endpoint_->serve(
      [self](const platform::ChannelFrame& request) { return self->receive(request); });
  out = std::move(channel);
  return OpenResult::kOwned;
}

FrontEndChannel::~FrontEndChannel() {
  // The endpoint goes first, so that no request is still served once the target is gone.
  endpoint_.reset();
  if (target_ != 0) {
    platform::EventLoop::instance().unregisterTarget(target_);
  }
}

void FrontEndChannel::setReceiver(Receiver receiver) {
  receiver_ = std::move(receiver);
  // Texts queued while there was no receiver were not scheduled, so the first post for them is
  // made here.
  schedule();
}

void FrontEndChannel::enqueue(std::string text) {
  queue_.push_back(std::move(text));
  schedule();
}

std::optional<platform::ChannelFrame> FrontEndChannel::receive(
    const platform::ChannelFrame& request) {
  if (request.kind != kCommandRequest || request.body.size() > kMaxCommand) {
    return std::nullopt;  // not ours: the sender sees the connection closed
  }
  enqueue(request.body);
  return platform::ChannelFrame{kCommandAnswer, ""};
}

void FrontEndChannel::schedule() {
  // While the receiver runs nothing is posted, since dispatch calls this again once it returns.
  // scheduled_ takes the result of the post, so after a failed one the next enqueue tries again.
  if (scheduled_ || dispatching_ || !receiver_ || queue_.empty()) {
    return;
  }
  scheduled_ = platform::EventLoop::instance().post(target_, kDispatchMessage, 0, 0);
}

void FrontEndChannel::dispatch() {
  scheduled_ = false;
  if (dispatching_ || !receiver_ || queue_.empty()) {
    return;
  }
  // The text leaves the queue before the receiver runs, so commands that arrive in a nested loop
  // can be appended without disturbing it.
  std::string text = std::move(queue_.front());
  queue_.pop_front();
  dispatching_ = true;
  receiver_(std::move(text));
  dispatching_ = false;
  schedule();  // the next one in a message of its own
}

bool FrontEndChannel::sendCommand(const std::string& text) {
  if (text.size() > kMaxCommand) {
    return false;
  }
  const platform::ChannelFrame request{kCommandRequest, text};
  // One deadline covers all attempts: after a first pause of 20 ms, the next send gets at most
  // 4980 ms.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    platform::ChannelFrame answer;
    switch (platform::channelSend(kEndpointName, request, &answer, left)) {
      case platform::ChannelSendResult::kAnswered:
        return answer.kind == kCommandAnswer;
      case platform::ChannelSendResult::kTimedOut:
      case platform::ChannelSendResult::kFailed:
        return false;
      case platform::ChannelSendResult::kNoEndpoint:
      case platform::ChannelSendResult::kClosed:
        break;
    }
    // Nothing listens: either no front end runs (the lock is free) or it is starting.
    std::unique_ptr<platform::ChannelEndpoint> probe;
    std::string error;
    // The lock tells the two cases apart: only kTaken means that a front end holds it and is worth
    // another attempt. If the probe gets the lock itself, returning releases it again.
    if (platform::ChannelEndpoint::open(kEndpointName, probe, &error) !=
        platform::ChannelEndpoint::OpenResult::kTaken) {
      return false;
    }
    probe.reset();
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace corvia
