#include "platform/window/QtUi.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string_view>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>
#include <qdrawutil.h>

#include "platform/window/QtWindowAccess.h"

namespace platform {

namespace {

QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect toQRect(const Rect& r) {
  return QRect(r.left, r.top, r.width(), r.height());
}

Rect toRect(const QRect& r) {
  return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The one font every window draws with, so that layouts computed from its metrics match
// what is painted.
QFont windowFont() {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(8);
  return font;
}

int qtKey(int virtualKey) {
  if (virtualKey >= kVkF1 && virtualKey <= kVkF12) {
    return Qt::Key_F1 + (virtualKey - kVkF1);
  }
  return 0;
}

class QtMeasurer : public TextMeasurer {
 public:
  QtMeasurer(const QFont& font, const QPaintDevice* device)
      : metrics_(font, device), dpiX_(device->logicalDpiX()), dpiY_(device->logicalDpiY()) {}

  int textWidth(std::string_view text) const override {
    return metrics_.horizontalAdvance(toQString(text));
  }

  int textHeight() const override { return metrics_.height(); }

  int averageCharWidth() const override { return metrics_.averageCharWidth(); }

  int externalLeading() const override { return std::max(0, metrics_.leading()); }

  int logicalDpiX() const override { return dpiX_; }

  int logicalDpiY() const override { return dpiY_; }

 private:
  QFontMetrics metrics_;
  int dpiX_;
  int dpiY_;
};

class QtPainter final : public Painter {
 public:
  QtPainter(QWidget* widget, const QFont& font)
      : painter_(widget), palette_(widget->palette()), measurer_(font, widget) {
    painter_.setFont(font);
    QPen pen(palette_.windowText().color());
    pen.setCosmetic(true);
    pen.setWidth(0);
    painter_.setPen(pen);
    painter_.setBrush(Qt::NoBrush);
    painter_.setBackgroundMode(Qt::TransparentMode);
  }

  int textWidth(std::string_view text) const override { return measurer_.textWidth(text); }

  int textHeight() const override { return measurer_.textHeight(); }

  int averageCharWidth() const override { return measurer_.averageCharWidth(); }

  int externalLeading() const override { return measurer_.externalLeading(); }

  int logicalDpiX() const override { return measurer_.logicalDpiX(); }

  int logicalDpiY() const override { return measurer_.logicalDpiY(); }

  void drawText(int x, int y, std::string_view text) override {
    // Qt places text by its baseline, the system's code by the top of the cell.
    QFontMetrics metrics(painter_.font());
    painter_.drawText(x, y + metrics.ascent(), toQString(text));
  }

  void drawTextInRect(const Rect& rect, std::string_view text, uint32_t format) override {
    QString s = toQString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    int flags = Qt::AlignTop;
    flags |= (format & kDtCenter) != 0 ? Qt::AlignHCenter : Qt::AlignLeft;
    if ((format & kDtWordBreak) != 0) {
      flags |= Qt::TextWordWrap;
    }
    painter_.drawText(toQRect(rect), flags, s);  // clipped to the rectangle
  }

  void fillRect(const Rect& rect, ColorRole color) override {
    painter_.fillRect(toQRect(rect),
                      color == ColorRole::kButtonFace ? palette_.button() : palette_.windowText());
  }

  void drawEtchedEdge(const Rect& rect) override {
    qDrawShadeRect(&painter_, toQRect(rect), palette_, true, 1, 0);
  }

  void drawRectangle(const Rect& rect) override {
    if (rect.width() <= 0 || rect.height() <= 0) {
      return;
    }
    // A cosmetic pen draws QRect(x, y, w, h) over w + 1 by h + 1 pixels.
    painter_.drawRect(QRect(rect.left, rect.top, rect.width() - 1, rect.height() - 1));
  }

  void drawLine(int x1, int y1, int x2, int y2) override {
    int dx = (x2 > x1) - (x2 < x1);
    int dy = (y2 > y1) - (y2 < y1);
    if (dx == 0 && dy == 0) {
      return;
    }
    painter_.drawLine(x1, y1, x2 - dx, y2 - dy);  // the end point is not drawn
  }

 private:
  QPainter painter_;
  QPalette palette_;
  QtMeasurer measurer_;
};

class QtWindow;

// The client area: painting and clicks go to the window procedure.
class ClientWidget final : public QWidget {
 public:
  explicit ClientWidget(QtWindow* owner) : owner_(owner) {}

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QtWindow* owner_;
};

class FrameWidget final : public QMainWindow {
 public:
  explicit FrameWidget(QtWindow* owner) : owner_(owner) {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QtWindow* owner_;
};

class QtWindow final : public Window {
 public:
  QtWindow(const WindowDescription& description, WindowProc proc)
      : proc_(std::move(proc)), font_(windowFont()), frame_(new FrameWidget(this)) {
    handle_ = EventLoop::instance().registerTarget(
        [this](uint32_t message, uint32_t wParam, int32_t lParam) {
          return callProc(message, wParam, lParam);
        });
    client_ = new ClientWidget(this);
    client_->setFont(font_);
    client_->setAutoFillBackground(true);
    frame_->setCentralWidget(client_);
    frame_->setObjectName(toQString(description.className));
    frame_->setWindowTitle(toQString(description.title));
    buildMenu(description.menu);
    for (const Accelerator& a : description.accelerators) {
      int key = qtKey(a.virtualKey);
      if (key == 0) {
        continue;
      }
      auto* shortcut = new QShortcut(QKeySequence(key), frame_.get());
      shortcut->setContext(Qt::WindowShortcut);
      uint32_t command = a.command;
      QObject::connect(shortcut, &QShortcut::activated,
                       [this, command] { sendMessage(kWmCommand, (1u << 16) | command, 0); });
    }
    frame_->layout()->setSizeConstraint(QLayout::SetFixedSize);
    frame_->move(description.frame.left, description.frame.top);
    client_->setFixedSize(std::max(1, description.frame.width()),
                          std::max(1, description.frame.height()));
  }

  ~QtWindow() override {
    if (handle_ != 0) {
      EventLoop::instance().unregisterTarget(handle_);
    }
  }

  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  Handle handle() const override { return handle_; }

  void setTitle(const std::string& title) override { frame_->setWindowTitle(toQString(title)); }

  std::string title() const override { return frame_->windowTitle().toStdString(); }

  void setClientSize(Size size) override {
    client_->setFixedSize(std::max(1, size.width), std::max(1, size.height));
    frame_->adjustSize();
  }

  Size clientSize() const override { return Size{client_->width(), client_->height()}; }

  Size frameExtra() const override {
    QSize outer = frame_->frameGeometry().size();
    QSize inner = frame_->geometry().size();
    int menu = frame_->menuBar()->sizeHint().height();
    return Size{outer.width() - inner.width(), outer.height() - inner.height() + menu};
  }

  void move(Point topLeft) override { frame_->move(topLeft.x, topLeft.y); }

  WindowPlacement placement() const override {
    WindowPlacement p;
    if (frame_->isMinimized()) {
      p.showCmd = kSwShowMinimized;
    } else if (frame_->isMaximized()) {
      p.showCmd = kSwShowMaximized;
    } else {
      p.showCmd = kSwShowNormal;  // also while hidden: a next start never comes up unseen
    }
    QRect outer = frame_->frameGeometry();
    QRect inner = frame_->geometry();
    QRect normal = frame_->normalGeometry();
    if (p.showCmd != kSwShowNormal && normal.isValid()) {
      // The normal geometry has no frame; put the frame's offset back.
      outer = QRect(normal.x() - (inner.x() - outer.x()), normal.y() - (inner.y() - outer.y()),
                    outer.width(), outer.height());
    }
    p.normalPosition = toRect(outer);
    return p;
  }

  void show(int showCmd) override {
    if (destroyed_) {
      return;
    }
    switch (showCmd) {
      case kSwHide:
        frame_->hide();
        break;
      case kSwShowMinimized:
      case kSwMinimize:
        frame_->showMinimized();
        break;
      case kSwShowMaximized:
        frame_->showMaximized();
        break;
      default:
        frame_->showNormal();
        break;
    }
  }

  void invalidate() override { client_->update(); }

  Painter* beginPaint() override { return painter_; }

  const TextMeasurer& measurer() const override {
    if (!measurer_) {
      measurer_ = std::make_unique<QtMeasurer>(font_, client_);
    }
    return *measurer_;
  }

  bool checkMenuItem(int submenu, uint32_t id, bool checked) override {
    QAction* action = findAction(submenu, id);
    if (action == nullptr) {
      return false;
    }
    states_[action].checked = checked;
    // Only a checked item is checkable: an unchecked command shows no empty check box.
    action->setCheckable(checked);
    action->setChecked(checked);
    return true;
  }

  bool enableMenuItem(int submenu, uint32_t id, bool enabled) override {
    QAction* action = findAction(submenu, id);
    if (action == nullptr) {
      return false;
    }
    states_[action].enabled = enabled;
    action->setEnabled(enabled);
    return true;
  }

  std::optional<MenuItemState> menuItemState(uint32_t id) const override {
    for (const auto& submenu : actions_) {
      auto it = submenu.find(id);
      if (it != submenu.end()) {
        return states_.at(it->second);
      }
    }
    return std::nullopt;
  }

  void destroy() override {
    if (destroyed_ || destroying_) {
      return;
    }
    destroying_ = true;  // while WM_DESTROY runs the window still exists
    callProc(kWmDestroy, 0, 0);
    destroyed_ = true;
    frame_->hide();
    // A destroyed window receives nothing more: its queued messages and timers go.
    EventLoop::instance().unregisterTarget(handle_);
    handle_ = 0;
  }

  bool destroyed() const override { return destroyed_; }

  void paint() {
    QtPainter painter(client_, font_);
    painter_ = &painter;
    callProc(kWmPaint, 0, 0);
    painter_ = nullptr;
  }

  void click(int x, int y) {
    auto lo = static_cast<uint32_t>(x) & 0xFFFFu;
    auto hi = static_cast<uint32_t>(y) & 0xFFFFu;
    callProc(kWmLButtonUp, 0, static_cast<int32_t>((hi << 16) | lo));
  }

  void closeRequested() {
    if (!destroyed_) {
      sendMessage(kWmClose, 0, 0);
    }
  }

  QMainWindow* frame() { return frame_.get(); }

  QWidget* client() { return client_; }

 protected:
  intptr_t callProc(uint32_t message, uint32_t wParam, int32_t lParam) override {
    return proc_(*this, message, wParam, lParam);
  }

 private:
  void buildMenu(const Menu& menu) {
    if (menu.empty()) {
      return;
    }
    actions_.resize(menu.size());
    for (size_t i = 0; i < menu.size(); ++i) {
      QMenu* sub = frame_->menuBar()->addMenu(toQString(menu[i].text));
      addItems(sub, menu[i].items, actions_[i]);
    }
  }

  void addItems(QMenu* into,
                const std::vector<MenuItem>& items,
                std::map<uint32_t, QAction*>& table) {
    for (const MenuItem& item : items) {
      if (!item.items.empty()) {
        addItems(into->addMenu(toQString(item.text)), item.items, table);
      } else if (item.id == 0) {
        into->addSeparator();
      } else {
        // The text after a tab is shown as the shortcut's label.
        QAction* action = into->addAction(toQString(item.text));
        states_[action] = MenuItemState{};
        uint32_t id = item.id;
        QObject::connect(action, &QAction::triggered, [this, action, id] {
          // Checks change only when the program says so, never by a click.
          action->setChecked(states_[action].checked);
          sendMessage(kWmCommand, id, 0);
        });
        table[id] = action;
      }
    }
  }

  QAction* findAction(int submenu, uint32_t id) {
    if (submenu < 0 || static_cast<size_t>(submenu) >= actions_.size()) {
      return nullptr;
    }
    auto& table = actions_[static_cast<size_t>(submenu)];
    auto it = table.find(id);
    return it == table.end() ? nullptr : it->second;
  }

  WindowProc proc_;
  QFont font_;
  std::unique_ptr<FrameWidget> frame_;
  ClientWidget* client_ = nullptr;  // owned by frame_
  Handle handle_ = 0;
  bool destroyed_ = false;
  bool destroying_ = false;
  Painter* painter_ = nullptr;
  mutable std::unique_ptr<QtMeasurer> measurer_;
  std::vector<std::map<uint32_t, QAction*>> actions_;  // per submenu; owned by the menus
  std::map<QAction*, MenuItemState> states_;
};

void ClientWidget::paintEvent(QPaintEvent*) {
  owner_->paint();
}

void ClientWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    QPoint p = event->position().toPoint();
    owner_->click(p.x(), p.y());
  }
}

void FrameWidget::closeEvent(QCloseEvent* event) {
  // The procedure decides; by default WM_CLOSE destroys the window.
  event->ignore();
  owner_->closeRequested();
}

QWidget* ownerWidget(Window* owner) {
  QWidget* w = nullptr;
  if (owner != nullptr) {
    w = qtFrameWidget(*owner);
  }
  if (w == nullptr) {
    w = QApplication::activeWindow();
  }
  // Some window managers do not map children of unmapped windows: with a hidden owner the
  // box is a top-level window of its own.
  if (w != nullptr && !w->isVisible()) {
    w = nullptr;
  }
  return w;
}

// While a named display is tried: Qt's own complaints about a platform it cannot open are
// replaced by one line of ours once the fallback is known.
QtMessageHandler gPreviousHandler = nullptr;

void quietPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (context.category != nullptr && std::strncmp(context.category, "qt.qpa.", 7) == 0 &&
      type != QtFatalMsg) {
    return;
  }
  if (gPreviousHandler != nullptr) {
    gPreviousHandler(type, context, text);
  }
}

class QtUi final : public Ui {
 public:
  explicit QtUi(const std::string& programName) : programName_(programName) {
    const DisplayChoice choice = chooseDisplayPlatforms();
    argv_[0] = programName_.data();
    argv_[1] = nullptr;
    if (choice.withFallback) {
      gPreviousHandler = qInstallMessageHandler(quietPlatformMessages);
    }
    app_ = std::make_unique<QApplication>(argc_, argv_);
    if (choice.withFallback) {
      qInstallMessageHandler(gPreviousHandler);
      // Programs started later choose their platform themselves.
      unsetenv("QT_QPA_PLATFORM");
      if (!onScreen()) {
        std::cerr << programName_ << ": the display " << choice.display
                  << " cannot be opened; running without a window on the screen\n";
      }
    }
    // Qt takes the user's locale; our text and numbers are formatted in the "C" locale.
    std::setlocale(LC_NUMERIC, "C");
    // Closing a box while the main window is hidden must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    bind();
  }

