/*
 * Builds and runs the main window: three lists of sites, an editor for the current row, the
 * schedule strips and the delivery buttons. The store holds the entries and the list widgets
 * mirror them row for row, so one row number serves both and a change must reach both. The ready_
 * flag is lowered while code fills widgets, and handlers that could mistake this for user input
 * test it. load fills the window and starts the clock timer; close saves and stops it. Clicked and
 * scheduled deliveries meet in startDelivery, after which a one-shot timer polls the follower
 * until it reports the end.
 */
#include "downloader/Tress.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <tuple>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "downloader/Common.h"
#include "downloader/DeliveryLauncher.h"
#include "downloader/DownloaderSettings.h"
#include "downloader/EntryStore.h"
#include "downloader/TressRules.h"
#include "downloader/TressSkin.h"
#include "downloader/Windows1252.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace corvia {

namespace {

constexpr const char* kTitle = "Corvia Downloader";
constexpr const char* kHelpFile = "Download.htm";
// Indexed by tm_wday, which counts from 0 for Sunday, so the order must stay.
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// Indexed by tm_mon, which counts from 0 for January.
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// Store and settings hold Windows-1252 bytes while widgets hold QString; text from the first to
// the second passes here, and s takes it back.
QString q(const std::string& text) {
  return fromWindows1252(text);
}

std::string s(const QString& text) {
  return toWindows1252(text);
}

QPainterPath roundedOutline(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

// The path of `program` on PATH; empty when it is not there.
std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t from = 0;
  // An empty piece of PATH is skipped. With "/a::/b" the pieces start at 0, 3 and 4; the second
  // has end equal to from, and after the last one from becomes 7, past the size of 6, which ends
  // the loop.
  while (from <= dirs.size()) {
    size_t end = dirs.find(':', from);
    if (end == std::string::npos) {
      end = dirs.size();
    }
    std::string candidate = dirs.substr(from, end - from) + "/" + program;
    if (end > from && platform::isExecutableFile(candidate)) {
      return candidate;
    }
    from = end + 1;
  }
  return std::string();
}

// Does nothing when xdg-open is not on PATH. The target travels as an argument of its own, with no
// shell to interpret it; the first item of the list is the program's own name.
void openWithDesktop(const std::string& target) {
  const std::string opener = findOnPath("xdg-open");
  if (!opener.empty()) {
    (void)platform::spawnDetached(opener, {"xdg-open", target});
  }
}

// True for a URL whose scheme is http or https, in any case.
bool isWebUrl(const std::string& url) {
  const size_t mark = url.find("://");
  if (mark == std::string::npos) {
    return false;
  }
  std::string scheme = url.substr(0, mark);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return scheme == "http" || scheme == "https";
}

// Cuts spaces only; tabs and line ends stay. " a b " begins at 1 and ends at 3, which gives the 3
// characters "a b"; a text of nothing but spaces gives an empty one.
std::string trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) {
    return std::string();
  }
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::tm localTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm out{};
  localtime_r(&secs, &out);
  return out;
}

}  // namespace

namespace tress {

// The painted window: the skin, the drag band, the tip reset, the window's own keys.
class View : public QWidget {
 public:
  explicit View(Tress& owner) : owner_(owner) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(kTitle);
    setFixedSize(Tress::kWidth, Tress::kHeight);
    // Without tracking, Qt reports moves only while a button is held, and mouseMoveEvent could not
    // clear the tip when the pointer leaves a button.
    setMouseTracking(true);
    // The shape: where a window manager honours it, nothing outside the rounded rectangle
    // takes input or shows; where it does not (offscreen, a compositor that ignores masks),
    // the skin is painted clipped to the same outline over a transparent background.
    setMask(
        QRegion(roundedOutline(QRectF(0, 0, Tress::kWidth, Tress::kHeight), Tress::kCornerRadius)
                    .toFillPolygon()
                    .toPolygon()));
  }

