/*
 * Paints the window's custom controls and turns mouse, keyboard, clipboard and drop events into
 * callbacks. The controls decide nothing about entries or schedules: they report a press, an index
 * or a text, and their look follows state that is set from outside or read through a callback
 * while painting. Callbacks are tested before use, so one left empty just disables its reaction.
 * Text from the clipboard or a drop is converted to Windows-1252 before it is handed on.
 */
#include "downloader/TressSkin.h"

#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "downloader/TressRules.h"
#include "downloader/Windows1252.h"

namespace corvia::tress {

Button::Button(QWidget* parent, const char* name, Glyph glyph, QString caption)
    : QWidget(parent), glyph_(glyph), caption_(std::move(caption)) {
  setObjectName(name);
  // Without tracking, move events come only while a button is held, and onHover would miss plain
  // hovering.
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
}

void Button::setGlyph(Glyph g, QString caption) {
  glyph_ = g;
  caption_ = std::move(caption);
  update();
}

void Button::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool gray = !isEnabled();
  // The half pixel inset centres the 1 pixel outline on whole pixels, so antialiasing doesn't blur
  // it.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient g(0, 0, 0, height());
  if (down_) {
    g.setColorAt(0, QColor(4, 30, 24));
    g.setColorAt(1, QColor(20, 70, 56));
  } else {
    g.setColorAt(0, gray ? QColor(50, 56, 54) : QColor(36, 104, 84));
    g.setColorAt(1, gray ? QColor(28, 32, 30) : QColor(10, 44, 36));
  }
  p.setPen(QPen(gray ? QColor(80, 88, 84) : kSkinEdge, 1));
  p.setBrush(g);
  p.drawRoundedRect(r, 5, 5);
  const QColor ink = gray ? QColor(110, 120, 115) : kGreen;
  const bool captioned = !caption_.isEmpty();
  // A caption takes the bottom 14 pixels, so the glyph is centred in what remains above it.
  const QRectF box = captioned ? QRectF(0, 2, width(), height() - 14) : QRectF(rect());
  // Shifts only the glyph and caption while pressed; the background is already painted and stays
  // put.
  p.translate(down_ ? 1 : 0, down_ ? 1 : 0);
  drawGlyph(p, box, ink);
  if (captioned) {
    QFont f = font();
    f.setPointSize(6);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QRectF(0, height() - 14, width(), 12), Qt::AlignCenter, caption_);
  }
}

// onPress fires at once with the screen position, which suits a popup; onClick waits for the
// release.
void Button::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    return;
  }
  down_ = true;
  update();
  if (onPress) {
    onPress(e->globalPosition().toPoint());
  }
}

// A click needs the left button released inside the button while it is still down. The release of
// another button also clears down_, so the left release after it no longer clicks. The state is
// reset before onClick runs, so the callback finds the button already up.
void Button::mouseReleaseEvent(QMouseEvent* e) {
  const bool wasDown = down_;
  down_ = false;
  update();
  if (wasDown && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) &&
      onClick) {
    onClick();
  }
}

void Button::mouseMoveEvent(QMouseEvent* e) {
  if (onHover) {
    onHover();
  }
  e->accept();  // the window's own move handler would clear the tip again
}

// Drops the pressed state, so a release after the pointer has left does not click.
void Button::leaveEvent(QEvent*) {
  if (down_) {
    down_ = false;
    update();
  }
}

// Draws with fixed offsets from the centre of box, so a glyph keeps its size whatever the button's
// size. The pen and empty brush set here hold for the outline glyphs; a case that needs a fill or
// a font sets its own.
void Button::drawGlyph(QPainter& p, const QRectF& box, const QColor& ink) const {
  const QPointF c = box.center();
  p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph_) {
    case Glyph::kDeliver: {
      p.drawLine(c + QPointF(0, -9), c + QPointF(0, 3));
      p.drawPolyline(QPolygonF({c + QPointF(-5, -2), c + QPointF(0, 3), c + QPointF(5, -2)}));
      p.drawPolyline(QPolygonF(
          {c + QPointF(-9, 2), c + QPointF(-9, 8), c + QPointF(9, 8), c + QPointF(9, 2)}));
      break;
    }
    case Glyph::kStop:
      p.setBrush(ink);
      p.drawRect(QRectF(c.x() - 6, c.y() - 6, 12, 12));
      break;
    case Glyph::kNew:
      p.drawLine(c + QPointF(-7, 0), c + QPointF(7, 0));
      p.drawLine(c + QPointF(0, -7), c + QPointF(0, 7));
      break;
    case Glyph::kDelete:
    case Glyph::kClose:
      p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
      p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
      break;
    case Glyph::kSelectAll:
      // Three rows 6 pixels apart around the centre, each a tick mark followed by a line.
      for (int i = -1; i <= 1; ++i) {
        const qreal y = c.y() + i * 6;
        p.drawLine(QPointF(c.x() - 8, y), QPointF(c.x() - 6, y + 2));
        p.drawLine(QPointF(c.x() - 6, y + 2), QPointF(c.x() - 3, y - 2));
        p.drawLine(QPointF(c.x() + 1, y), QPointF(c.x() + 9, y));
      }
      break;
    case Glyph::kUrl:
      p.drawEllipse(c, 8, 8);
      p.drawEllipse(c, 3.5, 8);
      p.drawLine(c + QPointF(-8, 0), c + QPointF(8, 0));
      break;
    case Glyph::kBrowser:
      p.drawRoundedRect(QRectF(c.x() - 9, c.y() - 7, 18, 14), 2, 2);
      p.drawLine(QPointF(c.x() - 9, c.y() - 3), QPointF(c.x() + 9, c.y() - 3));
      break;
    case Glyph::kHelp: {
      QFont f = font();
      f.setBold(true);
      f.setPointSize(12);
      p.setFont(f);
      p.setPen(ink);
      p.drawText(box, Qt::AlignCenter, "?");
      break;
    }
    case Glyph::kMinimize:
      p.drawLine(c + QPointF(-6, 4), c + QPointF(6, 4));
      break;
  }
}

