// Texts of the boxes that the browser session shows.
#pragma once

namespace corvia {

constexpr const char* kAlreadyRunningCaption = "Browser Already Running";

// The same box opened by "Run in Browser" carries a "!".
constexpr const char* kAlreadyRunningRunCaption = "Browser Already Running!";

constexpr const char* kPreviousSessionCaption = "Previous Session Still Active!";

}  // namespace corvia
