// Process-wide signal settings that the rest of the program relies on.
#pragma once

namespace platform {

// Sets SIGPIPE to be ignored, so that a write to a socket whose peer has gone returns an
// error instead of ending the process. Returns false when the setting could not be made.
bool ignoreBrokenPipe();

}  // namespace platform