  // Written by Tress::tick, which asks for a repaint when it changes; the lamp is drawn from it.
  bool active = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(0.5, 0.5, Tress::kWidth - 1, Tress::kHeight - 1);
    const QPainterPath outline = roundedOutline(all, Tress::kCornerRadius);
    QLinearGradient body(0, 0, 0, Tress::kHeight);
    body.setColorAt(0, kSkinTop);
    body.setColorAt(1, kSkinBottom);
    p.fillPath(outline, body);
    // The title band.
    p.save();
    // The band is a plain rectangle; the clip gives it the window's rounded top corners. The
    // restore below removes the clip again before the lamp and the edge are drawn.
    p.setClipPath(outline);
    QLinearGradient band(0, 0, 0, Tress::kDragBand);
    band.setColorAt(0, QColor(40, 110, 90));
    band.setColorAt(1, QColor(14, 50, 44));
    p.fillRect(QRectF(0, 0, Tress::kWidth, Tress::kDragBand), band);
    p.setPen(QPen(kSkinEdge, 1));
    p.drawLine(QPointF(0, Tress::kDragBand), QPointF(Tress::kWidth, Tress::kDragBand));
    p.restore();
    // The activity lamp: lit while the window is the active one.
    p.setPen(QPen(kSkinEdge, 1.5));
    p.setBrush(active ? kGreen : kDimGreen);
    p.drawEllipse(QPointF(40, 19), 6, 6);
    QFont f = font();
    f.setBold(true);
    f.setPointSize(11);
    p.setFont(f);
    p.setPen(QColor(200, 255, 210));
    p.drawText(QRectF(54, 6, 240, 26), Qt::AlignVCenter | Qt::AlignLeft, kTitle);
    // The edge.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kSkinEdge, 2));
    // A pen 2 wide on a path inset by 1 covers the outermost 2 pixels and stays inside the window.
    // The radius shrinks by the same 1, so the edge runs parallel to the outline.
    p.drawPath(roundedOutline(QRectF(1, 1, Tress::kWidth - 2, Tress::kHeight - 2),
                              Tress::kCornerRadius - 1));
    // Panels behind the groups of controls.
    p.setPen(QPen(QColor(40, 100, 80), 1));
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawRoundedRect(QRectF(24.5, 300.5, 371, 52), 6, 6);
    p.drawRoundedRect(QRectF(24.5, 354.5, 371, 68), 6, 6);
  }

  void mousePressEvent(QMouseEvent* e) override {
    // The window has no system frame, so a left press in the top band is what moves it.
    if (e->button() == Qt::LeftButton && e->position().y() < Tress::kDragBand) {
      Common::dragForm(*this);
    }
    QWidget::mousePressEvent(e);
  }

  void mouseMoveEvent(QMouseEvent* e) override {
    // -2 clears the text but keeps the last tip's number, unlike -1.
    owner_.showTip(-2);
    QWidget::mouseMoveEvent(e);
  }

  void closeEvent(QCloseEvent* e) override {
    // The window only hides: the lists and what was started live for the whole run.
    e->ignore();
    owner_.close();
  }

 private:
  Tress& owner_;
};

}  // namespace tress

using tress::Button;

namespace {

// Indexed by the tip numbers of the button table in build; the last one, 7, is used while the
// Deliver button shows Stop.
const char* const kTips[] = {"Deliver the selected sites now",
                             "Add a new site",
                             "Delete the selected sites",
                             "Select every site of the list",
                             "Open the site in your browser",
                             "Choose your browser",
                             "Help",
                             "Stop the delivery"};

}  // namespace

Tress::Tress(EntryStore& store,
             DownloaderSettings& settings,
             DownloaderPaths paths,
             DeliveryLauncher& launcher,
             DeliveryLink& link,
             DeliveryProgress& progress,
             const KeshRegistry& registry,
             SoundPlayer& player,
             TressHooks hooks)
    : store_(store),
      settings_(settings),
      paths_(std::move(paths)),
      launcher_(launcher),
      progress_(progress),
      registry_(registry),
      player_(player),
      hooks_(std::move(hooks)),
      follower_(link, progress) {
  // Needs the members above, since the widgets' callbacks read them later. The lists stay empty
  // until load.
  build();
}

Tress::~Tress() = default;

QWidget& Tress::widget() {
  return *view_;
}

std::chrono::system_clock::time_point Tress::now() const {
  return hooks_.clock ? hooks_.clock() : std::chrono::system_clock::now();
}

