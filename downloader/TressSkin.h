// The pieces of the main window's skin, each painted by its own code: picture buttons, the
// tabs that take dropped URLs, the selector labels, the hour and day cells and the clock.
// They report what the user does through their callbacks and keep no state of the lists.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

class QPainter;

namespace corvia::tress {

// The skin's colours: the chosen and set green and its black, the body, the edges.
inline const QColor kGreen{0, 255, 0};
inline const QColor kBlack{0, 0, 0};
inline const QColor kSkinTop{18, 58, 52};
inline const QColor kSkinBottom{6, 24, 22};
inline const QColor kSkinEdge{70, 160, 120};
inline const QColor kDimGreen{0, 70, 0};

// A picture button: up, down (while pressed) and gray (disabled) pictures painted from a
// glyph, with a short caption. Its tip is shown while the pointer is over it.
class Button : public QWidget {
 public:
  enum class Glyph {
    kDeliver,
    kStop,
    kNew,
    kDelete,
    kSelectAll,
    kUrl,
    kBrowser,
    kHelp,
    kMinimize,
    kClose
  };

  Button(QWidget* parent, const char* name, Glyph glyph, QString caption);

  void setGlyph(Glyph g, QString caption);

  Glyph glyph() const { return glyph_; }

  std::function<void()> onClick;
  std::function<void(const QPoint&)> onPress;
  std::function<void()> onHover;

 protected:
  void paintEvent(QPaintEvent*) override;

  void mousePressEvent(QMouseEvent* e) override;

  void mouseReleaseEvent(QMouseEvent* e) override;

  void mouseMoveEvent(QMouseEvent* e) override;

  void leaveEvent(QEvent*) override;

 private:
  void drawGlyph(QPainter& p, const QRectF& box, const QColor& ink) const;

  Glyph glyph_;
  QString caption_;
  bool down_ = false;
};

// A tab of the strip: a click shows its list; a URL dragged or pasted onto it is added to
// that list; typed keys are discarded.
class DropTab : public QWidget {
 public:
  DropTab(QWidget* parent, int index, QString text);

  bool selected = false;
  std::function<void(int)> onClick;
  std::function<void(int)> onReleased;
  std::function<void(int, const std::string&)> onText;

 protected:
  void paintEvent(QPaintEvent*) override;

  void mousePressEvent(QMouseEvent* e) override;

  void mouseReleaseEvent(QMouseEvent*) override;

  void keyPressEvent(QKeyEvent* e) override;

  void dragEnterEvent(QDragEnterEvent* e) override;

  void dragMoveEvent(QDragMoveEvent* e) override;

  void dropEvent(QDropEvent* e) override;

 private:
  int index_;
  QString text_;
};

// A label of a selector (repeat, type): green with black text when chosen, black with green
// text otherwise. It takes the focus, and Left and Right move the choice.
class ChoiceLabel : public QLabel {
 public:
  ChoiceLabel(QWidget* parent, const QString& name, const QString& text);

  void setChosen(bool chosen);

  bool chosen() const { return chosen_; }

  std::function<void()> onClick;
  std::function<void(int step)> onArrow;

 protected:
  void mousePressEvent(QMouseEvent* e) override;

  void keyPressEvent(QKeyEvent* e) override;

  void paintEvent(QPaintEvent* e) override;

 private:
  bool chosen_ = false;
};

// The hour or day editor: a row of cells, green where the flag is set, black where it is
// not; a press toggles the cell under the pointer.
class CellStrip : public QWidget {
 public:
  CellStrip(QWidget* parent, const char* name, size_t count, int cellWidth);

  std::function<bool(size_t)> flag;
  std::function<void(int x)> onPress;

 protected:
  void paintEvent(QPaintEvent*) override;

  void mousePressEvent(QMouseEvent* e) override;

 private:
  size_t count_;
  int cellWidth_;
};

// The numbers under the hour cells.
class HourScale : public QWidget {
 public:
  explicit HourScale(QWidget* parent) : QWidget(parent) { setObjectName("Picture6"); }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The clock: six seven-segment digits (hours, minutes, seconds), the day, the month and
// the day of the month.
class ClockFace : public QWidget {
 public:
  explicit ClockFace(QWidget* parent) : QWidget(parent) { setObjectName("Clock"); }

  void set(const std::string& time, QString day, QString month, QString date);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  static void drawDigit(QPainter& p, qreal x, qreal y, int digit);

  std::string time_ = "00:00:00";
  QString day_;
  QString month_;
  QString date_;
};

}  // namespace corvia::tress
