// PCDelivery: the program delivery from its first line to its last. It creates the
// process-wide singletons, makes the program directory current, decides between the two
// roles by the lock of the per-user channel endpoint named after the main window class,
// and then either hands its command line to the running instance (second instance) or
// becomes the engine: it serves the endpoint, runs its own command line, runs the message
// loop and tears down in a fixed order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classlib/RWCString.h"
#include "platform/Channel.h"
#include "platform/TerminationSignals.h"
#include "platform/Window.h"
#include "shell/PCCommandLine.h"
#include "shell/PCMainWindow.h"

namespace corvia {

class CWinSock;
class PCApplication;
class PCOemConfig;
class XWMSwitchboard;

// The main window class and product name used until the product configuration provides
// them: class "VelkoProxyCls" when `proxyEntryExists` (an entry "proxy" in the program
// directory), else "VelkoCls"; name "Velko".
struct PCProductNames {
  RWCString productClass;
  RWCString productName;
};

PCProductNames defaultProductNames(bool proxyEntryExists);

// The main window's title while the engine starts: name + " Agent - Starting Up".
RWCString startingUpTitle(const RWCString& productName);

// The main window's title once the start-up command line ran: name + " Agent".
RWCString runningTitle(const RWCString& productName);

// Builds the desktop's Ui; called only once this process is the running instance.
using PCUiFactory = std::function<std::unique_ptr<platform::Ui>()>;

class PCDelivery : public PCMainWindowClient {
 public:
  // `makeUi` builds the windows' Ui; without one the engine runs with no window.
  explicit PCDelivery(PCUiFactory makeUi = {});
  ~PCDelivery() override;
  PCDelivery(const PCDelivery&) = delete;
  PCDelivery& operator=(const PCDelivery&) = delete;

  // Runs the program; `words` are the command-line arguments without the program name,
  // joined with single blanks into the command line. Returns the exit code: the message
  // loop's for the engine (kExitSaveFailed instead of 0 when a save at shutdown failed), 0
  // for a second instance whose line was taken (or that timed out waiting for the answer),
  // 1 when its line could not be handed over. Throws std::runtime_error when start-up fails.
  int run(const std::vector<std::string>& words);

  // The exit code of an engine that could not save what it keeps (a change is lost).
  static constexpr int kExitSaveFailed = 3;

  // The main window title (kept here until the main window exists).
  const RWCString& title() const { return title_; }

  // The title the main window shows, and the channel's title request answers: the
  // application's once it has set one, else the start-up title kept here.
  std::string currentTitle() const;

  // Whether "-e" occurred in the start-up line.
  bool startupFlag() const { return startupFlag_; }

  const PCProductNames& productNames() const { return names_; }

  // PCMainWindowClient: the main window's requests, passed to the application object.
  void paintMonitor(platform::Window& window) override;
  void tick() override;
  int sessionState() const override;
  void onCommand(uint32_t id) override;
  void storePlacement(int32_t left, int32_t top, int32_t showCmd) override;
  void endSession() override;

 private:
  // Second instance: hands `line` to the running instance and waits for its answer.
  // Returns the exit code, or nothing when the running instance went away and this
  // process took the lock in its place.
  std::optional<int> handOver(const RWCString& line);

  // Running instance: answers one request of the endpoint.
  std::optional<platform::ChannelFrame> receive(const platform::ChannelFrame& request);

  int runEngine(const RWCString& line);

  // SIGTERM, SIGINT or SIGHUP: the session ends, once; while a box or dialog of the
  // application is open, only once it has been closed.
  void terminate();

  // Ends the session when a termination waited for a box that is closed now.
  void finishDeferredTermination();

  // Declared first, so that it is deleted last.
  std::unique_ptr<PCOemConfig> config_;
  std::unique_ptr<XWMSwitchboard> switchboard_;
  std::unique_ptr<CWinSock> winsock_;
  std::unique_ptr<platform::ChannelEndpoint> endpoint_;
  std::unique_ptr<PCCommandLineActions> actions_;
  std::unique_ptr<platform::TerminationSignals> signals_;
  PCUiFactory makeUi_;
  std::unique_ptr<platform::Ui> ui_;
  std::unique_ptr<PCMainWindow> mainWindow_;
  std::unique_ptr<PCApplication> application_;
  bool ended_ = false;
  bool terminatePending_ = false;
  bool saveFailed_ = false;
  std::string programDirectory_;
  PCProductNames names_;
  RWCString title_;
  bool startupFlag_ = false;
};

}  // namespace corvia
