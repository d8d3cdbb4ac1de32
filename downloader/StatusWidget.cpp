#include "downloader/StatusWidget.h"

#include <array>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace corvia {

namespace {

// The characters of bytes 0x80 to 0x9F in Windows-1252; the five unassigned bytes keep
// their own code.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

QString fromWindows1252(const std::string& text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out.append(byte >= 0x80 && byte < 0xA0 ? QChar(kHighControls[byte - 0x80]) : QChar(byte));
  }
  return out;
}

StatusWidget::StatusWidget() : widget_(std::make_unique<QWidget>(nullptr, Qt::Tool)) {
  widget_->setWindowTitle(kTitle);
  auto* layout = new QVBoxLayout(widget_.get());
  caption_ = new QLabel(kCaption, widget_.get());
  progressLabel_ = new QLabel(widget_.get());
  progressLabel_->setMinimumWidth(220);
  layout->addWidget(caption_);
  layout->addWidget(progressLabel_);
  widget_->adjustSize();
  widget_->setFixedSize(widget_->sizeHint());
  timer_ = new QTimer(widget_.get());
  timer_->setInterval(static_cast<int>(Status::kTickInterval.count()));
}

StatusWidget::~StatusWidget() = default;

void StatusWidget::attach(Status& status) {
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
  widget_->move(free.x() + free.width() - size.width() - kEdgeDistance,
                free.y() + free.height() - size.height() - kEdgeDistance);
}

void StatusWidget::setProgress(const std::string& text) {
  progress_ = text;
  progressLabel_->setText(fromWindows1252(text));
}

void StatusWidget::show() {
  widget_->show();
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