// Creates the widgets as children of the view, which owns them; the pointers kept in members are
// borrowed from it. Callbacks go through this object, so they always see the current settings and
// list. Nothing is read from the store here and no timer is started.
void Tress::build() {
  view_ = std::make_unique<tress::View>(*this);
  QWidget* v = view_.get();
  v->setStyleSheet(
      "QListWidget { background: black; color: rgb(0,255,0); border: 1px solid rgb(70,160,120);"
      " selection-background-color: rgb(0,255,0); selection-color: black; }"
      "QLineEdit { background: black; color: rgb(0,255,0); border: 1px solid rgb(0,120,0);"
      " selection-background-color: rgb(0,255,0); selection-color: black; }"
      "QLineEdit:focus { border: 1px solid rgb(0,255,0); }"
      "QLabel { color: rgb(170,255,190); }"
      "QFrame#FrameEdit { border: 1px solid rgb(40,100,80); border-radius: 6px;"
      " background: rgba(0,0,0,70); }");

  // Title band buttons.
  auto* minimize = new Button(v, "ImageMinimize", Button::Glyph::kMinimize, QString());
  minimize->setGeometry(344, 8, 26, 20);
  minimize->onClick = [this] { view_->showMinimized(); };
  auto* closeButton = new Button(v, "ImageClose", Button::Glyph::kClose, QString());
  closeButton->setGeometry(374, 8, 26, 20);
  closeButton->onClick = [this] { close(); };

  clock_ = new tress::ClockFace(v);
  clock_->setGeometry(30, 42, 360, 34);

  const char* tabNames[] = {"Once", "Daily", "Weekly"};
  for (int i = 0; i < EntryStore::kListCount; ++i) {
    auto* tab = new tress::DropTab(v, i, tabNames[i]);
    tab->setGeometry(30 + i * 120, 80, 120, 24);
    tab->onClick = [this](int index) { showList(index); };
    tab->onReleased = [this](int index) {
      // Releasing a tab moves the focus into its list, but only when that list is the one shown
      // and has a row to work on.
      if (index == visible_ && lists_[static_cast<size_t>(index)]->count() > 0) {
        lists_[static_cast<size_t>(index)]->setFocus();
      }
    };
    tab->onText = [this](int index, const std::string& text) { addDropped(index, text); };
    tabs_[static_cast<size_t>(i)] = tab;

    auto* list = new QListWidget(v);
    list->setObjectName(QString("URLList%1").arg(i));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setGeometry(30, 104, 360, 100);
    // Clicks and moves of the current row all end in listClick, so the editor follows mouse and
    // keyboard alike. A change of selection alone touches only the button and the frame.
    QObject::connect(list, &QListWidget::itemClicked, v, [this] { listClick(); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, v, [this] { listClick(); });
    QObject::connect(list, &QListWidget::currentRowChanged, v, [this] { listClick(); });
    QObject::connect(list, &QListWidget::itemSelectionChanged, v, [this] {
      if (ready_) {
        updateDeliverButton();
        updateFrame();
      }
    });
    lists_[static_cast<size_t>(i)] = list;
  }

  // The entry editor.
  auto* frame = new QFrame(v);
  frame->setObjectName("FrameEdit");
  frame->setGeometry(30, 208, 360, 88);
  frame_ = frame;
  auto label = [&](QWidget* parent, const char* text, int x, int y, int w) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, 20);
    return l;
  };
  QLabel* titleLabel = label(frame, "&Title:", 8, 6, 44);
  title_ = new QLineEdit(frame);
  titleLabel->setBuddy(title_);
  title_->setObjectName("TextTitle");
  title_->setGeometry(56, 6, 296, 20);
  QLabel* urlLabel = label(frame, "&URL:", 8, 32, 44);
  url_ = new QLineEdit(frame);
  urlLabel->setBuddy(url_);
  url_->setObjectName("TextUrl");
  url_->setGeometry(56, 32, 296, 20);
  // textEdited comes from the user's typing and not from setText, so filling the boxes in
  // listClick is not written back to the store. Code that sets a box and wants it stored has to
  // call edited itself, as newEntry does.
  QObject::connect(title_, &QLineEdit::textEdited, v, [this] { edited(); });
  QObject::connect(url_, &QLineEdit::textEdited, v, [this] { edited(); });
  label(frame, "Type:", 8, 60, 36);
  const char* typeNames[] = {"Web Site", "Subscription"};
  for (int i = 0; i < 2; ++i) {
    auto* t = new tress::ChoiceLabel(frame, QString("LabelType%1").arg(i), typeNames[i]);
    t->setGeometry(i == 0 ? 42 : 102, 60, i == 0 ? 58 : 74, 20);
    t->onClick = [this, i] { chooseType(i); };
    // With two choices either arrow leads to the other one, so the direction is not used.
    t->onArrow = [this, i](int) { chooseType(1 - i); };
    type_[static_cast<size_t>(i)] = t;
  }
  type_[0]->setChosen(true);
  QLabel* repeatLabel = label(frame, "&Repeat:", 182, 60, 50);
  for (int i = 0; i < EntryStore::kListCount; ++i) {
    auto* r = new tress::ChoiceLabel(frame, QString("LabelRepeat%1").arg(i), tabNames[i]);
    // The labels start at 232, 273 and 314; the last is 46 wide and so ends at 360, the width of
    // the frame.
    r->setGeometry(232 + i * 41, 60, i == 2 ? 46 : 40, 20);
    r->onClick = [this, i] { chooseRepeat(i); };
    // Adding 3 keeps the remainder from going negative: a step of -1 from label 0 gives 2, and a
    // step of 1 from label 2 gives 0.
    r->onArrow = [this, i](int step) { chooseRepeat((i + step + 3) % 3); };
    repeat_[static_cast<size_t>(i)] = r;
  }
  repeatLabel->setBuddy(repeat_[0]);

  // The schedule and the daily time.
  prompt_ = new QLabel(v);
  prompt_->setObjectName("Label1_4");
  prompt_->setGeometry(30, 302, 240, 16);
  label(v, "Time:", 290, 302, 36);
  time_ = new QLineEdit(v);
  time_->setObjectName("TextTime");
  time_->setGeometry(326, 302, 64, 18);
  hours_ = new tress::CellStrip(v, "PictureHours", TressRules::kHours, TressRules::kHourCellWidth);
  // A little wider than its cells, so that a press just past the last cell still lands here
  // and is ignored.
  hours_->setGeometry(30, 322, 364, 16);
  // The strip asks the settings when it needs a cell's state and holds no copy, so after a toggle
  // an update is enough.
  hours_->flag = [this](size_t i) { return settings_.hours[i]; };
  hours_->onPress = [this](int x) { toggleHour(x); };
  days_ = new tress::CellStrip(v, "PictureDays", TressRules::kDays, TressRules::kDayCellWidth);
  // Lies on the same spot as the hour strip; showList never shows both.
  days_->setGeometry(30, 322, 364, 16);
  days_->flag = [this](size_t i) { return settings_.days[i]; };
  days_->onPress = [this](int x) { toggleDay(x); };
  hourScale_ = new tress::HourScale(v);
  hourScale_->setGeometry(30, 339, 360, 11);

  // The picture buttons.
  struct Spec {
    const char* name;
    Button::Glyph glyph;
    const char* caption;
    // The index of the button's text in kTips.
    int tip;
  };

  const Spec specs[] = {
      {"ImageDeliver", Button::Glyph::kDeliver, "Deliver", 0},
      {"ImageNew", Button::Glyph::kNew, "New", 1},
      {"ImageDelete", Button::Glyph::kDelete, "Delete", 2},
      {"ImageSelectAll", Button::Glyph::kSelectAll, "Select all", 3},
      {"ImageURL", Button::Glyph::kUrl, "Open URL", 4},
      {"ImageBrowser", Button::Glyph::kBrowser, "Browser", 5},
      {"ImageHelp", Button::Glyph::kHelp, "Help", 6},
  };
  // Buttons are 46 wide and 51 apart: the first starts at 32 and the seventh at 338, ending at
  // 384.
  int x = 32;
  for (const Spec& spec : specs) {
    auto* b = new Button(v, spec.name, spec.glyph, spec.caption);
    b->setGeometry(x, 360, 46, 40);
    x += 51;
    const int tip = spec.tip;
    // The glyph is looked up at each hover because the Deliver button changes to Stop and back.
    // The tip number is captured by value, as the table is gone by the time this runs.
    b->onHover = [this, tip, b] { showTip(b->glyph() == Button::Glyph::kStop ? 7 : tip); };
    if (spec.glyph == Button::Glyph::kDeliver) {
      deliverButton_ = b;
      b->onClick = [this] { deliverClicked(); };
    } else if (spec.glyph == Button::Glyph::kNew) {
      b->onClick = [this] { newEntry(); };
    } else if (spec.glyph == Button::Glyph::kDelete) {
      b->onClick = [this] { deleteSelected(); };
    } else if (spec.glyph == Button::Glyph::kSelectAll) {
      b->onClick = [this] { selectAll(); };
    } else if (spec.glyph == Button::Glyph::kUrl) {
      b->onClick = [this] { openUrl(); };
    } else if (spec.glyph == Button::Glyph::kBrowser) {
      // Acts on the press and not on the click, and hands the position on so that the menu can
      // open there.
      b->onPress = [this](const QPoint& at) {
        if (hooks_.showBrowserMenu) {
          hooks_.showBrowserMenu(at);
        }
      };
    } else if (spec.glyph == Button::Glyph::kHelp) {
      b->onClick = [this] { help(); };
    }
  }
  tip_ = new QLabel(v);
  tip_->setObjectName("PicTip");
  tip_->setAlignment(Qt::AlignCenter);
  tip_->setGeometry(30, 402, 360, 18);

  // The window's keys.
  auto shortcut = [&](const QKeySequence& keys, std::function<void()> action) {
    auto* sc = new QShortcut(keys, v);
    sc->setContext(Qt::WindowShortcut);
    QObject::connect(sc, &QShortcut::activated, v, std::move(action));
  };
  shortcut(QKeySequence(Qt::ALT | Qt::Key_F4), [this] { close(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { showList((visible_ + 1) % 3); });
  shortcut(QKeySequence(Qt::ALT | Qt::Key_O), [this] { showList(0); });
  shortcut(QKeySequence(Qt::ALT | Qt::Key_L), [this] { showList(1); });
  shortcut(QKeySequence(Qt::ALT | Qt::Key_W), [this] { showList(2); });

  timer_ = new QTimer(v);
  timer_->setInterval(kTickMs);
  QObject::connect(timer_, &QTimer::timeout, v, [this] { tick(); });
  followTimer_ = new QTimer(v);
  // One shot, because each poll names the delay until the next one.
  followTimer_->setSingleShot(true);
  QObject::connect(followTimer_, &QTimer::timeout, v, [this] { followStep(); });

  // The keys of a list: Delete, Insert and Ctrl+A.
  struct ListKeys : QObject {
    explicit ListKeys(Tress& t) : owner(t) {}

    // Returning true consumes the key, so the list does not act on it as well. Insert and Ctrl+A
    // must match their modifiers exactly, while Delete works with whatever is held.
    bool eventFilter(QObject* watched, QEvent* e) override {
      if (e->type() != QEvent::KeyPress || qobject_cast<QListWidget*>(watched) == nullptr) {
        return false;
      }
      const auto* key = static_cast<QKeyEvent*>(e);
      if (key->key() == Qt::Key_Delete) {
        owner.deleteSelected();
        return true;
      }
      if (key->key() == Qt::Key_Insert && key->modifiers() == Qt::NoModifier) {
        owner.newEntry();
        return true;
      }
      if (key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier) {
        owner.selectAll();
        return true;
      }
      return false;
    }

    Tress& owner;
  };

  auto* keys = new ListKeys(*this);
  // The view becomes the owner, so the filter lives as long as the lists it serves.
  keys->setParent(v);
  for (QListWidget* list : lists_) {
    list->installEventFilter(keys);
  }

  // These two come last because they touch the button, the tabs, the strips and the frame, which
  // must exist by then.
  setDeliverButtonStop(false);
  showList(0);
}

// Fills the window before it is shown, and does nothing while it is loaded. The early tick puts
// the time on the clock face without waiting for the first interval.
void Tress::load() {
  if (loaded_) {
    return;
  }
  placeWindow();
  tick();
  // Cleared before the update, which returns early as long as Stop is shown.
  stopShown_ = false;
  updateDeliverButton();
  ready_ = true;
  loadList();
  loaded_ = true;
  // loadList fills the lists with their signals blocked, so the editor and the strips are brought
  // in line here. The list last shown comes up again, since close does not reset visible_.
  showList(visible_);
  timer_->start();
}

void Tress::show() {
  if (!loaded_) {
    load();
  }
  // A window the user minimized comes back as it was.
  view_->setWindowState(view_->windowState() & ~Qt::WindowMinimized);
  view_->show();
  view_->raise();
  view_->activateWindow();
}

// Saves and hides; a second call returns at once. Clearing loaded_ makes the next show fill the
// window anew. Only the clock timer stops, and with it the daily check; followTimer_ goes on, so a
// running delivery is still followed to its end.
void Tress::close() {
  if (!loaded_) {
    return;
  }
  saveList();
  timer_->stop();
  view_->hide();
  loaded_ = false;
}

void Tress::placeWindow() {
  const QScreen* screen =
      view_->screen() != nullptr ? view_->screen() : QApplication::primaryScreen();
  // Without any screen an area of 1024 by 768 is assumed, so place still has something to work
  // with.
  const QRect free = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  int left = 0;
  int top = 0;
  TressRules::place(settings_.positionX, settings_.positionY,
                    ScreenRect{free.x(), free.y(), free.width(), free.height()}, kWidth, kHeight,
                    left, top);
  view_->move(left, top);
}

void Tress::loadList() {
  ready_ = false;
  time_->setText(q(settings_.time));
  time_->selectAll();
  // The file is read once per run. Later loads show the entries held in the store, which carry the
  // user's changes.
  if (!listsRead_) {
    store_.load(paths_.settingsFile());
    listsRead_ = true;
  }
  for (int i = 0; i < EntryStore::kListCount; ++i) {
    QListWidget* list = lists_[static_cast<size_t>(i)];
    // Without this, clear and setCurrentRow would set off the list's handlers while it is only
    // partly filled.
    const QSignalBlocker block(list);
    list->clear();
    for (const Entry& e : store_.entries(i)) {
      list->addItem(q(e.title));
    }
    if (list->count() > 0) {
      list->setCurrentRow(0);
    }
  }
  hours_->update();
  days_->update();
  ready_ = true;
}

// Writes the lists, daily time, last update date, window position and schedule. Time and position
// live in the widgets until now, so they must be copied into the settings before the matching
// save. A failed write is not reported and does not keep the others from running.
void Tress::saveList() {
  ready_ = false;
  (void)store_.save(paths_.settingsFile());
  settings_.time = s(time_->text());
  (void)settings_.saveTime();
  (void)settings_.saveLastUpdate();
  settings_.positionX = view_->x();
  settings_.positionY = view_->y();
  (void)settings_.savePosition();
  (void)settings_.saveSchedule();
  ready_ = true;
}

// Switches to one list; an index out of range is ignored. It always ends with ready_ raised,
// whatever it was before, so a caller that needs it lowered must do that after this call, as
// addDropped does.
void Tress::showList(int index) {
  if (index < 0 || index >= EntryStore::kListCount) {
    return;
  }
  hours_->setVisible(index == EntryStore::kDaily);
  hourScale_->setVisible(index == EntryStore::kDaily);
  days_->setVisible(index == EntryStore::kWeekly);
  prompt_->setText(index == EntryStore::kDaily    ? "Select delivery hours:"
                   : index == EntryStore::kWeekly ? "Select delivery days:"
                                                  : "");
  visible_ = index;
  for (int i = 0; i < EntryStore::kListCount; ++i) {
    lists_[static_cast<size_t>(i)]->setVisible(i == index);
    tabs_[static_cast<size_t>(i)]->selected = i == index;
    tabs_[static_cast<size_t>(i)]->update();
  }
  QListWidget* list = lists_[static_cast<size_t>(index)];
  if (list->count() > 0 && list->currentRow() >= 0) {
    // listClick fills the editor only while ready_ is raised.
    ready_ = true;
    listClick();
    // Focus moves on from the tab only if the tab had it, so that switching lists does not pull it
    // out of another field.
    if (tabs_[static_cast<size_t>(index)]->hasFocus()) {
      list->setFocus();
    }
  }
  updateDeliverButton();
  updateFrame();
  ready_ = true;
}

// Copies the current row's entry into the editor and marks the visible list's repeat label. With
// no current row the boxes keep their text. updateFrame has the last word on the frame, which is
// hidden again unless exactly one row is selected.
void Tress::listClick() {
  QListWidget* list = lists_[static_cast<size_t>(visible_)];
  const int row = list->currentRow();
  if (ready_ && list->count() > 0 && row >= 0) {
    frame_->show();
    ready_ = false;
    const Entry& e = store_.entries(visible_)[static_cast<size_t>(row)];
    title_->setText(q(e.title));
    title_->selectAll();
    url_->setText(q(e.url));
    if (e.url == "http://") {
      url_->end(false);
    } else {
      url_->selectAll();
    }
    ready_ = true;
    for (int i = 0; i < EntryStore::kListCount; ++i) {
      repeat_[static_cast<size_t>(i)]->setChosen(i == visible_);
    }
  }
  updateDeliverButton();
  updateFrame();
}

// Writes both boxes to the current row's entry at every keystroke and renames the list item to
// match. The file is not touched before saveList.
void Tress::edited() {
  QListWidget* list = lists_[static_cast<size_t>(visible_)];
  const int row = list->currentRow();
  if (!ready_ || row < 0) {
    return;
  }
  store_.setEntry(visible_, static_cast<size_t>(row), s(title_->text()), s(url_->text()));
  list->item(row)->setText(title_->text());
}

// Moves the current entry to another list. The labels change first, so they show the choice even
// when there is no row to move or the entry is already in that list.
void Tress::chooseRepeat(int index) {
  for (int i = 0; i < EntryStore::kListCount; ++i) {
    repeat_[static_cast<size_t>(i)]->setChosen(i == index);
  }
  QListWidget* from = lists_[static_cast<size_t>(visible_)];
  const int row = from->currentRow();
  if (!ready_ || from->count() == 0 || row < 0 || index == visible_) {
    return;
  }
  // Read now, because the item is deleted below and its selection would be lost.
  const bool selected = from->item(row)->isSelected();
  const int source = visible_;
  ready_ = false;
  const size_t moved = store_.moveEntry(source, static_cast<size_t>(row), index);
  {
    const QSignalBlocker block(from);
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete from->takeItem(row);
  }
  QListWidget* to = lists_[static_cast<size_t>(index)];
  {
    const QSignalBlocker block(to);
    // addItem appends, so the rows agree only as long as moveEntry puts the entry last: moved into
    // a list of 3, it must come back as row 3.
    to->addItem(q(store_.entries(index)[moved].title));
    // NoUpdate makes the row current without selecting it; the next line then restores the
    // selection the entry had before the move.
    to->setCurrentRow(static_cast<int>(moved), QItemSelectionModel::NoUpdate);
    to->item(static_cast<int>(moved))->setSelected(selected);
  }
  ready_ = true;
  showList(index);
  // The arrow keys count from the label that has the focus, so it must move along with the choice
  // for the next arrow to go on from there.
  repeat_[static_cast<size_t>(index)]->setFocus();
}

void Tress::chooseType(int index) {
  // The type only shows what the user chose; neither the lists nor `delivery` keep it.
  for (int i = 0; i < 2; ++i) {
    type_[static_cast<size_t>(i)]->setChosen(i == index);
  }
  type_[static_cast<size_t>(index)]->setFocus();
}

// Adds the URL found in a text to a list, as title and URL alike, and leaves it as the only
// selected row. When droppedUrl finds nothing, the list is still switched to but gains no row.
void Tress::addDropped(int index, const std::string& text) {
  if (!ready_ || index < 0 || index >= EntryStore::kListCount) {
    return;
  }
  showList(index);
  // Lowered only after showList, which would have raised it again.
  ready_ = false;
  if (auto url = EntryStore::droppedUrl(text)) {
    QListWidget* list = lists_[static_cast<size_t>(index)];
    const QSignalBlocker block(list);
    list->clearSelection();
    const size_t row = store_.addEntry(index, *url, *url);
    list->addItem(q(*url));
    list->setCurrentRow(static_cast<int>(row), QItemSelectionModel::NoUpdate);
    list->item(static_cast<int>(row))->setSelected(true);
  }
  ready_ = true;
  // The signals were blocked while the row was added, so the editor, the button and the frame are
  // refreshed by hand.
  listClick();
}

// Adds a row through addDropped and then replaces its URL. This relies on droppedUrl accepting the
// plain word: if no row were added, the current row's URL would be overwritten instead.
void Tress::newEntry() {
  addDropped(visible_, "Untitled");
  listClick();
  url_->setText("http://");
  url_->end(false);
  // setText does not emit textEdited, so the new URL reaches the store only through this call.
  edited();
}

void Tress::deleteSelected() {
  QListWidget* list = lists_[static_cast<size_t>(visible_)];
  // Taken once, before anything changes: the store and the widget both remove by these same
  // numbers.
  const std::vector<size_t> rows = selectedRows(visible_);
  if (rows.empty()) {
    return;
  }
  ready_ = false;
  store_.removeEntries(visible_, rows, paths_, launcher_);
  {
    const QSignalBlocker block(list);
    // Runs from the highest row down, since each removal shifts the rows after it. For rows 1 and
    // 3, taking 1 first would turn the old 3 into 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      delete list->takeItem(static_cast<int>(*it));
    }
    if (list->count() > 0) {
      list->setCurrentRow(0);
    }
  }
  ready_ = true;
  if (list->count() > 0) {
    listClick();
  }
  // An emptied list has no current row, so there is nothing left to edit.
  if (list->currentRow() < 0) {
    frame_->hide();
  }
  updateDeliverButton();
}

