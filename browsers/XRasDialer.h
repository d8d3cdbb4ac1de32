// XRasDialer: the dial-up connection over the phone book of platform/DialUp.h. It lists the
// entries, adopts a line that is already up, dials an entry (a second attempt after a first
// failure, the first failure's text reported), tells whether the line is up and hangs up.
// The line it holds is named by its entry: the handle of the connection. Every call is
// synchronous and bounded: an entry's command that runs longer than the time limit counts
// as failed and is killed, and a hang-up waits a bounded time for the line to go down.
#pragma once

#include <chrono>

#include "browsers/XAppProcess.h"
#include "classlib/RWCString.h"
#include "foundation/XStringList.h"

namespace platform {
struct DialUpEntry;
}  // namespace platform

namespace corvia {

class XRasDialer : public XAppProcess {
 public:
  // How long one command of an entry may run.
  static constexpr std::chrono::milliseconds kCommandTimeLimit{60000};
  // How long a hang-up waits for the line to go down, and how often it looks.
  static constexpr std::chrono::milliseconds kHangUpWait{3000};
  static constexpr std::chrono::milliseconds kHangUpPoll{50};

  // Where the default entry is kept: the value "Default" of this key.
  static constexpr const char* kRemoteAccessKey = "registry://HKEY_CURRENT_USER/RemoteAccess/";

  XRasDialer() = default;

  // True when the phone book lists at least one entry.
  bool init() override;

  // Entry and entry in use become `entry`; an empty one is replaced by the stored default
  // entry (empty when there is none). Clears the dialed-by-us flag.
  void setup(const RWCString& entry);

  // setup, then the line held becomes findConnection's; true when one was found.
  bool attach(const RWCString& entry) override;

  // At most 1 + retry limit attempts to run the entry's up command with the user name (the
  // entry's stored one when none was given) and the password; after a failed attempt the
  // entry's down command runs. False for an empty entry, and when every attempt failed: the
  // error text is then the first attempt's.
  bool dial() override;

  // Runs the down command of the line held and waits (bounded) until its status says it is
  // down. True, and no line held, when the command succeeded; the dialed-by-us flag stays.
  bool hangUp() override;

  // True when a line is held and its entry's status command says it is up.
  bool isConnected() override;

  // Nothing on this system offers to re-establish a line: always false.
  bool closeReestablishDialog() override { return false; }

  const char* id() const { return "WINRAS"; }

  // Appends the entry names of the phone book, in its order; a phone book that cannot be
  // read leaves the list as it was and sets the error text.
  void enumEntries(XStringList& list) override;

  // The entry whose line is up: the entry itself when its line is, else the first entry of
  // the phone book whose line is (the entry in use becomes its name); empty when none is.
  RWCString findConnection();

  const RWCString& entryInUse() const { return entryInUse_; }

  const RWCString& entry() const { return entry_; }

  // The handle of the line held: the name of its entry; empty when none is held.
  const RWCString& connection() const { return connection_; }

  // Shorter bounds for tests.
  void setTimeLimits(std::chrono::milliseconds command, std::chrono::milliseconds hangUpWait) {
    commandTimeLimit_ = command;
    hangUpWait_ = hangUpWait;
  }

 private:
  bool attempt();

  // True when the status command of `entry` says its line is up (an entry without one never
  // is).
  bool lineUp(const platform::DialUpEntry& entry);

  RWCString connection_;
  RWCString entryInUse_;
  RWCString entry_;
  std::chrono::milliseconds commandTimeLimit_ = kCommandTimeLimit;
  std::chrono::milliseconds hangUpWait_ = kHangUpWait;
};

}  // namespace corvia
