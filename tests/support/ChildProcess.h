// Runs a program for a test: its standard output into a file, standard error discarded or
// into a file, and `whileWaiting` called between checks (a test whose server runs on its own
// loop pumps it there). Header-only.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace corvia::test {

// Starts `argv` (argv[0] a full path) with its standard output in `outFile` (replaced) and
// its standard error appended to `errorFile`; its process id, or 0 when it could not start.
inline pid_t spawnChild(const std::vector<std::string>& argv,
                        const std::string& outFile,
                        const std::string& errorFile = "/dev/null") {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : 0;
}

// The exit code of `argv` (argv[0] a full path), 128 + the signal when one ended it, -1 when
// it had to be killed after `limit`, -2 when it could not be started.
inline int runChild(const std::vector<std::string>& argv,
                    const std::string& outFile,
                    std::chrono::milliseconds limit,
                    const std::function<void()>& whileWaiting = nullptr) {
  const pid_t pid = spawnChild(argv, outFile);
  if (pid == 0) {
    return -2;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    if (whileWaiting) {
      whileWaiting();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace corvia::test