void Tress::selectAll() {
  lists_[static_cast<size_t>(visible_)]->selectAll();
  updateDeliverButton();
  updateFrame();
}

// One button for two jobs: a click while Stop is shown ends the delivery, any other click starts
// one. Only this path shows Stop; a delivery started by deliver or tick leaves the button as it
// is.
void Tress::deliverClicked() {
  if (stopShown_) {
    stopShown_ = false;
    updateDeliverButton();
    stop();
    return;
  }
  setDeliverButtonStop(true);
  Common::playGadgetSound(registry_, player_, paths_.soundFile());
  startDelivery(-1, std::string());
}

// Asks for the abort by starting delivery with the abort options. The following is not cut off
// here; it ends when poll next reports no further delay.
void Tress::stop() {
  abort_ = true;
  progress_.setProgressText("Aborting Download");
  launcher_.start(EntryStore::abortOptions());
}

void Tress::deliver(int kind, const std::string& pageName) {
  startDelivery(kind, pageName);
}

// Common path of all deliveries of this window. The visible list and its selected rows are
// recorded in the request whatever the kind, as they stand at the moment of the call.
void Tress::startDelivery(int kind, const std::string& pageName) {
  if (hooks_.autoConnect) {
    hooks_.autoConnect();
  }
  ready_ = false;
  abort_ = false;
  DeliveryRequest request;
  request.kind = kind;
  request.list = visible_;
  request.selected = selectedRows(visible_);
  request.pageName = pageName;
  request.digLevel = settings_.digIn;
  store_.deliver(request, paths_, launcher_);
  // Following runs on the timer; a delivery asked for while one is followed only gives the
  // title its grace again.
  followTimer_->start(follower_.start());
  ready_ = true;
}

