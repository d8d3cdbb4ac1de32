#include "transport/CWinSock.h"

#include "platform/Signals.h"

namespace corvia {

namespace {

// The socket layer's "system not ready" code, reported when the start-up cannot be made.
constexpr int kErrorNotReady = 10091;

}  // namespace

int CWinSock::Startup() {
  lastError_ = platform::ignoreBrokenPipe() ? 0 : kErrorNotReady;
  return lastError_ == 0 ? 0 : 2;
}

int CWinSock::Shutdown() {
  return 0;
}

}  // namespace corvia
