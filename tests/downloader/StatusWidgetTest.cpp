/*
 * Checks the real status window under Qt: its texts, its place on the screen, and the forwarding
 * of splash and program end to callbacks. The shared Qt application has to exist before a widget
 * is made, so each test asks for it first.
 */
#include "downloader/StatusWidget.h"

#include <cstdlib>

#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

#include "tests/support/window/WindowSnapshot.h"

namespace corvia {
namespace {

void ensureApplication() {
  (void)test::sharedQtUi();
}

TEST(StatusWidgetTest, ShowsItsLabelsInTheLowerRightCorner) {
  ensureApplication();
  StatusWidget status;
  QWidget& w = status.widget();
  EXPECT_EQ(w.windowTitle(), "Delivery Status");

  // \x93 and \x94 are the curly quotes of Windows-1252. The label shows them as Unicode, while
  // progress() returns the bytes it was given.
  status.setProgress(" 2 to go \x93quoted\x94");
  EXPECT_EQ(status.progress(), " 2 to go \x93quoted\x94");
  QStringList texts;
  for (const QLabel* label : w.findChildren<QLabel*>()) {
    texts << label->text();
  }
  EXPECT_EQ(texts,
            (QStringList{"Corvia Download Status:", QString::fromUtf8(" 2 to go “quoted”")}));

  status.placeLowerRight();
  status.show();
  EXPECT_TRUE(w.isVisible());
  const QRect free = w.screen()->availableGeometry();
  // Measured with the window frame, not just the contents, and against the screen area left free
  // by panels.
  const QRect frame = w.frameGeometry();
  EXPECT_EQ(free.x() + free.width() - (frame.x() + frame.width()), StatusWidget::kEdgeDistance);
  EXPECT_EQ(free.y() + free.height() - (frame.y() + frame.height()), StatusWidget::kEdgeDistance);
  if (const char* dir = std::getenv("CORVIA_SNAPSHOT_DIR"); dir != nullptr && *dir != '\0') {
    EXPECT_TRUE(w.grab().save(QString(dir) + "/status-delivering.png"));
  }
  status.hide();
  EXPECT_FALSE(w.isVisible());
}

TEST(StatusWidgetTest, SplashAndEndGoToTheirCallbacks) {
  ensureApplication();
  StatusWidget status;
  std::vector<std::string> calls;
  status.setSplash([&] { calls.emplace_back("show"); }, [&] { calls.emplace_back("close"); });
  status.setEndProgram([&] { calls.emplace_back("end"); });
  status.showSplash();
  status.closeSplash();
  status.endProgram();
  EXPECT_EQ(calls, (std::vector<std::string>{"show", "close", "end"}));
}

}  // namespace
}  // namespace corvia
