// The dial-up stand-in: the user's phone book of dial-up entries, one file per user, and the
// running of an entry's commands. The file is $CORVIA_PHONEBOOK when set (the tests point it
// away from the user's own), else "phonebook" in the settings directory (userConfigDirectory,
// UserDirs.h); without it the machine has no dial-up and counts as on a local network. Its
// text, read whole (at most 1 MiB):
//
//   # a comment (also ';')
//   [Office]                       an entry: its name, exactly as written
//   up=/usr/bin/pon office         the command that brings the link up
//   down=/usr/bin/poff office      the command that brings it down
//   status=/usr/local/bin/ppp-up   exits with 0 while the link is up
//   user=jo                        the user name stored with the entry (optional)
//
// Keys are compared without regard to ASCII case; blanks around names and values go; other
// lines are ignored. A command is a text split by the Windows rules (splitWindowsCommandLine)
// and started with an argument vector, never through a shell; the up command reads the user
// name and the password on its standard input, one line each, so that they never appear in
// an argument list. No password is kept in the file.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DialUpEntry {
  std::string name;
  std::string up;
  std::string down;
  std::string status;
  std::string user;
};

// The phone book's path (see above), read on every call.
std::string phoneBookPath();

// The entries of the phone book in file order; none when the file does not exist. Nothing,
// with the reason in `error`, when it exists but cannot be read.
std::optional<std::vector<DialUpEntry>> readPhoneBook(std::string* error);

// Parses the text of a phone book.
std::vector<DialUpEntry> parsePhoneBook(const std::string& text);

// How one command of an entry ended.
struct DialUpCommandResult {
  enum class Outcome { kSucceeded, kFailed, kTimedOut, kNotStarted, kNoCommand };
  Outcome outcome = Outcome::kNoCommand;
  int exitStatus = -1;    // with kFailed: the exit status, -1 when it was killed by a signal
  std::string firstLine;  // the first line it wrote to standard output, at most 100 bytes
};

// Runs `command` (a command text of an entry) with `input` on its standard input, waiting at
// most `timeLimit`; a command still running then is killed with its process group.
DialUpCommandResult runDialUpCommand(const std::string& command,
                                     const std::string& input,
                                     std::chrono::milliseconds timeLimit);

}  // namespace platform
