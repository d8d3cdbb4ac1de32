// Dialup: the front end's dial-up calls, in the shape of the remote-access functions that
// its dialog was written for: list the active connections, get an entry's stored dial
// parameters, start a call, poll a call's state, hang up, and the text of an error code.
// RasApi is that interface; PhoneBookRas implements it over the user's phone book of
// platform/DialUp.h (the one delivery's dialer uses), and tests script their own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvia {

// Connection states and error codes as the dialog knows them.
namespace ras {
inline constexpr int kOpenPort = 0;
inline constexpr int kDeviceConnected = 4;
inline constexpr int kAuthenticate = 5;
inline constexpr int kAuthNotify = 6;
inline constexpr int kConnected = 8192;
inline constexpr int kDisconnected = 8193;

inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorPortAlreadyOpen = 602;
inline constexpr int kErrorCannotFindEntry = 623;
inline constexpr int kErrorLineBusy = 676;
inline constexpr int kErrorNoAnswer = 678;
inline constexpr int kErrorAuthenticationFailure = 691;
// The phone book's own failures: an entry's command failed; its text is the command's.
inline constexpr int kErrorCommandFailed = 20001;
}  // namespace ras

// The state and error of a call.
struct RasStatus {
  int state = ras::kOpenPort;
  int error = 0;  // not 0: the call failed in `state`
};

class RasApi {
 public:
  virtual ~RasApi() = default;

  // True when at least one dial-up connection is up, whoever made it.
  virtual bool anyConnection() = 0;

  // The stored user name and password of `entry`; 0, or an error code.
  virtual int entryDialParams(const std::string& entry,
                              std::string* user,
                              std::string* password) = 0;

  // Starts a call of `entry`; 0 with the call's handle in `handle`, or an error code (a
  // handle may still be given then, and must be hung up).
  virtual int dial(const std::string& entry,
                   const std::string& user,
                   const std::string& password,
                   uint64_t* handle) = 0;

  // The state of the call `handle`; 0, or an error code (kErrorInvalidHandle once the call
  // is gone).
  virtual int connectStatus(uint64_t handle, RasStatus* status) = 0;

  // Starts hanging up the call `handle`; it is gone once connectStatus says so. 0, or an
  // error code.
  virtual int hangUp(uint64_t handle) = 0;

  // The text of `code`; nothing when there is none.
  virtual std::optional<std::string> errorString(int code) = 0;
};

class Dialup {
 public:
  // The text the dialog shows for a call in `state` (empty for kAuthNotify).
  static std::string stateText(int state);

  // Empty for 0; otherwise the text of `code`, or "Unknown Error".
  static std::string rasErrorText(RasApi& api, int code);
};

// RasApi over the phone book: an entry's up command makes its call (run at once, bounded),
// its status command tells whether the line is up, its down command hangs up. Handles name
// the calls made through this object.
class PhoneBookRas : public RasApi {
 public:
  // How long one command of an entry may run.
  static constexpr int kCommandSeconds = 60;

  bool anyConnection() override;
  int entryDialParams(const std::string& entry, std::string* user, std::string* password) override;
  int dial(const std::string& entry,
           const std::string& user,
           const std::string& password,
           uint64_t* handle) override;
  int connectStatus(uint64_t handle, RasStatus* status) override;
  int hangUp(uint64_t handle) override;
  std::optional<std::string> errorString(int code) override;

 private:
  struct Call {
    std::string entry;
    bool hangingUp = false;
  };

  std::map<uint64_t, Call> calls_;
  uint64_t nextHandle_ = 1;
  // What the last failed command said.
  std::string commandText_;
};

}  // namespace corvia
