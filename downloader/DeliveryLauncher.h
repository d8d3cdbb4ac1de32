// DeliveryLauncher: how the front end starts delivery. Every request is one start of
// delivery's program with options, exactly as the front end writes them after the program's
// name (" -bn -h proxycache=pc_setprefs&pc_online=online"); a start never makes the caller
// wait. The program's launcher (ProcessDeliveryLauncher) keeps the order: a start begins
// only once the one before it has ended or handed its line over, so commands never
// overtake each other and two engines never start.
#pragma once

#include <string_view>

namespace corvia {

class DeliveryLauncher {
 public:
  virtual ~DeliveryLauncher() = default;

  // Starts delivery with `options` (split at blanks; no shell), after every start asked for
  // before it. Returns at once.
  virtual void start(std::string_view options) = 0;
};

}  // namespace corvia
