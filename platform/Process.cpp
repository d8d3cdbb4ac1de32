/*
 * Starts child processes with posix_spawn and reads the process table from /proc. Children live
 * under one of two regimes. Those from spawnProcess and spawnDetached pass through spawnChild,
 * which records their pids in a list guarded by a mutex; reapChildren later polls that list and
 * drops the ones that ended, so it has to be called from time to time. captureOutput and
 * runProcess instead keep the pid to themselves, read the child's output through a pipe until a
 * deadline and collect the child before returning. Both regimes build the argument array with
 * argvPointers.
 */
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

extern char** environ;

namespace platform {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The children started by spawnProcess and not reaped yet.
std::vector<pid_t>& children() {
  // Built on the first call. Hold childrenMutex for as long as the returned reference is used.
  static std::vector<pid_t> list;
  return list;
}

std::mutex& childrenMutex() {
  static std::mutex m;
  return m;
}

// The pointers refer into the strings of argv, so the caller must keep that vector alive and
// unchanged until posix_spawn has returned. The closing null marks the end of the array.
std::vector<char*> argvPointers(std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (std::string& a : argv) {
    out.push_back(a.data());
  }
  out.push_back(nullptr);
  return out;
}

std::optional<std::string> readProcFile(const std::string& path) {
  std::string out;
  if (readWholeFile(path, out) != ReadResult::kOk) {
    return std::nullopt;
  }
  return out;
}

// Failure and an empty target both give an empty string, which below() then rejects for any
// directory.
std::string readLink(const std::string& path) {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0) {
    return std::string();
  }
  // readlink writes no terminator and returns the length, so the buffer is cut to what was filled
  // in.
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

// The test for '/' right after the prefix keeps out siblings: with dir "/a/b", "/a/b/c" passes,
// while "/a/bc" and "/a/b" itself do not. dir must come without a trailing slash.
bool below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

std::vector<std::string> splitWindowsCommandLine(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = text.size();
  // The program: quotes toggle, nothing else is special.
  {
    std::string program;
    bool quoted = false;
    for (; i < n; ++i) {
      char c = text[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && isBlank(c)) {
        break;
      } else {
        program += c;
      }
    }
    // Only an empty text gives no arguments at all. A text that starts with a blank ends the
    // program at once and yields an empty first argument.
    if (n == 0) {
      return args;
    }
    args.push_back(std::move(program));
  }
  for (;;) {
    // Blanks are skipped before the end is tested, so trailing blanks add no empty argument. A
    // pair of quotes with nothing between them still adds one.
    while (i < n && isBlank(text[i])) {
      ++i;
    }
    if (i >= n) {
      return args;
    }
    std::string arg;
    bool quoted = false;
    // An unclosed quote makes the argument run to the end of the text.
    while (i < n && (quoted || !isBlank(text[i]))) {
      char c = text[i];
      if (c == '\\') {
        // The whole run is counted first, because its meaning depends on the character after it.
        // Three backslashes and a quote give 3 / 2 = 1 backslash and a literal quote; two and a
        // quote give one backslash, and the quote is left for the next turn, which toggles
        // quoting.
        size_t run = 0;
        while (i < n && text[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && text[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Quoting stays on after the doubled quote, so "a""b c" is the single argument a"b c.
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
}

namespace {

// Starts a child that reapChildren collects; the actions and attributes may be null.
std::optional<pid_t> spawnChild(const std::string& path,
                                const std::vector<std::string>& argv,
                                const posix_spawn_file_actions_t* actions,
                                const posix_spawnattr_t* attributes) {
  // posix_spawn wants pointers to non-const char, hence the copy. An empty argv gets the path as
  // argv[0].
  std::vector<std::string> copy = argv;
  if (copy.empty()) {
    copy.push_back(path);
  }
  std::vector<char*> pointers = argvPointers(copy);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the result is compared with 0 and errno is not
  // consulted.
  if (::posix_spawn(&pid, path.c_str(), actions, attributes, pointers.data(), environ) != 0) {
    return std::nullopt;
  }
  // The child may already have ended here. It stays a zombie until waitpid collects it, so its pid
  // cannot be given to another process before it is in the list.
  std::lock_guard<std::mutex> lock(childrenMutex());
  children().push_back(pid);
  return pid;
}

}  // namespace

std::optional<pid_t> spawnProcess(const std::string& path, const std::vector<std::string>& argv) {
  return spawnChild(path, argv, nullptr, nullptr);
}

std::optional<pid_t> spawnDetached(const std::string& path, const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Process group 0 means a new group whose id is the child's pid. An interrupt typed at the
  // terminal goes to the foreground group and so does not reach this child.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::optional<pid_t> pid = spawnChild(path, argv, &actions, &attributes);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void reapChildren() {
  std::lock_guard<std::mutex> lock(childrenMutex());
  // Waits for the listed pids one by one and not for any child, which could steal the status that
  // captureOutput or runProcess is waiting for in another thread. A result of 0 means still
  // running and keeps the entry. ECHILD means there is nothing left to collect, and without that
  // case the pid would stay listed forever.
  std::erase_if(children(), [](pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// Reaps first, so that a child that has just ended is not reported as running. The mutex is taken
// only after reapChildren returns, since that function locks it too and std::mutex is not
// recursive. An unknown pid gives false.
bool childRunning(pid_t pid) {
  reapChildren();
  std::lock_guard<std::mutex> lock(childrenMutex());
  return std::find(children().begin(), children().end(), pid) != children().end();
}

std::optional<std::string> captureOutput(const std::string& path,
                                         const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout,
                                         size_t limit) {
  int fds[2];
  // With close-on-exec the child keeps only the copy that dup2 places on descriptor 1. This
  // process closes its own write end after the spawn; while any writer remained open, the read
  // loop would see no end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = argv;
  if (copy.empty()) {
    copy.push_back(path);
  }
  std::vector<char*> pointers = argvPointers(copy);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  bool finished = false;
  // A fixed end time on the steady clock: neither interrupted calls nor a child that prints in
  // small pieces can extend the wait, and changes of the system time do not matter.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast truncates, so less than one whole millisecond left counts as expired.
    if (left.count() <= 0) {
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      break;
    }
    char buffer[1024];
    ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      finished = true;
      break;
    }
    // The inner min keeps the subtraction from wrapping below zero. With limit 4096, 4000 bytes
    // held and 1024 read, 96 are appended. Beyond the limit the data is still read and dropped, so
    // that the child does not block on a full pipe.
    out.append(buffer, std::min(static_cast<size_t>(got), limit - std::min(limit, out.size())));
  }
  ::close(fds[0]);
  if (!finished) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  // Collects the child here, as it is not in the list that reapChildren works on.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) {
    return std::nullopt;
  }
  return out;
}

// Feeds the input, then alternates between draining the output, asking whether the child ended and
// a short wait. The end is judged by the child's exit and not by end of file, because a program it
// left running may hold the output pipe open.
RunResult runProcess(const std::string& path,
                     const std::vector<std::string>& argv,
                     std::string_view input,
                     std::chrono::milliseconds timeout,
                     size_t limit) {
  RunResult result;
  int out[2];
  int in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    return result;
  }
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The group of its own is what lets the timeout kill the child together with its descendants
  // through kill(-pid).
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> copy = argv;
  if (copy.empty()) {
    copy.push_back(path);
  }
  std::vector<char*> pointers = argvPointers(copy);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return result;
  }
  // The input is small (a user name and a password); what the pipe does not take at once is
  // not waited for. A reader that went away is no error.
  (void)::fcntl(in[1], F_SETFL, O_NONBLOCK);
  if (!input.empty()) {
    // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process. It
    // is blocked for this thread alone, and the former mask is put back afterwards.
    const sigset_t pipeSignal = [] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      return set;
    }();
    sigset_t old;
    (void)pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    (void)!::write(in[1], input.data(), input.size());
    // A SIGPIPE raised by the write stays pending in this thread: take it before unblocking.
    const timespec none{0, 0};
    // With a zero timeout this returns at once when nothing is pending, which ends the loop.
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
    }
    (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ::close(in[1]);
  (void)::fcntl(out[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool ended = false;
  bool outputOpen = true;
  for (;;) {
    if (outputOpen) {
      char buffer[1024];
      ssize_t got = 0;
      // The pipe is non-blocking: a negative result means nothing to read at present and leaves
      // the output open, while 0 means that the last writer has closed it.
      while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
        const size_t room = limit - std::min(limit, result.output.size());
        result.output.append(buffer, std::min(static_cast<size_t>(got), room));
      }
      if (got == 0) {
        // A pipe at end of file makes poll return immediately, so it must no longer be watched, or
        // the loop would spin without pausing.
        outputOpen = false;
      }
    }
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended = true;
      break;
    }
    // The deadline is tested after waitpid, so a child that has already ended counts as ended even
    // with a timeout of zero. With 4 ms left the poll below waits 4 ms and not 10; once the output
    // is closed it serves as a plain sleep.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    // Waits for output or at most 10 ms, then looks at the child again.
    pollfd p{out[0], POLLIN, 0};
    (void)::poll(&p, outputOpen ? 1 : 0, static_cast<int>(std::min<int64_t>(left.count(), 10)));
  }
  ::close(out[0]);
  if (!ended) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The output read so far stays in the result, and exitStatus remains -1.
    result.outcome = RunResult::Outcome::kTimedOut;
    return result;
  }
  // A program it left running (a daemon that keeps the line) stays.
  if (WIFEXITED(status)) {
    result.outcome = RunResult::Outcome::kExited;
    result.exitStatus = WEXITSTATUS(status);
  } else {
    result.outcome = RunResult::Outcome::kKilled;
  }
  return result;
}

// The table is not a snapshot: a process can end between two reads. A missing stat file skips the
// entry, while other unreadable files merely leave their field empty.
std::optional<std::vector<ProcessInfo>> listProcesses() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) {
    return std::nullopt;
  }
  const std::string scope = environmentPath("CORVIA_PROCESS_DIR");
  std::vector<ProcessInfo> out;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // Process directories have names made of digits alone: "1234" is kept, "self" is not.
    if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name)) {
      continue;
    }
    const std::string base = std::string("/proc/") + name;
    std::optional<std::string> stat = readProcFile(base + "/stat");
    if (!stat) {
      continue;  // ended meanwhile
    }
    ProcessInfo info;
    info.pid = static_cast<pid_t>(std::strtol(name, nullptr, 10));
    // The state follows the ")" that ends the command name, which may itself hold ")".
    size_t close = stat->rfind(')');
    // In "7 (a)b) Z 1" the last ")" is at index 6, so the state is at index 8, past the blank.
    info.zombie =
        close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
    info.exePath = readLink(base + "/exe");
    if (std::optional<std::string> cmdline = readProcFile(base + "/cmdline")) {
      // Arguments in cmdline are separated by NUL bytes. Without one the whole text is taken, and
      // an empty file gives an empty argv0.
      info.argv0 = cmdline->substr(0, cmdline->find('\0'));
    }
    if (std::optional<std::string> comm = readProcFile(base + "/comm")) {
      if (!comm->empty() && comm->back() == '\n') {
        comm->pop_back();
      }
      info.comm = std::move(*comm);
    }
    // One match is enough: when the exe link cannot be read, argv0 can still place the process
    // below the directory.
    if (!scope.empty() && !below(info.exePath, scope) && !below(info.argv0, scope)) {
      continue;
    }
    out.push_back(std::move(info));
  }
  ::closedir(dir);
  // readdir promises no order, so the ascending pids come from this sort.
  std::sort(out.begin(), out.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return out;
}

}  // namespace platform
