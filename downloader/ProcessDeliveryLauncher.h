// ProcessDeliveryLauncher: the program's DeliveryLauncher. Each start runs delivery's program
// with the options split at blanks into its arguments (never through a shell), detached and
// with nothing on its standard input and output. Starts run one after another in the order
// asked: the next begins only once the one before has ended (a second delivery ends once the
// running one has taken its line), or, when no delivery ran before it and it became the
// running one, once it answers on its endpoint; a start that does neither is given up
// after a bound. Waiting is a timer on the event loop: the caller never waits, and the
// children are reaped as they end.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "downloader/DeliveryLauncher.h"
#include "platform/EventLoop.h"

namespace corvia {

class DeliveryLink;

class ProcessDeliveryLauncher : public DeliveryLauncher {
 public:
  static constexpr uint32_t kPollMs = 50;
  // How long a start that hands its line to the running delivery may take.
  static constexpr uint64_t kHandOverBoundMs = 10000;
  // How long a delivery that becomes the running one may take to answer.
  static constexpr uint64_t kEngineStartBoundMs = 20000;

  // Starts `program`; `link` (borrowed for the launcher's life) tells whether a delivery
  // answers.
  ProcessDeliveryLauncher(std::string program, DeliveryLink& link);
  ~ProcessDeliveryLauncher() override;
  ProcessDeliveryLauncher(const ProcessDeliveryLauncher&) = delete;
  ProcessDeliveryLauncher& operator=(const ProcessDeliveryLauncher&) = delete;

  void start(std::string_view options) override;

  // True when every start asked for was made and the last one has finished as above.
  bool idle() const { return queue_.empty() && !current_; }

  // Waits until idle, at most `bound`, without the event loop (at the end of the program,
  // so that its last commands still reach delivery in order). Blocks. True when idle.
  bool drain(std::chrono::milliseconds bound);

  // The arguments of an option text: its words between blanks.
  static std::vector<std::string> splitOptions(std::string_view options);

 private:
  void launchNext();
  void poll();

  std::string program_;
  DeliveryLink& link_;
  platform::Handle target_ = 0;
  std::deque<std::string> queue_;
  std::optional<pid_t> current_;
  bool currentMayBeEngine_ = false;
  uint64_t currentStartedMs_ = 0;
};

}  // namespace corvia
