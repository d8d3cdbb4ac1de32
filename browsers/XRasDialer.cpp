/*
 * Runs the connect, disconnect and status commands of phone book entries and remembers which
 * entry's line is held. setup() or attach() chooses the entry; attach() then looks for a line that
 * is already up, while dial() brings one up through attempt(). On success both leave the entry's
 * name in connection_, which hangUp() and isConnected() look up in the phone book again. The book
 * is read afresh for each lookup, so an entry removed or renamed in the meantime makes those two
 * fail with a reason in errorText_.
 */
#include "browsers/XRasDialer.h"

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CCELL.h"
#include "platform/DialUp.h"
#include "transport/XRegistry.h"

namespace corvia {

namespace {

using platform::DialUpCommandResult;
using platform::DialUpEntry;

// The phone book's entries; nothing, with the reason in `error`, when it cannot be read.
std::optional<std::vector<DialUpEntry>> phoneBook(RWCString& error) {
  std::string reason;
  std::optional<std::vector<DialUpEntry>> book = platform::readPhoneBook(&reason);
  if (!book) {
    // Only a failed read touches `error`, so the callers clear their error text before they look
    // anything up.
    error = reason.c_str();
  }
  return book;
}

// The phone book's entry `name` (exact), or nothing, with the reason in `error`.
std::optional<DialUpEntry> findEntry(const RWCString& name, RWCString& error) {
  std::optional<std::vector<DialUpEntry>> book = phoneBook(error);
  if (!book) {
    return std::nullopt;
  }
  // When several entries share the name, the first one wins.
  for (DialUpEntry& entry : *book) {
    if (entry.name == name.str()) {
      return std::move(entry);
    }
  }
  error = ("There is no dial-up entry \"" + name.str() + "\".").c_str();
  return std::nullopt;
}

// The error text of a command of `entry` that did not succeed: what it said first, else
// what became of it. `secret` (the password) never reaches the text.
RWCString failureText(const char* what,
                      const DialUpEntry& entry,
                      const DialUpCommandResult& r,
                      const RWCString& secret) {
  using Outcome = DialUpCommandResult::Outcome;
  std::string text = r.firstLine;
  if (!secret.isNull()) {
    for (size_t at = text.find(secret.str()); at != std::string::npos;
         at = text.find(secret.str())) {
      text.replace(at, secret.length(), "***");
    }
  }
  // The outcome is put into words only when the command left no first line: status 3 from the
  // connect command of "Home" gives: The connect command of "Home" failed with status 3.
  if (text.empty()) {
    const std::string command = std::string("The ") + what + " command of \"" + entry.name + "\"";
    switch (r.outcome) {
      case Outcome::kNoCommand:
        text = "The entry \"" + entry.name + "\" has no " + what + " command.";
        break;
      case Outcome::kNotStarted:
        text = command + " cannot be started.";
        break;
      case Outcome::kTimedOut:
        text = command + " did not finish in time.";
        break;
      case Outcome::kFailed:
        text = r.exitStatus < 0
                   ? command + " was killed."
                   : command + " failed with status " + std::to_string(r.exitStatus) + ".";
        break;
      case Outcome::kSucceeded:
        break;
    }
  }
  return RWCString(text);
}

bool succeeded(const DialUpCommandResult& r) {
  return r.outcome == DialUpCommandResult::Outcome::kSucceeded;
}

}  // namespace

// An unreadable phone book leaves the list empty, so it also gives false, with the reason in
// errorText_.
bool XRasDialer::init() {
  XStringList entries;
  enumEntries(entries);
  return entries.entries() > 0;
}

void XRasDialer::setup(const RWCString& entry) {
  entry_ = entry;
  if (entry_.isNull()) {
    XRegistry key;
    // With false a missing key is not created; entry_ then simply stays empty.
    if (key.open(kRemoteAccessKey, false)) {
      entry_ = key.get("Default").asString();
    }
  }
  entryInUse_ = entry_;
  dialedByUs_ = false;
}

bool XRasDialer::attach(const RWCString& entry) {
  setup(entry);
  // The result is stored even when it is empty, so a line held before is forgotten.
  connection_ = findConnection();
  return !connection_.isNull();
}

bool XRasDialer::dial() {
  if (entry_.isNull()) {
    errorText_ = "No dial-up entry is chosen.";
    return false;
  }
  // attempt() adds one before it does anything else, so even an attempt that finds no entry uses
  // up a try and the loop ends.
  attemptCounter_ = -1;
  RWCString firstError;
  bool failed = false;
  while (attemptCounter_ <= retryLimit_) {
    if (attempt()) {
      return true;
    }
    // Each attempt overwrites errorText_, so the first reason is set aside here and put back once
    // all have failed.
    if (!failed) {
      firstError = errorText_;
      failed = true;
    }
  }
  errorText_ = firstError;
  return false;
}

bool XRasDialer::attempt() {
  errorText_.clear();
  // No line counts as held until the connect command has succeeded.
  connection_.clear();
  ++attemptCounter_;
  std::optional<DialUpEntry> entry = findEntry(entry_, errorText_);
  if (!entry) {
    return false;
  }
  const RWCString user = userName_.isNull() ? RWCString(entry->user) : userName_;
  // The command's input is two lines, the user name and then the password.
  std::string input = user.str() + "\n" + password_.str() + "\n";
  const DialUpCommandResult r = platform::runDialUpCommand(entry->up, input, commandTimeLimit_);
  // Overwrites this buffer because it holds the password; a plain memset before the string dies
  // could be optimized away.
  explicit_bzero(input.data(), input.size());
  if (!succeeded(r)) {
    errorText_ = failureText("connect", *entry, r, password_);
    // A link that came up halfway goes down before the next attempt.
    (void)platform::runDialUpCommand(entry->down, "", commandTimeLimit_);
    return false;
  }
  connection_ = entry_;
  // findConnection() may have left the name of another entry here.
  entryInUse_ = entry_;
  dialedByUs_ = true;
  return true;
}

bool XRasDialer::hangUp() {
  errorText_.clear();
  if (connection_.isNull()) {
    errorText_ = "No dial-up line is held.";
    return false;
  }
  std::optional<DialUpEntry> entry = findEntry(connection_, errorText_);
  if (!entry) {
    return false;
  }
  const DialUpCommandResult r = platform::runDialUpCommand(entry->down, "", commandTimeLimit_);
  if (!succeeded(r)) {
    errorText_ = failureText("disconnect", *entry, r, password_);
  }
  // The line may take a moment to go; a line that stays up is not waited for longer.
  const auto deadline = std::chrono::steady_clock::now() + hangUpWait_;
  // lineUp() is false for an entry without a status command, so such a line is not waited for. The
  // deadline is checked only between status commands, so a slow one can run past it.
  while (lineUp(*entry) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kHangUpPoll);
  }
  // After a failed command connection_ stays set, so the hang-up can be tried again. After a
  // successful one it is cleared even if the line still reports up when the wait ends.
  if (!succeeded(r)) {
    return false;
  }
  connection_.clear();
  return true;
}

