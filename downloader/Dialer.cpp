/*
 * Runs a dial-up call and its hang-up as one state machine, advanced by the view's timer. onDial()
 * starts a call that pollCall() watches; errors and Cancel lead to startHangUp(), whose progress
 * pollHangUp() watches until finishHangUp() writes the last message. connection_ outlives the call
 * phase, so a line that is up can still be hung up from idle. Polling is switched together with
 * the phase, and is off while an error box is open.
 */
#include "downloader/Dialer.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace corvia {

namespace {

constexpr const char* kRasError = "RAS Error";
constexpr const char* kAuthenticationError = "RAS Authentication Error";
constexpr const char* kHangUpError = "RAS Hangup Error";

std::string trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return std::string();
  }
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

}  // namespace

Dialer::Dialer(RasApi& api, DialerView& view, SteadyClock clock)
    : api_(api), view_(view), clock_(std::move(clock)) {}

bool Dialer::isConnected(const std::string& entry) {
  if (api_.anyConnection()) {
    return true;
  }
  view_.setEntryText(entry);
  view_.setMessage(std::string());
  view_.setErrorNumber(std::string());
  view_.show();
  return false;
}

void Dialer::onDial() {
  if (phase_ != Phase::kIdle || api_.anyConnection()) {
    return;
  }
  // Only outer blanks go: " My Office " dials "My Office". The text box itself keeps what was
  // typed.
  const std::string entry = trimBlanks(view_.entryText());
  std::string user;
  std::string password;
  (void)api_.entryDialParams(entry, &user, &password);
  uint64_t handle = 0;
  const int error = api_.dial(entry, user, password, &handle);
  // Wipes this copy of the password before any path returns; explicit_bzero is used because the
  // compiler may not drop it as it could a plain memset.
  explicit_bzero(password.data(), password.size());
  // Stored before the error check, so the hang-up below can release what a failed dial left
  // behind.
  connection_ = handle;
  if (error != 0) {
    view_.messageBox(Dialup::rasErrorText(api_, error), kRasError);
    // The call may have taken a port before it failed.
    startHangUp(After::kCouldNotEstablish);
    return;
  }
  // Without a handle there is nothing to poll or hang up, so the dialer stays idle.
  if (connection_ == 0) {
    view_.setMessage("Could Not Establish Connection");
    return;
  }
  phase_ = Phase::kDialing;
  view_.setPolling(true);
  // The first look is taken at once, not one interval later.
  pollCall();
}

// Also works from idle, where it hangs up an established line. With no handle it ends at once and
// reports success.
void Dialer::onCancel() {
  if (phase_ == Phase::kHangingUp) {
    return;
  }
  view_.setMessage("Disconnecting...");
  startHangUp(After::kCancel);
}

void Dialer::poll() {
  switch (phase_) {
    case Phase::kDialing:
      pollCall();
      break;
    case Phase::kHangingUp:
      pollHangUp();
      break;
    case Phase::kIdle:
      // A tick that arrives after the work has ended only switches the timer off.
      view_.setPolling(false);
      break;
  }
}

void Dialer::pollCall() {
  RasStatus status;
  if (api_.connectStatus(connection_, &status) != 0) {
    // A call whose state cannot be read is gone.
    connection_ = 0;
    view_.setMessage(Dialup::stateText(ras::kDisconnected));
    endCall(false);
    return;
  }
  if (status.error != 0) {
    // Every error ends the call, and the call is hung up so that its port is free again.
    phase_ = Phase::kIdle;
    // Polling must stop before the box opens: a modal box keeps handling events, and a further
    // tick would report the same error again.
    view_.setPolling(false);
    view_.messageBox(Dialup::rasErrorText(api_, status.error),
                     status.state == ras::kAuthNotify ? kAuthenticationError : kRasError);
    startHangUp(After::kCouldNotConnect);
    return;
  }
  const std::string text = Dialup::stateText(status.state);
  // A state without a text leaves the previous message standing.
  if (!text.empty()) {
    view_.setMessage(text);
  }
  if (status.state == ras::kConnected || status.state == ras::kDisconnected) {
    // connection_ is kept on purpose after "Connected", since Cancel needs it to hang up.
    endCall(status.state == ras::kConnected);
  }
}

void Dialer::endCall(bool connected) {
  phase_ = Phase::kIdle;
  view_.setPolling(false);
  view_.setMessage((connected ? "Connected to " : "Could not connect to ") + view_.entryText());
}

void Dialer::startHangUp(After after) {
  // Remembered here because finishHangUp() may run many polls later and chooses its message by it.
  after_ = after;
  phase_ = Phase::kIdle;
  view_.setPolling(false);
  if (connection_ == 0) {
    finishHangUp(true);
    return;
  }
  // Taken before hangUp(), so time spent inside that call counts towards the limit. A hang-up
  // begun at 10 s fails at the first poll at or after 40 s.
  deadline_ = clock_() + kHangUpLimit;
  const int error = api_.hangUp(connection_);
  if (error != 0) {
    view_.messageBox(Dialup::rasErrorText(api_, error), kHangUpError);
    finishHangUp(false);
    return;
  }
  phase_ = Phase::kHangingUp;
  view_.setPolling(true);
  pollHangUp();
}

void Dialer::pollHangUp() {
  RasStatus status;
  // A status that cannot be read means the handle is gone, which is what a hang-up wants, so it
  // counts as success.
  if (api_.connectStatus(connection_, &status) != 0 || status.state == ras::kDisconnected) {
    connection_ = 0;
    finishHangUp(true);
    return;
  }
  if (clock_() >= deadline_) {
    phase_ = Phase::kIdle;
    view_.setPolling(false);
    view_.messageBox("Hanging up took too long", kHangUpError);
    // connection_ stays set after a timeout or a refused hang-up, so Cancel can try again with the
    // same handle.
    finishHangUp(false);
  }
}

// `ok` changes the text only after Cancel; the other two report the failed call however the
// hang-up went.
void Dialer::finishHangUp(bool ok) {
  phase_ = Phase::kIdle;
  view_.setPolling(false);
  switch (after_) {
    case After::kCancel:
      view_.setMessage(ok ? "Disconnected successfully" : "Could not disconnect");
      break;
    case After::kCouldNotEstablish:
      view_.setMessage("Could Not Establish Connection");
      break;
    case After::kCouldNotConnect:
      view_.setMessage("Could not connect to " + view_.entryText());
      break;
  }
}

}  // namespace corvia
