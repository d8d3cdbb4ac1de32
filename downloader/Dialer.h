// Dialer: the dial-up dialog "Corvia Dialer". The user dials one phone-book entry and hangs
// it up; the dialog shows the call's progress. A call and a hang-up run as polls that the
// view's timer drives (every kPollInterval), so the dialog stays usable: Cancel during a call
// stops it and hangs up. Every error ends the call in a box with the error's text, and the
// call is hung up. The line stays up when the dialog is closed, until Cancel or the system
// drops it. DialerView is the dialog's window; DialerWidget its Qt form.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "downloader/Dialup.h"

namespace corvia {

class DialerView {
 public:
  virtual ~DialerView() = default;

  // The text box with the entry name.
  virtual std::string entryText() const = 0;
  virtual void setEntryText(const std::string& text) = 0;

  // The status text and the error number labels.
  virtual void setMessage(const std::string& text) = 0;
  virtual void setErrorNumber(const std::string& text) = 0;

  // A modal box with `text` and `caption`.
  virtual void messageBox(const std::string& text, const std::string& caption) = 0;

  // Shows the dialog, not modal.
  virtual void show() = 0;

  // Starts or stops the timer that calls Dialer::poll every kPollInterval.
  virtual void setPolling(bool on) = 0;
};

class Dialer {
 public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::milliseconds kPollInterval{100};
  // How long a hang-up may take before it counts as failed.
  static constexpr std::chrono::seconds kHangUpLimit{30};

  enum class Phase { kIdle, kDialing, kHangingUp };

  // `api` and `view` are borrowed and must outlive the dialer. Clears the connection handle.
  Dialer(RasApi& api, DialerView& view, SteadyClock clock = std::chrono::steady_clock::now);

  ~Dialer() = default;
  Dialer(const Dialer&) = delete;
  Dialer& operator=(const Dialer&) = delete;

  // True when any dial-up connection is up.
  bool anyConnection() { return api_.anyConnection(); }

  // True when any connection is up; otherwise shows the dialog with `entry` in its text
  // box and empty labels, and returns false.
  bool isConnected(const std::string& entry);

  // The Dial button: does nothing while any connection is up; otherwise dials the entry of
  // the text box.
  void onDial();

  // The Cancel button: stops a call and hangs up the connection the dialog dialed.
  void onCancel();

  // One poll of the call or the hang-up that runs.
  void poll();

  Phase phase() const { return phase_; }

  // The handle of the call the dialog dialed last; 0 for none.
  uint64_t connection() const { return connection_; }

 private:
  // What follows a hang-up.
  enum class After { kCancel, kCouldNotEstablish, kCouldNotConnect };

  void startHangUp(After after);
  void finishHangUp(bool ok);
  void pollCall();
  void pollHangUp();
  void endCall(bool connected);

  RasApi& api_;
  DialerView& view_;
  SteadyClock clock_;
  uint64_t connection_ = 0;
  Phase phase_ = Phase::kIdle;
  After after_ = After::kCancel;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace corvia
