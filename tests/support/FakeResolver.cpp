/*
 * Takes over the process's host look-ups from construction to destruction, keeping every request
 * in arrival order so that a test can complete the newest one through its handle.
 */
#include "tests/support/FakeResolver.h"

#include "platform/Sockets.h"

namespace corvia::test {

FakeResolver::FakeResolver() {
  platform::setHostResolver(this);
}

FakeResolver::~FakeResolver() {
  platform::setHostResolver(nullptr);
}

void FakeResolver::start(uint32_t request, const std::string& name) {
  requests_.push_back(Request{request, name});
}

void FakeResolver::answer(const char* dotted) {
  // Without a request there is no handle to complete.
  if (!requests_.empty()) {
    platform::completeHostLookup(requests_.back().handle, 0, {platform::wsa::inetAddr(dotted)});
  }
}

void FakeResolver::fail() {
  if (!requests_.empty()) {
    platform::completeHostLookup(requests_.back().handle, platform::kWsaHostNotFound, {});
  }
}

}  // namespace corvia::test