  ~QtUi() override {
    picture_.reset();
    notifier_.reset();
  }

  QtUi(const QtUi&) = delete;
  QtUi& operator=(const QtUi&) = delete;

  std::unique_ptr<Window> createWindow(const WindowDescription& description,
                                       WindowProc proc) override {
    bind();
    return std::make_unique<QtWindow>(description, std::move(proc));
  }

  int messageBox(Window* owner,
                 const std::string& text,
                 const std::string& caption,
                 uint32_t style) override {
    bind();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (style & 0xF0u) {
      case kMbIconHand:
        icon = QMessageBox::Critical;
        break;
      case kMbIconExclamation:
        icon = QMessageBox::Warning;
        break;
      case kMbIconInformation:
        icon = QMessageBox::Information;
        break;
      default:
        break;
    }
    bool okCancel = (style & 0x0Fu) == kMbOkCancel;
    QMessageBox box(icon, toQString(caption), toQString(text),
                    okCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
                    ownerWidget(owner));
    box.setWindowModality(Qt::ApplicationModal);
    if ((style & kMbSystemModal) != 0) {
      box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    box.setEscapeButton(okCancel ? QMessageBox::Cancel : QMessageBox::Ok);
    box.show();
    box.raise();
    box.activateWindow();
    int answer = box.exec();
    return answer == QMessageBox::Ok ? kIdOk : kIdCancel;
  }

  std::optional<std::string> chooseFile(Window* owner, const FileChooser& chooser) override {
    bind();
    QFileDialog dialog(ownerWidget(owner), toQString(chooser.title));
    // Qt's own dialog: the same on every desktop, and no portal is needed.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    QStringList filters;
    for (const auto& [label, pattern] : chooser.filters) {
      std::string filter = label;
      filter.append(" (").append(pattern).append(")");
      filters << toQString(filter);
    }
    dialog.setNameFilters(filters);
    if (chooser.filterIndex < static_cast<size_t>(filters.size())) {
      dialog.selectNameFilter(filters[static_cast<qsizetype>(chooser.filterIndex)]);
    }
    if (!chooser.directory.empty()) {
      dialog.setDirectory(toQString(chooser.directory));
    }
    if (!chooser.fileName.empty()) {
      dialog.selectFile(toQString(chooser.fileName));
    }
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
  }

  int aboutBox(Window* owner, const AboutInfo& info) override {
    bind();
    QWidget* parent = ownerWidget(owner);
    QDialog dialog(parent);
    dialog.setWindowTitle(toQString(info.title));
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&dialog);
    for (const std::string* text :
         {&info.fileDescription, &info.productVersion, &info.legalCopyright, &info.companyName,
          &info.legalTrademarks}) {
      if (!text->empty()) {
        auto* label = new QLabel(toQString(*text), &dialog);
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
      }
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.adjustSize();
    QRect over = parent != nullptr ? parent->frameGeometry() : screenRect();
    QRect screen = screenRect();
    Point p = centerWindow(Rect{0, 0, dialog.width(), dialog.height()}, toRect(over),
                           Size{screen.width(), screen.height()});
    dialog.move(p.x, p.y);
    dialog.exec();
    return kIdOk;
  }

  void showStartupPicture(const std::string& path) override {
    QPixmap pixmap(toQString(path));
    if (pixmap.isNull()) {
      return;
    }
    picture_ = std::make_unique<QLabel>();
    picture_->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    picture_->setPixmap(pixmap);
    picture_->adjustSize();
    QRect screen = screenRect();
    picture_->move(screen.x() + (screen.width() - picture_->width()) / 2,
                   screen.y() + (screen.height() - picture_->height()) / 2);
    picture_->show();
    // Paint it now; the event core is not pumped before its own loop starts.
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers |
                                    QEventLoop::ExcludeUserInputEvents);
  }

