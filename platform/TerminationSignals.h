// SIGTERM, SIGINT and SIGHUP taken into the event core: the end of the user's session, an
// interrupt or the closing of the terminal becomes a callback on the loop's thread, between two
// messages, so that the program can shut down in order instead of dying in the middle of a write.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class TerminationSignals {
 public:
  // Blocks SIGTERM, SIGINT and SIGHUP for the calling thread and the threads it starts later, and
  // watches them through a signalfd on the event core; each arrival calls `onSignal` with
  // the signal number on the loop's thread. Requires: no other thread was started yet
  // (a thread that leaves them unblocked would take the default action). Returns null
  // when the descriptor could not be made; the signals then keep their default action.
  static std::unique_ptr<TerminationSignals> watch(std::function<void(int)> onSignal);

  // Stops watching and gives the signals their default handling back.
  ~TerminationSignals();

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  explicit TerminationSignals(int fd) : fd_(fd) {}

  int fd_;
};

}  // namespace platform
