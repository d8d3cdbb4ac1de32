// StatusWidget: the controller's window on Qt Widgets, "Delivery Status": the caption
// "Corvia Download Status:" over the progress label, in the lower right corner of the
// screen. It also runs the controller's 1000-ms timer, and shows the program's message
// boxes. Texts come in the settings' single-byte text (Windows-1252) and are converted here.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "downloader/Status.h"

class QLabel;
class QTimer;
class QWidget;

namespace corvia {

class StatusWidget : public StatusWindow {
 public:
  static constexpr const char* kTitle = "Delivery Status";
  static constexpr const char* kCaption = "Corvia Download Status:";
  static constexpr const char* kProgramTitle = "CorviaDownloader";
  // The distance from the right and bottom edges of the screen's free area.
  static constexpr int kEdgeDistance = 50;

  // Requires: a QApplication exists.
  StatusWidget();
  ~StatusWidget() override;

  StatusWidget(const StatusWidget&) = delete;
  StatusWidget& operator=(const StatusWidget&) = delete;

  // Starts the timer that calls `status.onTick()` every Status::kTickInterval. `status` is
  // borrowed and must outlive the widget (or the next attach).
  void attach(Status& status);

  // What showSplash, closeSplash and endProgram do; by default nothing, nothing and the end
  // of Qt's main loop.
  void setSplash(std::function<void()> show, std::function<void()> close);
  void setEndProgram(std::function<void()> end);

  // The window itself, for tests and screenshots.
  QWidget& widget() { return *widget_; }

  void placeLowerRight() override;
  void setProgress(const std::string& text) override;

  std::string progress() const override { return progress_; }

  void show() override;
  void hide() override;
  void messageBox(const std::string& text) override;
  void showSplash() override;
  void closeSplash() override;
  void endProgram() override;

 private:
  std::unique_ptr<QWidget> widget_;
  QLabel* caption_ = nullptr;        // owned by widget_
  QLabel* progressLabel_ = nullptr;  // owned by widget_
  QTimer* timer_ = nullptr;          // owned by widget_
  std::string progress_;
  bool placeOnShow_ = false;
  std::function<void()> showSplash_;
  std::function<void()> closeSplash_;
  std::function<void()> endProgram_;
};

}  // namespace corvia
