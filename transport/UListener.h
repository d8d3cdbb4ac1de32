// UListener: the one-operation notification interface between connections, readers,
// agents, sessions, pages and the application object (events with one argument).
#pragma once

namespace corvia {

class UListener {
 public:
  virtual ~UListener() = default;

  // Tells the listener of `event` (a number of TransportEvents.h or of a higher layer's
  // events header) with its `argument`. The listener may delete the caller; the caller
  // touches none of its members after the call unless it checks its live marker.
  virtual void notify(int event, int argument) = 0;
};

}  // namespace corvia
