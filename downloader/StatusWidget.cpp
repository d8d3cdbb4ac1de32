/*
 * Shows delivery's progress in a small tool window of fixed size and passes the beats of its own
 * timer to the controller. Construction only prepares the window and the timer; ticks begin with
 * attach. Progress text is kept as the bytes it came in and only the label gets a converted copy,
 * so reading it back loses nothing.
 */
#include "downloader/StatusWidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "downloader/Windows1252.h"

namespace corvia {

StatusWidget::StatusWidget() : widget_(std::make_unique<QWidget>(nullptr, Qt::Tool)) {
  widget_->setWindowTitle(kTitle);
  auto* layout = new QVBoxLayout(widget_.get());
  caption_ = new QLabel(kCaption, widget_.get());
  progressLabel_ = new QLabel(widget_.get());
  progressLabel_->setMinimumWidth(220);
  layout->addWidget(caption_);
  layout->addWidget(progressLabel_);
  widget_->adjustSize();
  // Fixed at the size hint, so that a long progress text cannot resize the window out of its
  // corner.
  widget_->setFixedSize(widget_->sizeHint());
  timer_ = new QTimer(widget_.get());
  timer_->setInterval(static_cast<int>(Status::kTickInterval.count()));
}

StatusWidget::~StatusWidget() = default;

void StatusWidget::attach(Status& status) {
  // Drops the earlier connection first; otherwise a second attach would go on ticking the previous
  // controller too.
  QObject::disconnect(timer_, nullptr, nullptr, nullptr);
  QObject::connect(timer_, &QTimer::timeout, [&status] { status.onTick(); });
  timer_->start();
}

void StatusWidget::setSplash(std::function<void()> show, std::function<void()> close) {
  showSplash_ = std::move(show);
  closeSplash_ = std::move(close);
}

void StatusWidget::setEndProgram(std::function<void()> end) {
  endProgram_ = std::move(end);
}

void StatusWidget::placeLowerRight() {
  // While hidden, the window's frame is not known, so show has to place it again; a call while
  // visible clears the request.
  placeOnShow_ = !widget_->isVisible();
  const QScreen* screen = widget_->screen();
  if (screen == nullptr) {
    screen = QApplication::primaryScreen();
  }
  if (screen == nullptr) {
    return;
  }
  // The free area, so that a panel does not cover the window.
  const QRect free = screen->availableGeometry();
  const QSize size = widget_->frameGeometry().size();
  // A free area of 1920 by 1040 at 0,0 and a frame of 260 by 80 give 1610,910.
  widget_->move(free.x() + free.width() - size.width() - kEdgeDistance,
                free.y() + free.height() - size.height() - kEdgeDistance);
}

void StatusWidget::setProgress(const std::string& text) {
  progress_ = text;
  progressLabel_->setText(fromWindows1252(text));
}

void StatusWidget::show() {
  widget_->show();
  if (placeOnShow_) {
    // Placed again once shown, when the frame around it is known.
    placeLowerRight();
  }
}

void StatusWidget::hide() {
  widget_->hide();
}

void StatusWidget::messageBox(const std::string& text) {
  QMessageBox::information(nullptr, kProgramTitle, fromWindows1252(text));
}

void StatusWidget::showSplash() {
  if (showSplash_) {
    showSplash_();
  }
}

void StatusWidget::closeSplash() {
  if (closeSplash_) {
    closeSplash_();
  }
}

void StatusWidget::endProgram() {
  if (endProgram_) {
    endProgram_();
  } else {
    QCoreApplication::quit();
  }
}

}  // namespace corvia
