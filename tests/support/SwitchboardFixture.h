// Base of the fixtures whose objects take message numbers: a fresh loop (LoopTest) with the
// switchboard on it. The switchboard outlives the fixture's members, which release their
// numbers as they go, and host look-ups still under way are withdrawn before the loop is
// replaced.
#pragma once

#include <memory>

#include "platform/HostLookup.h"
#include "tests/support/LoopFixture.h"
#include "transport/XWMSwitchboard.h"

namespace corvia::test {

class SwitchboardTest : public LoopTest {
 protected:
  explicit SwitchboardTest(bool virtualClock = true)
      : LoopTest(virtualClock), board_(XWMSwitchboard::create()) {}

  ~SwitchboardTest() override { platform::wsa::cancelAllLookups(); }

  SwitchboardTest(const SwitchboardTest&) = delete;
  SwitchboardTest& operator=(const SwitchboardTest&) = delete;

  std::unique_ptr<XWMSwitchboard> board_;
};

}  // namespace corvia::test
