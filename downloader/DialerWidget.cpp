/*
 * Builds the dialog's controls once and carries out the dialer's view calls on them, converting
 * between Qt's text and Windows-1252 at this edge. Nothing reaches a dialer until attach() links
 * the buttons and the timer to it. From then on control runs both ways: clicks and ticks go to the
 * dialer, which answers by setting texts and switching the timer.
 */
#include "downloader/DialerWidget.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "downloader/Windows1252.h"

namespace corvia {

DialerWidget::DialerWidget() : dialog_(std::make_unique<QDialog>()) {
  dialog_->setWindowTitle(kTitle);
  dialog_->setModal(false);
  auto* layout = new QGridLayout(dialog_.get());
  entry_ = new QLineEdit(dialog_.get());
  entry_->setMinimumWidth(200);
  dial_ = new QPushButton("Dial", dialog_.get());
  cancel_ = new QPushButton("Cancel", dialog_.get());
  message_ = new QLabel(dialog_.get());
  errorNumber_ = new QLabel(dialog_.get());
  layout->addWidget(entry_, 0, 0, 1, 2);
  layout->addWidget(dial_, 1, 0);
  layout->addWidget(cancel_, 1, 1);
  layout->addWidget(message_, 2, 0, 1, 2);
  layout->addWidget(errorNumber_, 3, 0, 1, 2);
  message_->setMinimumWidth(260);
  dialog_->adjustSize();
  // The size is fixed while both labels are still empty; the status label's minimum width reserves
  // its room, so later texts do not resize the dialog.
  dialog_->setFixedSize(dialog_->sizeHint());
  timer_ = new QTimer(dialog_.get());
  timer_->setInterval(static_cast<int>(Dialer::kPollInterval.count()));
}

// Defined here because deleting the dialog needs the complete QDialog type, which the header only
// declares.
DialerWidget::~DialerWidget() = default;

void DialerWidget::attach(Dialer& dialer) {
  // The lambdas below have no receiver object that could end their connections, so the old ones
  // are cut here. Otherwise a second attach() would send each click to both dialers. This also
  // drops connections other code made to these signals.
  QObject::disconnect(dial_, nullptr, nullptr, nullptr);
  QObject::disconnect(cancel_, nullptr, nullptr, nullptr);
  QObject::disconnect(timer_, nullptr, nullptr, nullptr);
  QObject::connect(dial_, &QPushButton::clicked, [&dialer] { dialer.onDial(); });
  QObject::connect(cancel_, &QPushButton::clicked, [&dialer] { dialer.onCancel(); });
  QObject::connect(timer_, &QTimer::timeout, [&dialer] { dialer.poll(); });
}

QWidget& DialerWidget::widget() {
  return *dialog_;
}

void DialerWidget::place() {
  const QScreen* screen = QApplication::primaryScreen();
  if (screen == nullptr) {
    return;
  }
  const QRect free = screen->availableGeometry();
  const QSize size = dialog_->frameGeometry().size();
  // On a free area of 1920 by 1040 at (0, 0), a frame of 300 by 140 goes to x = 810 and y = 300.
  dialog_->move(free.x() + (free.width() - size.width()) / 2,
                free.y() + (free.height() - size.height()) / 3);
}

std::string DialerWidget::entryText() const {
  return toWindows1252(entry_->text());
}

void DialerWidget::setEntryText(const std::string& text) {
  entry_->setText(fromWindows1252(text));
}

void DialerWidget::setMessage(const std::string& text) {
  message_->setText(fromWindows1252(text));
}

void DialerWidget::setErrorNumber(const std::string& text) {
  errorNumber_->setText(fromWindows1252(text));
}

void DialerWidget::messageBox(const std::string& text, const std::string& caption) {
  // Blocks until the user closes the box, yet timers keep firing meanwhile, so the caller must
  // have stopped polling first.
  QMessageBox::warning(dialog_.get(), fromWindows1252(caption), fromWindows1252(text));
}

void DialerWidget::show() {
  dialog_->show();
  // Done on the first show only, so a dialog the user has moved reappears where it was left.
  if (!placed_) {
    // Placed once shown, when the frame around it is known.
    place();
    placed_ = true;
  }
  // Brings a dialog that was already open, perhaps behind other windows, to the front.
  dialog_->raise();
}

void DialerWidget::setPolling(bool on) {
  if (on) {
    // Starting a running timer begins its interval again, so repeated calls do not add ticks.
    timer_->start();
  } else {
    timer_->stop();
  }
}

}  // namespace corvia
