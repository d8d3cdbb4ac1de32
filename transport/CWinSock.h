// CWinSock: starts and stops the socket layer once for the process. Starting it also sets
// SIGPIPE to be ignored, so that a write to a closed peer reports an error instead of
// ending the program.
#pragma once

#include <cstdint>

namespace corvia {

class CWinSock {
 public:
  // The version word asked for; the entry point passes kVersion11.
  static constexpr uint16_t kVersion11 = 0x0101;

  explicit CWinSock(uint16_t requestedVersion) : requestedVersion_(requestedVersion) {}

  CWinSock(const CWinSock&) = delete;
  CWinSock& operator=(const CWinSock&) = delete;
  ~CWinSock() = default;

  // Starts the socket layer. Returns 0 on success, 2 on failure (the code is kept as the
  // last error).
  int Startup();  // NOLINT(readability-identifier-naming): the system's name

  // Stops the socket layer. Returns 0 on success, 2 on failure (the code is kept).
  int Shutdown();  // NOLINT(readability-identifier-naming): the system's name

  int lastError() const { return lastError_; }

  uint16_t requestedVersion() const { return requestedVersion_; }

 private:
  uint16_t requestedVersion_;
  int lastError_ = 0;
};

}  // namespace corvia
