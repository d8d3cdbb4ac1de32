/*
 * Stateless helpers for settings text, numbers, command lines, gadget sounds and window dragging.
 * The text functions work on bytes and depend on nothing but their arguments. dragForm() first
 * offers the drag to the window system and, if that is refused, installs an application-wide event
 * filter that moves the window itself until the button is up.
 */
#include "downloader/Common.h"

#include <limits>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QWidget>
#include <QWindow>

#include "downloader/KeshRegistry.h"
#include "downloader/SoundPlayer.h"
#include "platform/Ascii.h"

namespace corvia {

namespace {

// Moves a window with the pointer while the left button is held, for a desktop whose window
// manager does not move it. It watches the whole application, because the button's moves
// go to whichever child was pressed, and ends itself at the release.
class DragFollower : public QObject {
 public:
  // The window is the parent, so closing and destroying it in mid-drag also destroys the follower,
  // and window_ is not used afterwards.
  DragFollower(QWidget& window, QPoint offset)
      : QObject(&window), window_(window), offset_(offset) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        if ((move->buttons() & Qt::LeftButton) != 0) {
          // The offset is the grab point inside the window: a press at (130, 90) on a window at
          // (100, 50) gives (30, 40), and a pointer at (200, 200) then puts the window at (170,
          // 160).
          window_.move(QCursor::pos() - offset_);
          return true;
        }
        // A move without the left button means the release was not seen here, so the drag ends now
        // instead of sticking to the pointer.
        finish();
        break;
      }
      case QEvent::MouseButtonRelease:
        window_.move(QCursor::pos() - offset_);
        // The release is passed on, unlike the moves, so the pressed child still gets it.
        finish();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void finish() {
    // The filter goes at once, but deletion waits for the event loop, because this runs inside the
    // follower's own eventFilter().
    qApp->removeEventFilter(this);
    deleteLater();
  }

  QWidget& window_;
  QPoint offset_;
};

}  // namespace

std::string Common::replaceText(std::string_view text,
                                std::string_view search,
                                std::string_view replacement) {
  // An empty search text matches at every position without advancing, so the loop below would not
  // end.
  if (search.empty()) {
    return std::string(text);
  }
  std::string result;
  result.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, from)) {
    result.append(text.substr(from, at - from));
    result.append(replacement);
    // Searching resumes in the source after the match, so "a&b" with "&" replaced by "&&" gives
    // "a&&b" and stops.
    from = at + search.size();
  }
  result.append(text.substr(from));
  return result;
}

int32_t Common::numberValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t n = 0;
  // One above the largest int32_t, the magnitude of the smallest: "-2147483648" is kept exactly,
  // while "2147483648" is cut to 2147483647 below. Clamping at each digit also keeps n * 10 well
  // inside int64_t however long the text is.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && platform::asciiIsDigit(text[i]); ++i) {
    n = n * 10 + (text[i] - '0');
    if (n > kLimit) {
      n = kLimit;
    }
  }
  if (negative) {
    n = -n;
  }
  if (n > std::numeric_limits<int32_t>::max()) {
    n = std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(n);
}

std::string Common::numberText(int32_t value) {
  std::string digits = std::to_string(value);
  return value >= 0 ? " " + digits : digits;
}

std::string Common::commandLineOf(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) {
      line += ' ';
    }
    // An empty word becomes a pair of quotes, so it still counts as a word and the next one still
    // gets its separating blank.
    const bool quote = word.empty() || word.find(' ') != std::string::npos;
    line += quote ? '"' + word + '"' : word;
  }
  return line;
}

void Common::playGadgetSound(const KeshRegistry& registry,
                             SoundPlayer& player,
                             const std::string& file) {
  if (registry.number("General", "GadgetSounds") != 0) {
    player.play(file);
  }
}

void Common::dragForm(QWidget& window) {
  QWindow* handle = window.windowHandle();
  if (handle != nullptr && handle->startSystemMove()) {
    return;
  }
  // Owned by the window; it deletes itself at the release.
  auto* follower = new DragFollower(window, QCursor::pos() - window.pos());
  qApp->installEventFilter(follower);
}

}  // namespace corvia
