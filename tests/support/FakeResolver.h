// A host-name resolver for tests: while it lives it takes every look-up of the process,
// records the names asked for and answers only when the test says so (or never).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/HostLookup.h"

namespace corvia::test {

class FakeResolver : public platform::HostResolver {
 public:
  FakeResolver();
  ~FakeResolver() override;
  FakeResolver(const FakeResolver&) = delete;
  FakeResolver& operator=(const FakeResolver&) = delete;

  void start(uint32_t request, const std::string& name) override;

  struct Request {
    uint32_t handle;
    std::string name;
  };

  const std::vector<Request>& requests() const { return requests_; }

  // Answers the latest request with `dotted` (an IPv4 address text).
  void answer(const char* dotted);

  // Answers the latest request with "host not found".
  void fail();

 private:
  std::vector<Request> requests_;
};

}  // namespace corvia::test
