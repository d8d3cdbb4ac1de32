/*
 * Decides whether a host is this machine by comparing text first, then treating it as an IPv4
 * address, and last by the system's host name.
 */
#include "platform/LocalAddresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <climits>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include "platform/Sockets.h"

namespace platform {
namespace {

std::string lowerCase(std::string text) {
  // tolower is undefined for negative values, so each character is passed as unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isInterfaceAddress(uint32_t address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return false;
  }
  bool found = false;
  for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
      found = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == address;
    }
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

bool isOwnHost(const std::string& host) {
  std::string name = lowerCase(host);
  // "localhost." is the fully qualified spelling of "localhost".
  while (!name.empty() && name.back() == '.') {
    name.pop_back();
  }
  if (name.empty()) {
    return false;
  }
  // ".localhost" has 10 characters, so something must precede it: "a.localhost" passes,
  // ".localhost" alone does not.
  if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) {
    return true;
  }
  const uint32_t address = wsa::inetAddr(name.c_str());
  if (address != kInaddrNone) {
    return isLoopbackAddress(address) || address == kInaddrAny || isInterfaceAddress(address);
  }
  // The zeroed last byte keeps the name terminated even if gethostname cuts it.
  char own[HOST_NAME_MAX + 1] = {};
  if (::gethostname(own, sizeof own - 1) == 0) {
    return lowerCase(own) == name;
  }
  return false;
}

}  // namespace platform
