// Entry point of the front end CorviaDownloader. One runs per user: the process that holds
// the controller's endpoint of the per-user channel. A second start hands its words to it
// ("SHOW" when it has none) before it builds any window, and ends. The running one builds
// the controller ("Delivery Status"), which starts and configures delivery, and the main
// window, shown when it was started without words; with words, they are its first command.
// Ending it (the command "EXIT", or SIGTERM, SIGINT, SIGHUP) saves the lists, tells
// delivery to give the browser back and to quit, and waits, within a bound, until delivery
// has taken those commands.
#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include "downloader/BrowserChoice.h"
#include "downloader/ChannelDeliveryLink.h"
#include "downloader/Common.h"
#include "downloader/DeliveryFollower.h"
#include "downloader/Dialer.h"
#include "downloader/DialerWidget.h"
#include "downloader/Dialup.h"
#include "downloader/DownloaderPaths.h"
#include "downloader/DownloaderSettings.h"
#include "downloader/EntryStore.h"
#include "downloader/FrontEndChannel.h"
#include "downloader/KeshRegistry.h"
#include "downloader/ProcessDeliveryLauncher.h"
#include "downloader/Res.h"
#include "downloader/SoundPlayer.h"
#include "downloader/Status.h"
#include "downloader/StatusWidget.h"
#include "downloader/Tress.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"
#include "platform/TerminationSignals.h"
#include "platform/window/QtUi.h"

namespace corvia {

namespace {

constexpr const char* kProgramName = "CorviaDownloader";
// What a second start without words asks of the running one.
constexpr const char* kShowCommand = "SHOW";
constexpr const char* kExitCommand = "EXIT";
// How long a second start without words shows the start-up picture.
constexpr int kSplashMs = 1000;
// How often a box that stands in the way of the session's end is looked for and closed.
constexpr int kCloseBoxesMs = 100;
// How long the end of the program waits for delivery to take its last commands.
constexpr auto kDrainBound = std::chrono::seconds(15);

// The controller's window shows the progress that the main window's follower reports.
class StatusProgress : public DeliveryProgress {
 public:
  explicit StatusProgress(StatusWindow& window) : window_(window) {}

  void setProgressText(const std::string& text) override { window_.setProgress(text); }

  void showProgress() override { window_.show(); }

 private:
  StatusWindow& window_;
};

std::string startupPicture(const DownloaderPaths& paths) {
  return paths.deliveryDir() + "/startup.png";
}

// A second start: hands `line` over and ends.
int handOver(const DownloaderPaths& paths, const std::string& line) {
  if (!line.empty()) {
    return FrontEndChannel::sendCommand(line) ? 0 : 1;
  }
  const bool sent = FrontEndChannel::sendCommand(kShowCommand);
  // The picture tells the user that the running one was asked to show itself.
  std::unique_ptr<platform::Ui> ui = platform::createQtUi(kProgramName);
  ui->showStartupPicture(startupPicture(paths));
  QTimer shown;
  shown.setSingleShot(true);
  QObject::connect(&shown, &QTimer::timeout, [] { platform::EventLoop::instance().quit(0); });
  shown.start(kSplashMs);
  (void)ui->run();
  ui->closeStartupPicture();
  return sent ? 0 : 1;
}

int runFrontEnd(const DownloaderPaths& paths,
                std::unique_ptr<FrontEndChannel> channel,
                const std::string& line) {
  // The end of the user's session ends the program as "EXIT" does, between two messages.
  // Watched before the toolkit starts threads that would otherwise take the signals.
  // A box open then (the first start's browser question, which nobody may be there to
  // answer) would keep EXIT waiting: from then on every box that is open, or opens before
  // EXIT is reached, is closed as if cancelled.
  std::unique_ptr<QTimer> closeBoxes;
  std::unique_ptr<platform::TerminationSignals> terminationSignals =
      platform::TerminationSignals::watch([&channel, &closeBoxes](int) {
        if (closeBoxes != nullptr && !closeBoxes->isActive()) {
          closeBoxes->start();
        }
        channel->enqueue(kExitCommand);
      });
  std::unique_ptr<platform::Ui> ui = platform::createQtUi(kProgramName);
  closeBoxes = std::make_unique<QTimer>();
  closeBoxes->setInterval(kCloseBoxesMs);
  QObject::connect(closeBoxes.get(), &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      box->reject();
    }
  });
  platform::Ui* uiPointer = ui.get();

