/*
 * Runs child processes one after another without making the caller wait. start queues an option
 * text and launches it at once when no child is current; after that the timer calls poll, which
 * drops the current child when its wait is over and lets launchNext take the next text. current_
 * is the gate: while it holds a pid, nothing else is spawned. drain calls the same poll between
 * sleeps instead of from the timer.
 */
#include "downloader/ProcessDeliveryLauncher.h"

#include <iostream>
#include <thread>

#include "downloader/DeliveryLink.h"
#include "platform/Process.h"

namespace corvia {

namespace {

constexpr uint32_t kPollTimer = 1;

}  // namespace

ProcessDeliveryLauncher::ProcessDeliveryLauncher(std::string program, DeliveryLink& link)
    : program_(std::move(program)), link_(link) {
  target_ = platform::EventLoop::instance().registerTarget(
      [this](uint32_t message, uint32_t wParam, int32_t) -> intptr_t {
        if (message == platform::kWmTimer && wParam == kPollTimer) {
          poll();
        }
        return 0;
      });
}

ProcessDeliveryLauncher::~ProcessDeliveryLauncher() {
  // The target's handler holds `this`, so it must be gone before the object is.
  platform::EventLoop::instance().unregisterTarget(target_);
  platform::reapChildren();
}

// Runs of blanks give no empty words: " -bn  -x" becomes "-bn" and "-x". Quotes have no meaning
// here and stay in the word.
std::vector<std::string> ProcessDeliveryLauncher::splitOptions(std::string_view options) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < options.size()) {
    while (i < options.size() && options[i] == ' ') {
      ++i;
    }
    const size_t start = i;
    while (i < options.size() && options[i] != ' ') {
      ++i;
    }
    if (i > start) {
      words.emplace_back(options.substr(start, i - start));
    }
  }
  return words;
}

void ProcessDeliveryLauncher::start(std::string_view options) {
  queue_.emplace_back(options);
  if (!current_) {
    launchNext();
  }
}

void ProcessDeliveryLauncher::launchNext() {
  platform::EventLoop& loop = platform::EventLoop::instance();
  // Loops past starts that fail, so that one of them cannot hold up those queued behind it.
  while (!current_ && !queue_.empty()) {
    const std::string options = std::move(queue_.front());
    queue_.pop_front();
    std::vector<std::string> argv = splitOptions(options);
    argv.insert(argv.begin(), program_);
    // Whether this one can become the running delivery: only when none answers now.
    currentMayBeEngine_ = !link_.title().has_value();
    current_ = platform::spawnDetached(program_, argv);
    if (!current_) {
      // Nothing to wait for; the next one goes on.
      std::cerr << "CorviaDownloader: " << program_ << " could not be started\n";
    }
    currentStartedMs_ = loop.nowMs();
  }
  if (current_) {
    loop.setTimer(target_, kPollTimer, kPollMs);
  } else {
    (void)loop.killTimer(target_, kPollTimer);
  }
}

void ProcessDeliveryLauncher::poll() {
  if (!current_) {
    (void)platform::EventLoop::instance().killTimer(target_, kPollTimer);
    return;
  }
  const uint64_t waited = platform::EventLoop::instance().nowMs() - currentStartedMs_;
  const bool ended = !platform::childRunning(*current_);
  // A delivery that answers is left running; only the wait for it ends, as resetting current_
  // merely forgets the pid. The same holds for an overdue child.
  const bool serving = !ended && currentMayBeEngine_ && link_.title().has_value();
  const bool overdue = waited >= (currentMayBeEngine_ ? kEngineStartBoundMs : kHandOverBoundMs);
  if (ended || serving || overdue) {
    current_.reset();
    launchNext();
  }
}

bool ProcessDeliveryLauncher::drain(std::chrono::milliseconds bound) {
  // The event loop may have been told to quit already, so this waits by itself.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // poll also launches the next queued start, so this loop works through the whole queue. Its last
  // sleep can overrun `bound` by about kPollMs.
  while (!idle() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    poll();
  }
  return idle();
}

}  // namespace corvia
