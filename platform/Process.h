// Outside programs: starting them with an argument vector (never through a shell), reaping
// the children this process started, running a program to read what it prints, and the
// process table read from /proc. A command given as one Windows-style text is split by the
// Windows rules (splitWindowsCommandLine) before it is started.
//
// The process table can be narrowed for tests: when $CORVIA_PROCESS_DIR is set, only
// processes whose executable or first argument lies below that directory are listed, so that
// tests running side by side never see each other's programs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// Splits `text` into arguments as the Windows C run-time does: blanks and tabs separate
// arguments outside double quotes; a double quote toggles quoting (two in a row inside quotes
// give one literal quote); 2n backslashes before a quote give n backslashes and the quote acts,
// 2n+1 give n backslashes and a literal quote; other backslashes are literal. The first
// argument (the program) ends at the first blank or tab outside quotes, and backslashes in it
// are always literal.
std::vector<std::string> splitWindowsCommandLine(std::string_view text);

// Starts `path` with `argv` (argv[0] included) and the current environment and directory.
// The child inherits no descriptor of ours (every descriptor this program opens is
// close-on-exec) and is reaped by reapChildren. Returns the child's pid, or nothing when it
// could not be started.
std::optional<pid_t> spawnProcess(const std::string& path, const std::vector<std::string>& argv);

// Starts `path` with `argv` like spawnProcess, detached from this program's terminal work: in
// a process group of its own, with standard input and output on /dev/null (standard error
// is inherited). Nothing waits for it; reapChildren collects it once it ended.
std::optional<pid_t> spawnDetached(const std::string& path, const std::vector<std::string>& argv);

// Collects the exit status of every child started by spawnProcess that has ended, so that no
// zombie stays behind. Never blocks.
void reapChildren();

// True while the child `pid` started by spawnProcess has not been reaped.
bool childRunning(pid_t pid);

// Runs `path` with `argv` and returns what it writes to standard output (at most `limit`
// bytes) once it ends or closes its output; nothing when it cannot be started or does not
// finish within `timeout`, in which case it is killed. Standard input and error are
// /dev/null.
std::optional<std::string> captureOutput(const std::string& path,
                                         const std::vector<std::string>& argv,
                                         std::chrono::milliseconds timeout,
                                         size_t limit = 4096);

// The end of a program run by runProcess.
struct RunResult {
  enum class Outcome { kExited, kKilled, kTimedOut, kNotStarted };
  Outcome outcome = Outcome::kNotStarted;
  int exitStatus = -1;  // with kExited
  std::string output;   // what it wrote to standard output, at most the limit asked for
};

// Runs `path` with `argv` in a process group of its own, gives it `input` on standard input
// (then end of file; a program that does not read it is not waited for), and waits until it
// ends or `timeout` has passed; then the whole group is killed (kTimedOut). Standard error is
// /dev/null. A program it started and left running keeps running, and its output is not
// waited for.
RunResult runProcess(const std::string& path,
                     const std::vector<std::string>& argv,
                     std::string_view input,
                     std::chrono::milliseconds timeout,
                     size_t limit = 4096);

// One entry of the process table.
struct ProcessInfo {
  pid_t pid = 0;
  std::string exePath;  // target of /proc/<pid>/exe; empty when unreadable
  std::string argv0;    // the first argument of /proc/<pid>/cmdline
  std::string comm;     // /proc/<pid>/comm (the kernel keeps at most 15 bytes)
  bool zombie = false;  // ended, not reaped yet
};

// The processes of the machine that this user may examine, in ascending pid order (narrowed
// by $CORVIA_PROCESS_DIR, see above); nothing when /proc cannot be read.
std::optional<std::vector<ProcessInfo>> listProcesses();

}  // namespace platform
