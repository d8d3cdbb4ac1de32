// Pins the local time zone for one test and restores the previous TZ afterwards. The default
// rules are those of Central Europe since 1996 (CET, summer time CEST from the last Sunday of
// March 02:00 to the last Sunday of October 03:00), written as a POSIX TZ rule so no zone
// database is needed.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace corvia::test {

inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

class PinnedZone {
 public:
  explicit PinnedZone(const char* tz = kCentralEurope) {
    if (const char* old = std::getenv("TZ")) {
      previous_ = old;
    }
    setenv("TZ", tz, 1);
    tzset();
  }

  ~PinnedZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  PinnedZone(const PinnedZone&) = delete;
  PinnedZone& operator=(const PinnedZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace corvia::test