  KeshRegistry registry([uiPointer](const std::string& text) {
    uiPointer->messageBox(nullptr, text, kProgramName, platform::kMbOk);
  });
  DownloaderSettings settings;
  settings.load(paths.settingsFile());
  ChannelDeliveryLink link(ChannelDeliveryLink::deliveryWindowClass(paths));
  ProcessDeliveryLauncher launcher(paths.deliveryProgram(), link);
  std::unique_ptr<SoundPlayer> player = createSoundPlayer();
  EntryStore store;

  StatusWidget statusWindow;
  statusWindow.setSplash(
      [uiPointer, picture = startupPicture(paths)] { uiPointer->showStartupPicture(picture); },
      [uiPointer] { uiPointer->closeStartupPicture(); });
  statusWindow.setEndProgram([] { platform::EventLoop::instance().quit(0); });
  StatusProgress progress(statusWindow);

  Status* statusPointer = nullptr;
  BrowserChoice choice(launcher, link, [&statusPointer] {
    return statusPointer != nullptr && statusPointer->browseThroughProxy();
  });
  Res res(choice);

  // Before a delivery, the dial-up dialog when the line is to be dialed first.
  PhoneBookRas ras;
  DialerWidget dialerWindow;
  Dialer dialer(ras, dialerWindow);
  dialerWindow.attach(dialer);

  TressHooks hooks;
  hooks.showBrowserMenu = [&res](const QPoint& globalPos) { res.popup(globalPos); };
  hooks.autoConnect = [&registry, &dialer] {
    const std::string entry = Common::autoConnect(registry);
    if (!entry.empty()) {
      (void)dialer.isConnected(entry);
    }
  };
  Tress mainWindow(store, settings, paths, launcher, link, progress, registry, *player, hooks);

  Status status(paths, settings, registry, launcher, link, std::chrono::system_clock::now,
                mainWindow, statusWindow);
  statusPointer = &status;

  status.onLoad();
  statusWindow.attach(status);
  channel->setReceiver([&status](const std::string& text) { status.onCommand(text); });
  if (line.empty()) {
    mainWindow.load();
    mainWindow.show();
  } else {
    channel->enqueue(line);
  }
  const int code = ui->run();

  // What EXIT started (the browser given back, then delivery's end) must still reach it.
  if (!launcher.drain(kDrainBound)) {
    std::cerr << kProgramName << ": delivery did not take its last commands in time\n";
  }
  return code;
}

}  // namespace

}  // namespace corvia

int main(int argc, char** argv) {
  using corvia::FrontEndChannel;
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    corvia::DownloaderPaths paths{platform::programDirectory()};
    const std::string line = corvia::Common::commandLineOf(words);
    std::unique_ptr<FrontEndChannel> channel;
    std::string error;
    switch (FrontEndChannel::open(channel, &error)) {
      case FrontEndChannel::OpenResult::kTaken:
        return corvia::handOver(paths, line);
      case FrontEndChannel::OpenResult::kFailed:
        std::cerr << "CorviaDownloader: can't open the command channel: " << error << '\n';
        return 1;
      case FrontEndChannel::OpenResult::kOwned:
        return corvia::runFrontEnd(paths, std::move(channel), line);
    }
  } catch (const std::exception& e) {
    std::cerr << "CorviaDownloader: " << e.what() << '\n';
  }
  return 1;
}
