/*
 * Carries out dial-up calls by running the commands that the user's phone book holds for an entry,
 * and turns call states and error codes into text for the user. dial runs the up command and
 * records the call under a new handle; connectStatus and hangUp look that handle up, ask for the
 * phone book again and run the status or down command. The text of the last failed command is
 * shared by all calls, so it has to be fetched before another failure replaces it. After hangUp
 * the caller keeps polling connectStatus until it reports kErrorInvalidHandle, which is normally
 * when the call is forgotten.
 */
#include "downloader/Dialup.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "downloader/Common.h"
#include "downloader/KeshRegistry.h"
#include "platform/DialUp.h"

namespace corvia {

namespace {

using platform::DialUpCommandResult;
using platform::DialUpEntry;

// The limit holds for one command, not for one method: anyConnection runs a status command per
// entry, so three entries whose commands all hang can take 180 seconds.
constexpr std::chrono::seconds kCommandLimit{PhoneBookRas::kCommandSeconds};

// Asks for the phone book anew each time, so a change to an entry counts from the next call on. An
// unreadable book and an unknown name give the same empty result. Names must match exactly, and
// the first of two equal names wins.
std::optional<DialUpEntry> findEntry(const std::string& name) {
  std::string error;
  std::optional<std::vector<DialUpEntry>> book = platform::readPhoneBook(&error);
  if (!book) {
    return std::nullopt;
  }
  for (DialUpEntry& entry : *book) {
    if (entry.name == name) {
      return std::move(entry);
    }
  }
  return std::nullopt;
}

bool succeeded(const DialUpCommandResult& r) {
  return r.outcome == DialUpCommandResult::Outcome::kSucceeded;
}

// True when the status command of `entry` says its line is up; an entry without one is
// never known to be up.
bool lineUp(const DialUpEntry& entry) {
  return !entry.status.empty() &&
         succeeded(platform::runDialUpCommand(entry.status, "", kCommandLimit));
}

// What a failed command said, or what became of it.
std::string failureText(const DialUpCommandResult& r, const std::string& password) {
  std::string text = r.firstLine;
  // An empty password would be found at position 0 of every text and the loop would never end.
  // hangUp passes an empty one, as it has no password to hide.
  if (!password.empty()) {
    for (size_t at = text.find(password); at != std::string::npos; at = text.find(password)) {
      text.replace(at, password.size(), "***");
    }
  }
  if (!text.empty()) {
    return text;
  }
  switch (r.outcome) {
    case DialUpCommandResult::Outcome::kNoCommand:
      return "The dial-up entry has no command for this.";
    case DialUpCommandResult::Outcome::kNotStarted:
      return "The dial-up entry's command cannot be started.";
    case DialUpCommandResult::Outcome::kTimedOut:
      return "The dial-up entry's command did not finish in time.";
    // Callers ask only after a command that did not succeed; kSucceeded is listed to complete the
    // switch.
    case DialUpCommandResult::Outcome::kFailed:
    case DialUpCommandResult::Outcome::kSucceeded:
      break;
  }
  return "The dial-up entry's command failed.";
}

}  // namespace

std::string Common::autoConnect(const KeshRegistry& registry) {
  if (registry.number("Internet", "UseAutoConnect") == 0 ||
      registry.textSize("Internet", "ConnectScript") == 0) {
    return std::string();
  }
  return registry.text("Internet", "ConnectScript");
}

// PhoneBookRas reports only kConnected and kDisconnected, so the texts in between serve other
// implementations of RasApi. An unlisted number, like kDisconnected itself, reads as
// "Disconnected".
std::string Dialup::stateText(int state) {
  switch (state) {
    case 0:
      return "Opening Port...";
    case 1:
      return "Port Opened";
    case 2:
    case 3:
    case 4:
      return "Dialing...";
    case 5:
    case 13:
    case 19:
      return "Verifying username and password...";
    case 6:
      return std::string();
    case 7:
      return "Verifying username and password again...";
    case 8:
      return "Remote Access Server requesting callback number";
    case 9:
      return "Changing account password";
    case 10:
      return "Projecting network protocols...";
    case 11:
      return "Calculating link speed...";
    case 12:
      return "Waiting for authentication acknowledgement...";
    case 14:
      return "Authentication complete";
    case 15:
      return "Preparing for callback...";
    case 16:
      return "Waiting for modem to reset...";
    case 17:
      return "Waiting for callback...";
    case 18:
      return "Protocols projected";
    case 20:
      return "Callback complete";
    case 21:
      return "Logging onto network...";
    case 4096:
      return "Entering interactive mode...";
    case 4097:
      return "Verifying username and password again...";
    case 4098:
      return "Callback set by user";
    case 4099:
      return "User password has expired";
    case ras::kConnected:
      return "Connected";
    default:
      return "Disconnected";
  }
}

std::string Dialup::rasErrorText(RasApi& api, int code) {
  if (code == 0) {
    return std::string();
  }
  // A missing text becomes "Unknown Error", while a text that is present but empty is passed on as
  // empty.
  std::optional<std::string> text = api.errorString(code);
  if (!text) {
    return "Unknown Error";
  }
  // The system's texts end at their first NUL.
  return text->substr(0, text->find('\0'));
}

bool PhoneBookRas::anyConnection() {
  std::string error;
  const std::optional<std::vector<DialUpEntry>> book = platform::readPhoneBook(&error);
  if (!book) {
    return false;
  }
  for (const DialUpEntry& entry : *book) {
    // The first line that is up ends the search, which spares the remaining status commands. An
    // entry without a status command does not count here, even while connectStatus reports its
    // call as connected.
    if (lineUp(entry)) {
      return true;
    }
  }
  return false;
}

int PhoneBookRas::entryDialParams(const std::string& entry,
                                  std::string* user,
                                  std::string* password) {
  const std::optional<DialUpEntry> found = findEntry(entry);
  // On this path neither output string is touched.
  if (!found) {
    return ras::kErrorCannotFindEntry;
  }
  *user = found->user;
  // The phone book keeps no password: the entry's own up command knows it, or is given
  // the one typed for it.
  password->clear();
  return 0;
}

int PhoneBookRas::dial(const std::string& entry,
                       const std::string& user,
                       const std::string& password,
                       uint64_t* handle) {
  *handle = 0;
  const std::optional<DialUpEntry> found = findEntry(entry);
  if (!found) {
    return ras::kErrorCannotFindEntry;
  }
  // Refuses a second call of an entry for as long as the first one has its handle, even if the
  // first one's up command failed. Calls of different entries may exist side by side.
  for (const auto& [h, call] : calls_) {
    if (call.entry == entry) {
      return ras::kErrorPortAlreadyOpen;
    }
  }
  // The up command reads the user name and the password as two lines: "ann" and "pw" are sent as
  // "ann\npw\n".
  std::string input = user + "\n" + password + "\n";
  const DialUpCommandResult r = platform::runDialUpCommand(found->up, input, kCommandLimit);
  // A plain memset could be dropped by the optimizer because the buffer is not read again;
  // explicit_bzero is kept.
  explicit_bzero(input.data(), input.size());
  *handle = nextHandle_++;
  // The call is recorded before the result is looked at, so a failed up command still leaves a
  // handle with which the caller can run the down command. Handles start at 1, which leaves 0 to
  // mean that no call was recorded.
  calls_[*handle] = Call{entry, false};
  if (!succeeded(r)) {
    commandText_ = failureText(r, password);
    return ras::kErrorCommandFailed;
  }
  return 0;
}

int PhoneBookRas::connectStatus(uint64_t handle, RasStatus* status) {
  const auto it = calls_.find(handle);
  if (it == calls_.end()) {
    return ras::kErrorInvalidHandle;
  }
  const std::optional<DialUpEntry> entry = findEntry(it->second.entry);
  // Without a status command the call is taken to be up until hangUp is called. An entry that has
  // left the phone book counts as down.
  const bool up = entry && (entry->status.empty() ? !it->second.hangingUp : lineUp(*entry));
  // Both conditions are needed. A line that drops by itself is reported as kDisconnected and keeps
  // its handle, and a line still up after hangUp stays known so that polling can go on.
  if (it->second.hangingUp && !up) {
    calls_.erase(it);
    return ras::kErrorInvalidHandle;
  }
  *status = RasStatus{up ? ras::kConnected : ras::kDisconnected, 0};
  return 0;
}

int PhoneBookRas::hangUp(uint64_t handle) {
  const auto it = calls_.find(handle);
  if (it == calls_.end()) {
    return ras::kErrorInvalidHandle;
  }
  // Set before the command runs: even if the down command fails, an entry without a status command
  // is then forgotten at the next connectStatus.
  it->second.hangingUp = true;
  const std::optional<DialUpEntry> entry = findEntry(it->second.entry);
  // With the entry gone there is no down command to run, so the call is forgotten here and not
  // left to connectStatus.
  if (!entry) {
    calls_.erase(it);
    return 0;
  }
  const DialUpCommandResult r = platform::runDialUpCommand(entry->down, "", kCommandLimit);
  // An entry without a down command is no error; its status command, if it has one, still decides
  // when the call is gone.
  if (!succeeded(r) && r.outcome != DialUpCommandResult::Outcome::kNoCommand) {
    commandText_ = failureText(r, std::string());
    return ras::kErrorCommandFailed;
  }
  return 0;
}

std::optional<std::string> PhoneBookRas::errorString(int code) {
  switch (code) {
    case ras::kErrorInvalidHandle:
      return "The connection is not known.";
    case ras::kErrorPortAlreadyOpen:
      return "The entry is already being dialed.";
    case ras::kErrorCannotFindEntry:
      return "The phone book has no such entry.";
    case ras::kErrorLineBusy:
      return "The line is busy.";
    case ras::kErrorNoAnswer:
      return "There was no answer.";
    case ras::kErrorAuthenticationFailure:
      return "The user name or password was not accepted.";
    case ras::kErrorCommandFailed:
      return commandText_;
    default:
      return std::nullopt;
  }
}

}  // namespace corvia
