// Message kinds, timer ids and intervals of the application shell.
#pragma once

#include <cstdint>

namespace corvia {

// Frame kinds on delivery's endpoint of the per-user channel.
constexpr char kHandOverRequest = 'C';  // body: a command line and its NUL
constexpr char kHandOverAnswer = 'A';   // empty body; sent after the line ran

// How long a second instance waits for the running one to take and answer its line.
constexpr uint32_t kHandOverTimeoutMs = 10000;

// Pause between a second instance's attempts while the running instance is not yet
// serving (it holds the lock, but its socket is not listening yet).
constexpr uint32_t kHandOverRetryMs = 10;

}  // namespace corvia