// One poll of the follower: a delay sets the timer for the next, and no value means that the
// delivery is over and the button returns to Deliver.
void Tress::followStep() {
  if (!follower_.following()) {
    return;
  }
  if (auto next = follower_.poll()) {
    followTimer_->start(*next);
    return;
  }
  stopShown_ = false;
  updateDeliverButton();
}

void Tress::dropUrl(int list, const std::string& url) {
  addDropped(list, url);
}

void Tress::setDeliverButtonStop(bool stop) {
  stopShown_ = stop;
  if (stop) {
    deliverButton_->setGlyph(Button::Glyph::kStop, "Stop");
    deliverButton_->setEnabled(true);
  } else {
    deliverButton_->setGlyph(Button::Glyph::kDeliver, "Deliver");
    deliverButton_->setEnabled(true);
  }
}

// Leaves Stop alone while it is shown, so changes of selection during a delivery do not disturb
// it. Otherwise the button is enabled only with at least one row selected.
void Tress::updateDeliverButton() {
  if (stopShown_) {
    return;
  }
  deliverButton_->setGlyph(Button::Glyph::kDeliver, "Deliver");
  deliverButton_->setEnabled(!selectedRows(visible_).empty());
}

// The editor works on a single entry, so it shows only with exactly one row selected.
void Tress::updateFrame() {
  frame_->setVisible(lists_[static_cast<size_t>(visible_)]->selectedItems().size() == 1);
}

