#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>
#include <gtest/gtest.h>

#include "downloader/Common.h"
#include "tests/support/window/WindowSnapshot.h"

namespace corvia {
namespace {

void sendMouse(QWidget& target, QEvent::Type type, Qt::MouseButtons buttons) {
  const QPoint global = QCursor::pos();
  QMouseEvent event(type, target.mapFromGlobal(global), global,
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(&target, &event);
}

// Where the window manager cannot move a window (here: none), the window follows the
// pointer while the button is held, from wherever the child under the pointer was pressed.
TEST(CommonDragTest, TheWindowFollowsThePointerUntilTheButtonIsReleased) {
  test::sharedQtUi();
  QWidget window(nullptr, Qt::FramelessWindowHint);
  window.setGeometry(100, 100, 200, 150);
  QWidget child(&window);
  child.setGeometry(10, 10, 50, 50);
  window.show();
  QCursor::setPos(120, 115);
  if (QCursor::pos() != QPoint(120, 115)) {
    GTEST_SKIP() << "this platform does not move the pointer";
  }
  Common::dragForm(window);
  QCursor::setPos(170, 185);
  sendMouse(child, QEvent::MouseMove, Qt::LeftButton);
  EXPECT_EQ(window.pos(), QPoint(150, 170));
  QCursor::setPos(180, 195);
  sendMouse(child, QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_EQ(window.pos(), QPoint(160, 180));
  QCursor::setPos(300, 300);
  sendMouse(child, QEvent::MouseMove, Qt::NoButton);
  EXPECT_EQ(window.pos(), QPoint(160, 180));  // released: it stays
}

}  // namespace
}  // namespace corvia