  void closeStartupPicture() override { picture_.reset(); }

  Rect workArea() const override {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? toRect(screen->availableGeometry()) : Rect{0, 0, 1024, 768};
  }

  bool openDocument(const std::string& path) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(toQString(path)));
  }

  std::string modalTitle() const override {
    const QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr ? modal->windowTitle().toStdString() : std::string();
  }

  void raiseModal() override {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modal->raise();
      modal->activateWindow();
    }
  }

  bool onScreen() const override {
    const QString name = QGuiApplication::platformName();
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
  }

  int run() override {
    bind();
    EventLoop& loop = EventLoop::instance();
    // The event core runs only inside Qt's main loop, also when it was told to end before:
    // ending a loop from outside the main one (from a box opened before it) would leave Qt
    // refusing every later loop, and the main loop's end clears that.
    // Qt owns the slot object it makes for the functor; the analyzer cannot see that.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
    QTimer::singleShot(0, app_.get(), [this] { pump(); });
    QApplication::exec();
    if (!loop.quitRequested()) {
      loop.quit(0);  // Qt's loop ended by itself (the session manager)
    }
    return loop.run();  // returns the quit code at once
  }

 private:
  static QRect screenRect() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
  }

  // Watches the event core's descriptor (again, when tests replaced the loop).
  void bind() {
    int fd = EventLoop::instance().descriptor();
    if (notifier_ && boundFd_ == fd) {
      notifier_->setEnabled(true);
      return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { pump(); });
    boundFd_ = fd;
  }

  // Runs what the event core has ready. Nested loops call it again from inside a message.
  void pump() {
    EventLoop& loop = EventLoop::instance();
    loop.runUntilIdle();
    if (loop.quitRequested()) {
      notifier_->setEnabled(false);
      QCoreApplication::exit(0);  // ends nested loops too; run() fetches the code
    }
  }

  std::string programName_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QSocketNotifier> notifier_;
  int boundFd_ = -1;
  std::unique_ptr<QLabel> picture_;
};

}  // namespace

