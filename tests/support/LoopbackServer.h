// A server program run as a child process on 127.0.0.1 for end-to-end tests and benchmarks
// (nginx, squid): each start picks a port that was free a moment before, has the caller write
// the program's configuration for that port, starts the program and waits until it accepts
// connections there. Another process may take the port meanwhile; the program then ends, and
// the start is tried again on another port. Header-only, so that benchmarks, which are built
// without the test support library, can use it too.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"

namespace corvia::test {

class LoopbackServer {
 public:
  // What one start runs: the argument vector (argv[0] a full path) and the file that gets
  // the program's standard output and standard error.
  struct Command {
    std::vector<std::string> argv;
    std::string outputFile;
  };

  // How many ports a start tries before it gives up.
  static constexpr int kAttempts = 5;

  LoopbackServer() = default;

  ~LoopbackServer() { stop(); }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Starts the program: for each attempt, `configure` writes its configuration for the port
  // it is given and says what to run; the start counts once the program accepts connections
  // on the port and `ready` (when given) says so too for its process id. Each attempt waits
  // up to 30 seconds: a loaded machine (parallel tests under the sanitizers) can be slow to
  // start a process. True once the program runs; false when no attempt brought it up.
  bool start(const std::function<Command(uint16_t port)>& configure,
             const std::function<bool(pid_t pid)>& ready = nullptr) {
    for (int attempt = 0; attempt < kAttempts && pid_ <= 0; ++attempt) {
      port_ = freeLoopbackPort();
      if (port_ == 0) {
        continue;
      }
      const Command command = configure(port_);
      pid_ = spawnChild(command.argv, command.outputFile, command.outputFile);
      if (pid_ > 0 && !listening(ready)) {
        stop();
      }
    }
    return running();
  }

  bool running() const { return pid_ > 0; }

  // The port of the running program (of the last attempt when none runs).
  uint16_t port() const { return port_; }

  // Ends the program (SIGTERM) and waits for it.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  // True once the program is ready; false when it ended first (the port was taken
  // meanwhile: it is then reaped) or did not come up in time.
  bool listening(const std::function<bool(pid_t pid)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if ((!ready || ready(pid_)) && accepts()) {
        return true;
      }
      ::poll(nullptr, 0, 10);
    }
    return false;
  }

  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace corvia::test
