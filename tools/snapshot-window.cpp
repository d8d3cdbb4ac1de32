// snapshot-window: builds delivery's main window on Qt's offscreen platform and saves it as
// a PNG file, so that a person can look at it without a display.
// Usage: snapshot-window OUT.png [expanded]
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/EventLoop.h"
#include "platform/window/QtUi.h"
#include "shell/PCActivityDisplay.h"
#include "shell/PCMainWindow.h"
#include "shell/PCMonitorLayout.h"

namespace {

// Paints the activity display as delivery's window shows it with nothing going on.
class SnapshotClient : public corvia::PCMainWindowClient {
 public:
  explicit SnapshotClient(corvia::PCMainWindow& main) : main_(main) {}

  void paintMonitor(platform::Window& window) override {
    platform::Painter* painter = window.beginPaint();
    if (painter != nullptr) {
      corvia::paintActivity(*painter, main_.layout(), main_.collapsed(), corvia::PCActivity{});
    }
  }

  void tick() override {}

  int sessionState() const override { return 8; }

  void onCommand(uint32_t) override {}

  void storePlacement(int32_t, int32_t, int32_t) override {}

  void endSession() override {}

 private:
  corvia::PCMainWindow& main_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: snapshot-window OUT.png [expanded]\n";
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::unique_ptr<platform::Ui> ui = platform::createQtUi("snapshot-window");
  corvia::PCMainWindow main(*ui, "VelkoCls", "Velko", "");
  SnapshotClient client(main);
  main.setClient(&client);
  main.sizePlaceAndShow(-1, -1, platform::kSwShowNormal);
  main.window().setTitle("Velko Agent");
  if (argc > 2 && std::string(argv[2]) == "expanded") {
    const corvia::PCMonitorLayout& l = main.layout();
    uint32_t at = (static_cast<uint32_t>(l.r0.bottom) << 16) | static_cast<uint32_t>(l.r0.left);
    main.window().sendMessage(platform::kWmLButtonUp, 0, static_cast<int32_t>(at));
  }
  if (!platform::saveWindowImage(main.window(), argv[1])) {
    std::cerr << "snapshot-window: cannot write " << argv[1] << '\n';
    return 1;
  }
  main.setClient(nullptr);
  return 0;
}