// A negative index clears the text, and -1 also forgets which tip came last. Showing the same tip
// again while its text is still up does nothing, so repeated hovers do not set the label anew.
void Tress::showTip(int index) {
  if (index < 0) {
    tip_->clear();
    if (index == -1) {
      lastTip_ = -1;
    }
    return;
  }
  if (index == lastTip_ && !tip_->text().isEmpty()) {
    return;
  }
  lastTip_ = index;
  tip_->setText(kTips[index]);
}

void Tress::openUrl() {
  // Taken from the box and not from the store. A leading space has to go first, or the scheme
  // would read " http" and be refused.
  const std::string url = trimmed(s(url_->text()));
  // Only web sites are opened: anything else (file:, a registered protocol handler) could
  // run or open what the user never meant to.
  if (url.empty() || !isWebUrl(url)) {
    return;
  }
  if (hooks_.open) {
    hooks_.open(url);
  } else {
    openWithDesktop(url);
  }
}

void Tress::help() {
  const std::string file = paths_.programDir + "/" + kHelpFile;
  if (!platform::pathExists(file)) {
    if (hooks_.message) {
      hooks_.message("Unable to activate help");
    } else {
      QMessageBox::information(view_.get(), kTitle, "Unable to activate help");
    }
    return;
  }
  if (hooks_.open) {
    hooks_.open(file);
  } else {
    openWithDesktop(file);
  }
}

