// XAppProcess: what the application sees of the dial-up connection. It holds the text of the
// last failure, the user name and password to dial with, and whether this program dialed the
// line that is up now (only such a line is ever hung up by the program). XRasDialer is the
// one implementation; tests stand in their own.
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/XStringList.h"

namespace corvia {

class XAppProcess {
 public:
  XAppProcess() = default;
  virtual ~XAppProcess() = default;
  XAppProcess(const XAppProcess&) = delete;
  XAppProcess& operator=(const XAppProcess&) = delete;

  // True when dial-up exists on this machine and at least one entry is known.
  virtual bool init() = 0;

  // Brings the line up with the entry chosen by attach or setup; true on success.
  // Synchronous: returns when the line is up or every attempt failed.
  virtual bool dial() = 0;

  // Ends the line this object holds; true when it was ended. The dialed-by-us flag stays.
  virtual bool hangUp() = 0;

  // True when the line this object holds is up.
  virtual bool isConnected() = 0;

  // Chooses `entry` (empty: the default entry) and adopts a line that is already up: one of
  // that entry, else the first line that is up. True when one was adopted. Clears the
  // dialed-by-us flag, so an adopted line is never hung up by the program.
  virtual bool attach(const RWCString& entry) = 0;

  // Closes the system's offer to re-establish a lost line; true when one was closed.
  virtual bool closeReestablishDialog() = 0;

  // Appends the names of the dial-up entries, in their order; none by default.
  virtual void enumEntries(XStringList& list) { (void)list; }

  // The text of the last failure; empty when the last operation did not fail or gave none.
  // Never holds the password.
  const RWCString& errorText() const { return errorText_; }

  // The credentials of the next dial; empty ones keep those stored with the entry.
  void setUserName(const RWCString& name) { userName_ = name; }

  void setPassword(const RWCString& password) { password_ = password; }

  bool dialedByUs() const { return dialedByUs_; }

 protected:
  RWCString errorText_;
  RWCString userName_;
  RWCString password_;
  bool dialedByUs_ = false;
  // How many further attempts dial makes after the first one.
  int32_t retryLimit_ = 0;
  int32_t attemptCounter_ = -1;
};

}  // namespace corvia
