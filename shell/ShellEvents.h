// Message kinds, timer ids and intervals of the application shell.
#pragma once

#include <cstdint>

#include "platform/DeliveryEndpoint.h"

namespace corvia {

// Frame kinds on delivery's endpoint of the per-user channel (platform/DeliveryEndpoint.h).
constexpr char kHandOverRequest = platform::kDeliveryHandOverRequest;
constexpr char kHandOverAnswer = platform::kDeliveryHandOverAnswer;
constexpr char kTitleRequest = platform::kDeliveryTitleRequest;
constexpr char kTitleAnswer = platform::kDeliveryTitleAnswer;

// How long a second instance waits for the running one to take and answer its line.
constexpr uint32_t kHandOverTimeoutMs = 10000;

// Pause between a second instance's attempts while the running instance is not yet
// serving (it holds the lock, but its socket is not listening yet).
constexpr uint32_t kHandOverRetryMs = 10;

}  // namespace corvia

namespace corvia {

// Timer 1 of the main window: the shell's heartbeat. Its period is chosen before each tick:
// slow while the browser session is settled, fast while it changes.
constexpr uint32_t kMainTimerId = 1;
constexpr uint32_t kMainTimerStartMs = 30;
constexpr uint32_t kMainTimerSettledMs = 2000;
constexpr uint32_t kMainTimerChangingMs = 30;

// Timer 2 of the main window paces the activity display's repaints: a change repaints at
// once, and further changes within the interval wait for its tick, so a busy delivery
// repaints a few times a second, not once for every fetch.
constexpr uint32_t kRepaintTimerId = 2;
constexpr uint32_t kRepaintIntervalMs = 250;

}  // namespace corvia

namespace corvia {

// The start-up picture, below the program directory.
constexpr const char* kStartupPicture = "startup.png";

}  // namespace corvia
