/*
 * Carries out "-x" by asking the shared event loop to quit.
 */
#include "shell/PCBasicCommandActions.h"

#include "platform/EventLoop.h"

namespace corvia {

void PCBasicCommandActions::quit() {
  platform::EventLoop::instance().quit(0);
}

}  // namespace corvia