bool XRasDialer::isConnected() {
  if (connection_.isNull()) {
    return false;
  }
  errorText_.clear();
  std::optional<DialUpEntry> entry = findEntry(connection_, errorText_);
  if (!entry) {
    return false;
  }
  if (entry->status.empty()) {
    return true;  // nothing tells otherwise: the line held counts as up
  }
  const DialUpCommandResult r = platform::runDialUpCommand(entry->status, "", commandTimeLimit_);
  // A failing status command is the ordinary answer for a line that is down, so errorText_ stays
  // empty; one that could not start or timed out leaves a text.
  if (r.outcome == DialUpCommandResult::Outcome::kFailed) {
    return false;  // the line is down
  }
  if (!succeeded(r)) {
    errorText_ = failureText("status", *entry, r, password_);
    return false;
  }
  return true;
}

// An entry without a status command counts as down here but as up in isConnected(), where its line
// is already known to be held.
bool XRasDialer::lineUp(const platform::DialUpEntry& entry) {
  return !entry.status.empty() &&
         succeeded(platform::runDialUpCommand(entry.status, "", commandTimeLimit_));
}

void XRasDialer::enumEntries(XStringList& list) {
  errorText_.clear();
  std::optional<std::vector<DialUpEntry>> book = phoneBook(errorText_);
  if (!book) {
    return;
  }
  for (const DialUpEntry& entry : *book) {
    list.insert(entry.name.c_str());
  }
}

RWCString XRasDialer::findConnection() {
  errorText_.clear();
  std::optional<std::vector<DialUpEntry>> book = phoneBook(errorText_);
  if (!book) {
    return RWCString();
  }
  // The entry asked for first, then the first other line that is up.
  for (const DialUpEntry& entry : *book) {
    if (entry.name == entry_.str() && lineUp(entry)) {
      entryInUse_ = entry_;
      return entry_;
    }
  }
  for (const DialUpEntry& entry : *book) {
    if (entry.name != entry_.str() && lineUp(entry)) {
      entryInUse_ = entry.name.c_str();
      return entryInUse_;
    }
  }
  // entryInUse_ keeps its value when no line is up.
  return RWCString();
}

}  // namespace corvia