DropTab::DropTab(QWidget* parent, int index, QString text)
    : QWidget(parent), index_(index), text_(std::move(text)) {
  setObjectName(QString("DropBox%1").arg(index));
  setAcceptDrops(true);
  // The tab must be able to take the keyboard focus, or keyPressEvent would get no paste.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

void DropTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, 0);
  // The path stays open along the bottom: filling closes it implicitly, but the outline leaves
  // that edge undrawn.
  path.moveTo(r.bottomLeft());
  path.lineTo(r.left() + 8, r.top());
  path.lineTo(r.right() - 8, r.top());
  path.lineTo(r.bottomRight());
  p.setPen(QPen(kSkinEdge, 1));
  p.setBrush(selected ? kGreen : QColor(12, 40, 34));
  p.drawPath(path);
  QFont f = font();
  f.setBold(selected);
  p.setFont(f);
  p.setPen(selected ? kBlack : kGreen);
  p.drawText(rect(), Qt::AlignCenter, text_);
  if (hasFocus()) {
    p.setPen(QPen(selected ? kBlack : kGreen, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(10, 4, -10, -4));
  }
}

void DropTab::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onClick) {
    onClick(index_);
  }
}

void DropTab::mouseReleaseEvent(QMouseEvent*) {
  if (onReleased) {
    onReleased(index_);
  }
}

// Takes the platform's paste keys and also Shift+Insert, which must come with exactly that
// modifier. Clipboard text is passed on even when it is empty, unlike in dropEvent, so the
// receiver of onText has to cope with that.
void DropTab::keyPressEvent(QKeyEvent* e) {
  const bool paste = e->matches(QKeySequence::Paste) ||
                     (e->key() == Qt::Key_Insert && e->modifiers() == Qt::ShiftModifier);
  if (paste && onText) {
    onText(index_, toWindows1252(QApplication::clipboard()->text()));
  }
  e->accept();  // nothing typed reaches the tab
}

void DropTab::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasText() || e->mimeData()->hasUrls()) {
    e->acceptProposedAction();
  }
}

// Accepts without looking at the data, because Qt sends moves only after dragEnterEvent has
// accepted the drag.
void DropTab::dragMoveEvent(QDragMoveEvent* e) {
  e->acceptProposedAction();
}

// Plain text is preferred to the URL list. The text goes through the same onText callback as a
// paste, with the tab's index telling which list is meant.
void DropTab::dropEvent(QDropEvent* e) {
  const QMimeData* mime = e->mimeData();
  QString text;
  if (mime->hasText()) {
    text = mime->text();
  } else if (mime->hasUrls() && !mime->urls().isEmpty()) {
    text = mime->urls().first().toString();
  }
  e->acceptProposedAction();
  if (onText && !text.isEmpty()) {
    onText(index_, toWindows1252(text));
  }
}

ChoiceLabel::ChoiceLabel(QWidget* parent, const QString& name, const QString& text)
    : QLabel(text, parent) {
  setObjectName(name);
  setAlignment(Qt::AlignCenter);
  setFocusPolicy(Qt::StrongFocus);
  QFont f = font();
  f.setPointSize(8);
  setFont(f);
  // Needed for the Window colour that setChosen puts in the palette to be painted at all.
  setAutoFillBackground(true);
  setChosen(false);
}

// Changes this label only; clearing the other labels of a group is up to the caller. Setting the
// palette also triggers the repaint, and chosen_ is kept for the focus frame's colour.
void ChoiceLabel::setChosen(bool chosen) {
  chosen_ = chosen;
  QPalette pal = palette();
  pal.setColor(QPalette::Window, chosen ? kGreen : kBlack);
  pal.setColor(QPalette::WindowText, chosen ? kBlack : kGreen);
  setPalette(pal);
}

void ChoiceLabel::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onClick) {
    onClick();
  }
}

void ChoiceLabel::keyPressEvent(QKeyEvent* e) {
  // With no onArrow set, arrow keys fall through to QLabel's own handling like other keys.
  if ((e->key() == Qt::Key_Left || e->key() == Qt::Key_Right) && onArrow) {
    onArrow(e->key() == Qt::Key_Right ? 1 : -1);
    return;
  }
  QLabel::keyPressEvent(e);
}

