#include "tests/support/window/WindowSnapshot.h"

#include <cstdlib>
#include <memory>

#include <QColor>
#include <QWidget>

#include "platform/window/QtUi.h"
#include "platform/window/QtWindowAccess.h"

namespace corvia::test {

platform::Ui& sharedQtUi() {
  // Kept until the process ends: Qt's test library holds devices that must not outlive
  // the application, and static destruction would run in the wrong order.
  static platform::Ui* ui = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // a run under Xvfb asks for xcb
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    return platform::createQtUi("window-tests").release();
  }();
  return *ui;
}

QImage clientImage(platform::Window& window) {
  QWidget* client = platform::qtClientWidget(window);
  return client != nullptr ? client->grab().toImage() : QImage();
}

std::string saveSnapshotIfAsked(platform::Window& window, const std::string& name) {
  const char* dir = std::getenv("CORVIA_SNAPSHOT_DIR");
  if (dir == nullptr || *dir == '\0') {
    return {};
  }
  std::string path = std::string(dir) + "/" + name + ".png";
  return platform::saveWindowImage(window, path) ? path : std::string();
}

bool isDark(const QImage& image, int x, int y) {
  return QColor(image.pixel(x, y)).lightness() < 128;
}

}  // namespace corvia::test
