// A DeliveryLauncher that starts nothing and records the option texts in the order asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "downloader/DeliveryLauncher.h"

namespace corvia::test {

class FakeDeliveryLauncher : public DeliveryLauncher {
 public:
  void start(std::string_view options) override { started.emplace_back(options); }

  std::vector<std::string> started;
};

}  // namespace corvia::test
