// UAgentState: the states of a fetch agent. The agent moves through them; the cache manager
// counts its agents by them and lets at most kMaxRunning be kRunning. The numbers are shared
// by both and never change.
#pragma once

#include <cstdint>

namespace corvia {

enum class UAgentState : int32_t {
  kCreated = 0,
  kWaiting = 1,
  kRunning = 2,
  kFetched = 3,  // received or redirected
  kNotModified = 4,
  kFailed = 5,  // failed or aborted
  kWrongType = 6,
};

// The number of states, for tables indexed by state.
constexpr int32_t kAgentStateCount = 7;

}  // namespace corvia
