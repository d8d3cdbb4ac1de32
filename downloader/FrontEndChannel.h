// FrontEndChannel: the front end controller's endpoint "delivery-status" on the per-user
// channel. Holding it makes a process the running front end; a second start of the front
// end, and delivery's logger through it, send their command texts here. Only processes of
// the same user are heard (the channel checks the peer).
//
// Frames: request kCommandRequest, body the command text (at most kMaxCommand bytes);
// answer kCommandAnswer, empty, once the command is queued (not run). Queued commands run one
// after another, in arrival order, each in a message of the event loop of its own, never
// inside one another.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/Channel.h"
#include "platform/EventLoop.h"

namespace corvia {

class FrontEndChannel {
 public:
  static constexpr const char* kEndpointName = "delivery-status";
  static constexpr char kCommandRequest = 'C';
  static constexpr char kCommandAnswer = 'A';
  static constexpr size_t kMaxCommand = size_t{64} * 1024;
  // How long sendCommand waits for the controller to take a command.
  static constexpr int kSendTimeoutMs = 5000;

  using Receiver = std::function<void(std::string)>;

  enum class OpenResult {
    kOwned,   // this process is the running front end; `out` holds the endpoint
    kTaken,   // another front end runs
    kFailed,  // the channel could not be made (see `error`)
  };

  // Tries to take the endpoint and serve it on EventLoop::instance(). Commands that arrive
  // before setReceiver are kept in order.
  [[nodiscard]] static OpenResult open(std::unique_ptr<FrontEndChannel>& out, std::string* error);

  ~FrontEndChannel();
  FrontEndChannel(const FrontEndChannel&) = delete;
  FrontEndChannel& operator=(const FrontEndChannel&) = delete;

  // From now on each command goes to `receiver` (those queued so far first). The receiver
  // may run nested loops; commands arriving meanwhile wait for it to return. It must not
  // destroy the channel.
  void setReceiver(Receiver receiver);

  // Queues a command of this process itself, behind those already queued.
  void enqueue(std::string text);

  // Commands queued and not yet handed on.
  size_t pending() const { return queue_.size(); }

  // For a second instance: hands `text` to the running front end and waits (at most
  // kSendTimeoutMs) until it is queued. False when no front end runs or it did not take the
  // command. Blocks; never touches the event loop.
  static bool sendCommand(const std::string& text);

 private:
  FrontEndChannel() = default;

  std::optional<platform::ChannelFrame> receive(const platform::ChannelFrame& request);
  void schedule();
  void dispatch();

  std::unique_ptr<platform::ChannelEndpoint> endpoint_;
  platform::Handle target_ = 0;
  std::deque<std::string> queue_;
  Receiver receiver_;
  bool scheduled_ = false;
  bool dispatching_ = false;
};

}  // namespace corvia
