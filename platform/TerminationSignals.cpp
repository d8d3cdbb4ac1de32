/*
 * Turns termination signals into descriptor reads on the event loop; the object owns that
 * descriptor, and its destructor undoes the set-up in reverse order.
 */
#include "platform/TerminationSignals.h"

#include <csignal>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/EventLoop.h"

namespace platform {

namespace {

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

std::unique_ptr<TerminationSignals> TerminationSignals::watch(std::function<void(int)> onSignal) {
  sigset_t set = terminationSet();
  // Blocked before the signalfd exists, since a signal left unblocked takes its default action
  // instead of waiting to be read.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
    return nullptr;
  }
  int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return nullptr;
  }
  auto callback = std::make_shared<std::function<void(int)>>(std::move(onSignal));
  bool watched = EventLoop::instance().watchFd(fd, EPOLLIN, [fd, callback](uint32_t) {
    signalfd_siginfo info{};
    // Reads until the non-blocking descriptor is empty; two SIGTERMs pending together arrive as
    // one.
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      (*callback)(static_cast<int>(info.ssi_signo));
    }
  });
  if (!watched) {
    close(fd);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return nullptr;
  }
  return std::unique_ptr<TerminationSignals>(new TerminationSignals(fd));
}

TerminationSignals::~TerminationSignals() {
  // Unwatched while the descriptor is still open, and unblocked last; a signal still pending then
  // takes its default action.
  EventLoop::instance().unwatchFd(fd_);
  close(fd_);
  sigset_t set = terminationSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
