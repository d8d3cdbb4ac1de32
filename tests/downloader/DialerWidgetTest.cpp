/*
 * Clicks through the real dialog window with a fake dial-up behind it, and checks the text
 * conversion between Windows-1252 bytes and Qt strings. The widget and the Dialer need each other,
 * so the view is built first, handed to the Dialer and then attached to it before any button is
 * used.
 */
#include "downloader/DialerWidget.h"

#include <cstdlib>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "downloader/Windows1252.h"
#include "tests/support/FakeDialUp.h"
#include "tests/support/TempDir.h"
#include "tests/support/window/WindowSnapshot.h"

namespace corvia {
namespace {

// Gathers the text of each label under the widget, so the tests need not know which label carries
// a message.
QStringList labelTexts(QWidget& w) {
  QStringList texts;
  for (const QLabel* label : w.findChildren<QLabel*>()) {
    texts << label->text();
  }
  return texts;
}

// Saves a picture of `w` as <dir>/<name>.png when CORVIA_SNAPSHOT_DIR names a directory, for
// a person to look at.
void saveSnapshotIfAsked(QWidget& w, const std::string& name) {
  const char* dir = std::getenv("CORVIA_SNAPSHOT_DIR");
  if (dir != nullptr && *dir != '\0') {
    EXPECT_TRUE(w.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png")));
  }
}

TEST(DialerWidgetTest, DialsAndHangsUpFromItsButtons) {
  (void)test::sharedQtUi();
  test::TempDir dir;
  test::FakeDialUp fake(dir.path());
  fake.addEntry("Office", "jo");
  PhoneBookRas ras;
  DialerWidget view;
  Dialer dialer(ras, view);
  view.attach(dialer);

  QWidget& w = view.widget();
  EXPECT_EQ(w.windowTitle(), "Corvia Dialer");
  // Asking while no line is up is what opens the dialog and fills in the entry name, so the checks
  // below depend on this call.
  EXPECT_FALSE(dialer.isConnected("Office"));
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.findChild<QLineEdit*>()->text(), "Office");
  const QRect free = QApplication::primaryScreen()->availableGeometry();
  const QRect frame = w.frameGeometry();
  // Centred across, with a third of the spare height above: a frame 300 high on 1080 free rows
  // sits 260 below their top.
  EXPECT_EQ(frame.x() - free.x(), (free.width() - frame.width()) / 2);
  EXPECT_EQ(frame.y() - free.y(), (free.height() - frame.height()) / 3);

  QTest::mouseClick(&view.dialButton(), Qt::LeftButton);
  // The fake answers at once, so the whole call completes inside the click and no event loop has
  // to run.
  EXPECT_TRUE(labelTexts(w).contains("Connected to Office"));
  saveSnapshotIfAsked(w, "dialer-connected");
  EXPECT_TRUE(fake.lineUp("Office"));
  QTest::mouseClick(&view.cancelButton(), Qt::LeftButton);
  EXPECT_TRUE(labelTexts(w).contains("Disconnected successfully"));
  EXPECT_FALSE(fake.lineUp("Office"));
  // Closing only hides the dialog.
  w.close();
  EXPECT_FALSE(w.isVisible());
}

TEST(Windows1252Test, ConvertsBothWays) {
  struct Case {
    const char* name;
    std::string bytes;
    QString text;
  };

  const Case cases[] = {
      {"ASCII", "http://a/b", "http://a/b"},
      {"typographic quotes", "\x84q\x93\x94\x91\x92", QString::fromUtf8("„q“”‘’")},
      {"Latin-1 letters", "\xc4\xe9", QString::fromUtf8("Äé")},
      {"the euro sign", "\x80", QString::fromUtf8("€")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fromWindows1252(c.bytes), c.text);
    EXPECT_EQ(toWindows1252(c.text), c.bytes);
  }
  // A letter that Windows-1252 lacks becomes a question mark, so this direction loses information
  // and is kept out of the round-trip table.
  EXPECT_EQ(toWindows1252(QString::fromUtf8("ф")), "?");
}

}  // namespace
}  // namespace corvia
