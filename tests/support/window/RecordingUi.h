// A Ui for window tests whose boxes never block: the windows come from another Ui (the
// offscreen Qt one); boxes, dialogs and documents are recorded and answered as ScriptedUi
// does.
#pragma once

#include <memory>
#include <utility>

#include "platform/Window.h"
#include "tests/support/ScriptedUi.h"

namespace corvia::test {

class RecordingUi : public ScriptedUi {
 public:
  explicit RecordingUi(platform::Ui& inner) : inner_(inner) {}

  std::unique_ptr<platform::Window> createWindow(const platform::WindowDescription& description,
                                                 platform::WindowProc proc) override {
    return inner_.createWindow(description, std::move(proc));
  }

  int run() override { return inner_.run(); }

 private:
  platform::Ui& inner_;
};

}  // namespace corvia::test