void ChoiceLabel::paintEvent(QPaintEvent* e) {
  QLabel::paintEvent(e);
  if (hasFocus()) {
    QPainter p(this);
    p.setPen(QPen(chosen_ ? kBlack : kGreen, 1, Qt::DotLine));
    // The far edges go in by 2, not 1, because drawRect with a 1 pixel pen reaches one pixel
    // beyond the rectangle's width and height.
    p.drawRect(rect().adjusted(1, 1, -2, -2));
  }
}

CellStrip::CellStrip(QWidget* parent, const char* name, size_t count, int cellWidth)
    : QWidget(parent), count_(count), cellWidth_(cellWidth) {
  setObjectName(name);
}

// Asks flag for each cell on every paint and keeps no copy, so after a flag changes the strip must
// be updated to show it. Without a callback the cells are black.
void CellStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (size_t i = 0; i < count_; ++i) {
    const QRect cell(static_cast<int>(i) * cellWidth_, 0, cellWidth_, height());
    p.fillRect(cell, flag && flag(i) ? kGreen : kBlack);
    p.setPen(QColor(0, 120, 0));
    p.drawRect(cell.adjusted(0, 0, -1, -1));
  }
}

// Reports the pixel, not the cell; TressRules::hourCell and dayCell do that division. Cutting off
// the fraction keeps 14.9 at 14, still inside a first cell 15 wide.
void CellStrip::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onPress) {
    onPress(static_cast<int>(e->position().x()));
  }
}

void HourScale::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f = font();
  f.setPointSize(5);
  p.setFont(f);
  p.setPen(QColor(120, 220, 150));
  // Labels count from 1 while cells count from 0: label 8 is centred over cell 7, which starts at
  // x = 105. Using the width from TressRules keeps the scale in line with the hit test.
  for (int h = 1; h <= 24; ++h) {
    const QRect cell((h - 1) * TressRules::kHourCellWidth, 0, TressRules::kHourCellWidth, height());
    p.drawText(cell, Qt::AlignCenter, QString::number(h));
  }
}

void ClockFace::set(const std::string& time, QString day, QString month, QString date) {
  time_ = time;
  day_ = std::move(day);
  month_ = std::move(month);
  date_ = std::move(date);
  update();
}

// Digits advance 21 pixels and colons 7, starting at 8. A text like "12:34:56" has its last digit
// at 127 to 141, inside the 150 pixel panel; a longer one would run towards the day and month,
// which start at 162.
void ClockFace::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 100, 80), 1));
  p.setBrush(kBlack);
  p.drawRoundedRect(QRectF(0.5, 0.5, 150, height() - 1), 5, 5);
  qreal x = 8;
  for (char c : time_) {
    if (c == ':') {
      p.setPen(Qt::NoPen);
      p.setBrush(kGreen);
      p.drawEllipse(QPointF(x + 2, 11), 1.6, 1.6);
      p.drawEllipse(QPointF(x + 2, 21), 1.6, 1.6);
      x += 7;
      continue;
    }
    // A character that is no digit gives a value outside 0 to 9; it still takes a full place, with
    // its segments unlit.
    drawDigit(p, x, 4, c - '0');
    x += 21;
  }
  QFont f = font();
  f.setPointSize(9);
  f.setBold(true);
  p.setFont(f);
  p.setPen(kGreen);
  p.drawText(QRectF(162, 0, width() - 162, height() / 2.0), Qt::AlignLeft | Qt::AlignVCenter, day_);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRectF(162, height() / 2.0, width() - 162, height() / 2.0),
             Qt::AlignLeft | Qt::AlignVCenter, month_ + " " + date_);
}

void ClockFace::drawDigit(QPainter& p, qreal x, qreal y, int digit) {
  // Segments a (top), b, c (right), d (bottom), e, f (left), g (middle).
  static constexpr unsigned kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                             0x6D, 0x7D, 0x07, 0x7F, 0x6F};
  // Bit i of the mask lights segs[i], so both tables must keep the same order from a to g. An out
  // of range digit gets an empty mask instead of reading past the table.
  const unsigned on = digit >= 0 && digit <= 9 ? kSegments[digit] : 0;
  const qreal w = 14;
  const qreal h = 12;
  const QRectF segs[7] = {{x + 2, y, w - 4, 2.5},           {x + w - 2.5, y + 1, 2.5, h},
                          {x + w - 2.5, y + h + 1, 2.5, h}, {x + 2, y + 2 * h, w - 4, 2.5},
                          {x, y + h + 1, 2.5, h},           {x, y + 1, 2.5, h},
                          {x + 2, y + h - 0.5, w - 4, 2.5}};
  p.setPen(Qt::NoPen);
  for (unsigned i = 0; i < 7; ++i) {
    // Unlit segments are painted in dark green rather than skipped, like the faint segments of a
    // real display.
    p.setBrush((on >> i) & 1U ? kGreen : QColor(0, 40, 0));
    p.drawRoundedRect(segs[i], 1, 1);
  }
}

}  // namespace corvia::tress