DisplayChoice chooseDisplayPlatforms() {
  auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  DisplayChoice choice;
  if (!value("QT_QPA_PLATFORM").empty()) {
    return choice;  // asked for: Qt's own rules apply
  }
  const std::string x = value("DISPLAY");
  const std::string wayland = value("WAYLAND_DISPLAY");
  if (x.empty() && wayland.empty()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return choice;
  }
  // Qt tries the platforms of the list in turn: a display that cannot be reached, or a
  // Wayland display without Qt's Wayland plugin, ends on the offscreen platform instead of
  // aborting the program.
  std::string platforms;
  if (!wayland.empty()) {
    platforms += "wayland;";
    choice.display = wayland;
  }
  if (!x.empty()) {
    platforms += "xcb;";
    choice.display = x;
  }
  platforms += "offscreen";
  setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
  choice.withFallback = true;
  return choice;
}

void chooseQtPlatform() {
  (void)chooseDisplayPlatforms();
}

std::unique_ptr<Ui> createQtUi(const std::string& programName) {
  return std::make_unique<QtUi>(programName);
}

QMainWindow* qtFrameWidget(Window& window) {
  auto* w = dynamic_cast<QtWindow*>(&window);
  return w != nullptr ? w->frame() : nullptr;
}

QWidget* qtClientWidget(Window& window) {
  auto* w = dynamic_cast<QtWindow*>(&window);
  return w != nullptr ? w->client() : nullptr;
}

bool saveWindowImage(Window& window, const std::string& path) {
  QMainWindow* frame = qtFrameWidget(window);
  if (frame == nullptr) {
    return false;
  }
  return frame->grab().save(toQString(path), "PNG");
}

}  // namespace platform

// Under LeakSanitizer: fontconfig keeps its caches, and the D-Bus library that Qt opens on a
// real display its connection data, until the process ends, by design.
// NOLINTNEXTLINE(bugprone-reserved-identifier, readability-identifier-naming)
extern "C" const char* __lsan_default_suppressions();

// NOLINTNEXTLINE(bugprone-reserved-identifier, readability-identifier-naming)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