// A press outside the cells gives no value and changes nothing. The new state is kept in the
// settings object and reaches the file with saveList; toggleDay works the same way.
void Tress::toggleHour(int x) {
  if (auto cell = TressRules::hourCell(x)) {
    settings_.hours[*cell] = !settings_.hours[*cell];
    hours_->update();
  }
}

void Tress::toggleDay(int x) {
  if (auto cell = TressRules::dayCell(x)) {
    settings_.days[*cell] = !settings_.days[*cell];
    days_->update();
  }
}

// Rows come in ascending order, on which deleteSelected relies when it walks them backwards.
std::vector<size_t> Tress::selectedRows(int list) const {
  std::vector<size_t> rows;
  const QListWidget* w = lists_[static_cast<size_t>(list)];
  for (int i = 0; i < w->count(); ++i) {
    if (w->item(i)->isSelected()) {
      rows.push_back(static_cast<size_t>(i));
    }
  }
  return rows;
}

void Tress::tick() {
  const bool active = view_->isActiveWindow();
  // Compared first, so the whole skin is repainted only when the window gains or loses activity.
  if (active != view_->active) {
    view_->active = active;
    view_->update();
  }
  const auto t = now();
  const std::tm local = localTime(t);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  // A tick within the same second leaves the clock face alone.
  if (shownTime_ != text) {
    shownTime_ = text;
    clock_->set(shownTime_, kDayNames[local.tm_wday % 7], kMonthNames[local.tm_mon % 12],
                QString::number(local.tm_mday));
  }
  // Once a day, after the daily time, follow what `delivery` is doing.
  const CalendarDate today{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  const auto last = DownloaderSettings::parseDate(settings_.lastUpdate, today.year);
  // Read from the field and not from the settings, so a time just typed counts from the next tick
  // on.
  const auto at = TressRules::secondsOfDay(s(time_->text()));
  // 06:30:15 gives 21600 + 1800 + 15 = 23415.
  const int secondsNow = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // The tuples compare year first, then month, then day, so 31 December comes before 1 January of
  // the next year. A last date that cannot be read counts as earlier; one in the future does not.
  const bool before = !last || std::tie(last->year, last->month, last->day) <
                                   std::tie(today.year, today.month, today.day);
  // A daily time of 23400 seconds starts the delivery at 23401 at the earliest, or at the first
  // tick after that. A time that cannot be read starts nothing.
  if (before && at && *at < secondsNow) {
    // Recorded and saved before the start, so that neither the next tick nor a restart on the same
    // day begins a second delivery.
    settings_.lastUpdate = DownloaderSettings::formatDate(today);
    (void)settings_.saveLastUpdate();
    startDelivery(0, std::string());
  }
}

}  // namespace corvia
