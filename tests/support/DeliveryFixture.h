// A program directory for delivery tests: a temporary directory that holds "delivery.log"
// (the log is pointed at it), a cache manager over its CACHE directory, a fresh event loop
// with a virtual clock and the switchboard, a settable wall clock, and a listener that
// records what it is told.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UAgent.h"
#include "engine/UCacheMgr.h"
#include "foundation/XPath.h"
#include "foundation/XTime.h"
#include "tests/support/SwitchboardFixture.h"
#include "tests/support/TempDir.h"
#include "transport/UListener.h"
#include "transport/XURL.h"

namespace corvia::test {

// Records (cookie, result) pairs; an optional action runs after each.
struct ResultRecorder : UListener {
  void notify(int event, int argument) override {
    told.emplace_back(event, argument);
    if (action) {
      action(event, argument);
    }
  }

  std::vector<std::pair<int, int>> told;
  std::function<void(int, int)> action;
};

inline XURL makeUrl(const std::string& text) {
  XURL u;
  u.set(RWCString(text), XURL::kSetText);
  return u;
}

inline std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Points `manager` at the CACHE directory (made here) of the program directory `programDir`,
// with the pseudo host "corvia.local".
inline void useProgramDirectory(UCacheMgr& manager, const std::string& programDir) {
  const std::string cacheDir = programDir + "/CACHE/";
  std::filesystem::create_directories(cacheDir);
  XPath dir;
  dir.set(cacheDir, true);
  manager.setDirectory(dir);
  manager.setProgramDirectory(programDir);
  manager.setPseudoHost("corvia.local");
}

class DeliveryFixture : public SwitchboardTest {
 protected:
  DeliveryFixture() {
    XLog::setDirectory(tmp_.path());
    useProgramDirectory(manager_, tmp_.path());
  }

  ~DeliveryFixture() override { XLog::setDirectory(""); }

  std::string root() const { return tmp_.path(); }

  std::string cacheDir() const { return tmp_.path() + "/CACHE/"; }

  // Turns the delivery log on (it writes only to an existing file).
  void enableLog() { std::ofstream(root() + "/delivery.log").flush(); }

  std::string logText() const { return readFile(root() + "/delivery.log"); }

  int64_t now_ = 1700000000;  // unix seconds of the wall clock
  TempDir tmp_;
  XScopedClock clock_{[this] { return now_; }};
  UCacheMgr manager_;
};

}  // namespace corvia::test
