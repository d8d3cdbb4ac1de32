// Tress: the front end's main window "Corvia Downloader", a frameless 420 x 455 window with
// rounded corners whose skin is painted by its own code. It shows the three entry lists of
// an EntryStore under a strip of three tabs (each a drop target for URLs), the editor of the
// selected entry, the delivery hours (with the Daily list) or days (with the Weekly list),
// the daily time, a clock and picture buttons; it delivers entries through `delivery` and
// follows the delivery without blocking (DeliveryFollower).
//
// The window is a view: the store, the settings and everything it starts live for the
// whole run, so closing it saves the lists and hides it, and loading it again shows them.
// Texts are Windows-1252 in the store and the settings, converted at the widgets.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "downloader/DeliveryFollower.h"
#include "downloader/DownloaderPaths.h"
#include "downloader/MainWindowPort.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPoint;
class QTimer;
class QWidget;

namespace corvia {

class DeliveryLauncher;
class DeliveryLink;
class DownloaderSettings;
class EntryStore;
class KeshRegistry;
class SoundPlayer;

namespace tress {
class Button;
class CellStrip;
class ChoiceLabel;
class ClockFace;
class DropTab;
class View;
}  // namespace tress

// What the window leaves to the rest of the program. Every hook may be empty.
struct TressHooks {
  // Before each delivery: offer the dial-up dialog when the line is to be dialed first.
  std::function<void()> autoConnect;
  // The browser button: the browser menu as a popup at `globalPos`.
  std::function<void(const QPoint& globalPos)> showBrowserMenu;
  // Opens an http or https URL, or the help file, in the desktop's opener. By default
  // "xdg-open" with the URL or path as its one argument.
  std::function<void(const std::string& target)> open;
  // Tells the user something (by default a message box).
  std::function<void(const std::string& text)> message;
  // The current time (by default the system clock); the clock shows its local time.
  std::function<std::chrono::system_clock::time_point()> clock;
};

class Tress : public MainWindowPort {
 public:
  static constexpr int kWidth = 420;
  static constexpr int kHeight = 455;
  static constexpr int kCornerRadius = 34;
  // Pressing the left button this far from the top drags the window.
  static constexpr int kDragBand = 37;
  static constexpr int kTickMs = 100;

  // Everything is borrowed and must outlive the window. Requires: a QApplication exists.
  Tress(EntryStore& store,
        DownloaderSettings& settings,
        DownloaderPaths paths,
        DeliveryLauncher& launcher,
        DeliveryLink& link,
        DeliveryProgress& progress,
        const KeshRegistry& registry,
        SoundPlayer& player,
        TressHooks hooks = {});
  ~Tress() override;
  Tress(const Tress&) = delete;
  Tress& operator=(const Tress&) = delete;

  // MainWindowPort. load() reads the lists from the settings file the first time and places
  // the window; close() saves the lists and settings and hides it.
  bool isLoaded() const override { return loaded_; }

  void load() override;
  void show() override;
  void close() override;
  void deliver(int kind, const std::string& pageName) override;
  void dropUrl(int list, const std::string& url) override;
  void setDeliverButtonStop(bool stop) override;

  // The window itself, for the program and for tests; its controls carry the object names
  // "URLList0".."URLList2", "DropBox0".."DropBox2", "TextTitle", "TextUrl", "TextTime",
  // "LabelRepeat0".."2", "LabelType0".."1", "FrameEdit", "PictureHours", "PictureDays",
  // "ImageDeliver", "ImageNew", "ImageDelete", "ImageSelectAll", "ImageURL", "ImageBrowser",
  // "ImageHelp", "ImageMinimize", "ImageClose" and "PicTip".
  QWidget& widget();

  // The list shown (0 Once, 1 Daily, 2 Weekly).
  int visibleList() const { return visible_; }

  // Whether the Deliver button shows Stop, and whether a delivery is being followed.
  bool showsStop() const { return stopShown_; }

  bool following() const { return follower_.following(); }

  // One tick of the clock and the daily trigger (the window's timer runs it every kTickMs).
  void tick();

 private:
  friend class tress::View;

  void build();
  void placeWindow();
  void loadList();
  void saveList();
  void showList(int index);
  void listClick();
  void edited();
  void chooseRepeat(int index);
  void chooseType(int index);
  void addDropped(int index, const std::string& text);
  void newEntry();
  void deleteSelected();
  void selectAll();
  void deliverClicked();
  void stop();
  void startDelivery(int kind, const std::string& pageName);
  void followStep();
  void updateDeliverButton();
  void updateFrame();
  void showTip(int index);
  void openUrl();
  void help();
  void toggleHour(int x);
  void toggleDay(int x);
  std::vector<size_t> selectedRows(int list) const;
  std::chrono::system_clock::time_point now() const;

  EntryStore& store_;
  DownloaderSettings& settings_;
  const DownloaderPaths paths_;
  DeliveryLauncher& launcher_;
  DeliveryProgress& progress_;
  const KeshRegistry& registry_;
  SoundPlayer& player_;
  TressHooks hooks_;
  DeliveryFollower follower_;

  std::unique_ptr<tress::View> view_;
  std::array<QListWidget*, 3> lists_{};
  std::array<tress::DropTab*, 3> tabs_{};
  std::array<tress::ChoiceLabel*, 3> repeat_{};
  std::array<tress::ChoiceLabel*, 2> type_{};
  QLineEdit* title_ = nullptr;
  QLineEdit* url_ = nullptr;
  QLineEdit* time_ = nullptr;
  QWidget* frame_ = nullptr;
  QLabel* prompt_ = nullptr;
  QLabel* tip_ = nullptr;
  tress::CellStrip* hours_ = nullptr;
  tress::CellStrip* days_ = nullptr;
  QWidget* hourScale_ = nullptr;
  tress::ClockFace* clock_ = nullptr;
  tress::Button* deliverButton_ = nullptr;
  QTimer* timer_ = nullptr;
  QTimer* followTimer_ = nullptr;

  int visible_ = 0;
  int lastTip_ = -1;
  bool ready_ = false;
  bool abort_ = false;
  bool stopShown_ = false;
  bool loaded_ = false;
  bool listsRead_ = false;
  std::string shownTime_;
};

}  // namespace corvia
