// Asynchronous host-name look-ups in the shape the system's network code expects: a request
// returns a non-zero handle at once, and its reply is later posted to the caller's target as
// (message, wParam = handle, lParam = size | error << 16), error 0 or kWsaHostNotFound ..
// kWsaNoData. The addresses stay in this layer until hostLookupAddress takes them.
// The system resolver runs getaddrinfo (IPv4) on a helper thread that only resolves and
// hands its result back; the reply itself is posted from the main thread, and only while the
// request is still pending, so that after cancelAsyncRequest no reply of it is ever delivered.
// Tests install a HostResolver of their own (answering, failing or staying silent).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/EventLoop.h"

namespace platform {

// Where look-ups are resolved. start runs on the main thread; the resolver then calls
// completeHostLookup (from any thread) at most once for the request, or never.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual void start(uint32_t request, const std::string& name) = 0;
};

// Replaces the resolver (not owned; must outlive its use); null restores the system one.
void setHostResolver(HostResolver* resolver);

// Hands back the outcome of `request`: `error` 0 with the IPv4 addresses in network order,
// or a kWsa look-up error. Dropped when the request was cancelled. Any thread.
void completeHostLookup(uint32_t request, int error, std::vector<uint32_t> addresses);

namespace wsa {

// Starts looking up `name`; the handle, or 0 with lastError() set.
uint32_t asyncGetHostByName(Handle target, uint32_t message, const char* name);

// Withdraws the request: nothing of it is delivered afterwards, not even a reply already
// queued. 0, or kSocketError with kWsaEInval when the handle is not pending.
int cancelAsyncRequest(uint32_t handle);

// The first address of a request whose reply was posted without error, in network order;
// false when there is none. Forgets the request.
bool hostLookupAddress(uint32_t handle, uint32_t* address);

// Withdraws every request; for tests before they replace the event loop.
void cancelAllLookups();

// Looks `name` up at once, on the calling thread, with the system's resolver (never the
// installed HostResolver): 0 with its first IPv4 address (network order) in `address`, or
// the kWsa look-up error. Blocks while the resolver works; for start-up only.
int getHostByNameNow(const std::string& name, uint32_t* address);

}  // namespace wsa
}  // namespace platform
