// DialerWidget: the dial-up dialog's window on Qt Widgets, "Corvia Dialer": the entry's
// text box, the Dial and Cancel buttons, the status text and the error number. It is not
// modal, is placed centred across and a third of the way down the screen's free area, and
// runs the dialer's poll timer. Closing it only hides it; the dialer goes on.
#pragma once

#include <memory>
#include <string>

#include "downloader/Dialer.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace corvia {

class DialerWidget : public DialerView {
 public:
  static constexpr const char* kTitle = "Corvia Dialer";

  // Requires: a QApplication exists.
  DialerWidget();
  ~DialerWidget() override;

  DialerWidget(const DialerWidget&) = delete;
  DialerWidget& operator=(const DialerWidget&) = delete;

  // Connects the buttons and the poll timer to `dialer` (borrowed; it must outlive the
  // widget or the next attach).
  void attach(Dialer& dialer);

  QWidget& widget();

  QPushButton& dialButton() { return *dial_; }

  QPushButton& cancelButton() { return *cancel_; }

  std::string entryText() const override;
  void setEntryText(const std::string& text) override;
  void setMessage(const std::string& text) override;
  void setErrorNumber(const std::string& text) override;
  void messageBox(const std::string& text, const std::string& caption) override;
  void show() override;
  void setPolling(bool on) override;

 private:
  void place();

  std::unique_ptr<QDialog> dialog_;
  // Owned by dialog_.
  QLineEdit* entry_ = nullptr;
  QPushButton* dial_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* errorNumber_ = nullptr;
  QTimer* timer_ = nullptr;
  bool placed_ = false;
};

}  // namespace corvia
