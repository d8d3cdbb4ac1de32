// What names and addresses reach this machine itself: the loopback names and network, the
// unspecified address, the addresses of its network interfaces and its host name. Used to
// keep a delivery from fetching through the program's own proxy.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True when `host` (a name or a dotted IPv4 address, any case) names this machine: "localhost"
// and names below ".localhost", 127.0.0.0/8, 0.0.0.0, an address of one of the machine's
// interfaces, or the machine's host name.
bool isOwnHost(const std::string& host);

}  // namespace platform
