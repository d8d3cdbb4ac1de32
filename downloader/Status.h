// Status: the front end's controller, the hidden "Delivery Status" window that lives for the
// whole run. It configures and starts delivery at load, runs the commands that reach it
// (from its own command line, second instances and delivery's logger reports), follows
// delivery's title once a second to show a running delivery's progress, starts the scheduled
// Daily and Weekly deliveries, and tells delivery to give the browser back and quit when it
// closes. It never waits: commands go to the launcher, which starts them in order, and what
// must happen after a delivery happens on a later tick.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "downloader/DownloaderPaths.h"
#include "foundation/PseudoHost.h"

namespace corvia {

class DeliveryLauncher;
class DeliveryLink;
class DownloaderSettings;
class KeshRegistry;
class MainWindowPort;

// The controller's own window: two labels ("Corvia Download Status:" and the progress
// label) in the lower right corner of the screen, shown only while a delivery runs or a
// package is adopted. Also the few desktop services the controller needs.
class StatusWindow {
 public:
  virtual ~StatusWindow() = default;

  // Places the window in the lower right corner, 50 pixels from the right and bottom edges.
  virtual void placeLowerRight() = 0;

  virtual void setProgress(const std::string& text) = 0;
  virtual std::string progress() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;

  // A box with `text`, an OK button and the program's title; returns when it is closed.
  virtual void messageBox(const std::string& text) = 0;

  // The start-up picture, shown while a browser session is switched on.
  virtual void showSplash() = 0;
  virtual void closeSplash() = 0;

  // Ends the program once what was started has been handed over.
  virtual void endProgram() = 0;
};

class Status {
 public:
  // The current time; the schedules use its local hour, date and weekday.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The host name under which delivery serves its own pages and the packages recorded in
  // the browser.
  static constexpr std::string_view kPseudoHost = kPseudoHostName;
  // The idle text of the command channel: a command with this text does nothing.
  static constexpr std::string_view kIdleCommand = "MessageCatcher";
  // How often onTick is to be called.
  static constexpr std::chrono::milliseconds kTickInterval{1000};
  // The longest part of delivery's title that the progress label shows.
  static constexpr size_t kTitleLimit = 1000;
  // Ticks to wait after a delivery for a main window that was loaded only for it, before it
  // is closed again although delivery's title shows no count (delivery may not have taken
  // the commands yet).
  static constexpr int kCloseGraceTicks = 5;

  // Everything is borrowed and must outlive the controller.
  Status(DownloaderPaths paths,
         DownloaderSettings& settings,
         KeshRegistry& registry,
         DeliveryLauncher& launcher,
         DeliveryLink& link,
         Clock clock,
         MainWindowPort& mainWindow,
         StatusWindow& window);

  ~Status() = default;
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  // Loads the controller: places its window, writes delivery's logger command into
  // oem.cfg, reads the settings and the schedule, and starts and configures delivery. A
  // step that fails is skipped. May show the first-run browser box (modal).
  void onLoad();

  // Runs one command text. A text whose first word is "-a" is a logger report: it adopts a
  // package recorded in the browser or does nothing. Requires: onLoad ran.
  void onCommand(const std::string& text);

  // One tick of the 1000-ms timer: the show request, delivery's title and the schedules.
  void onTick();

  // Closes the controller: delivery gives the browser its settings back, then quits.
  void onClose();

  // The page name that a "|" command delivers, or nothing for a name that could leave the
  // page it names (only letters, digits, "_", "." and "-", at most 64).
  static std::optional<std::string> pageNameOf(std::string_view command);

  // The recorded page that a logger report names: the name of the package page in the
  // user directory (as "qspec3.htm") when the report is a pc_specify report whose package
  // is a recorded page of `pseudoHost`, with the package argument as it came; else nothing.
  struct Adoption {
    std::string pageName;
    std::string packageArgument;
  };

  static std::optional<Adoption> adoptionOf(std::string_view report, std::string_view pseudoHost);

  // The URL of the first item of a package page's bytes, or empty.
  static std::string firstItemUrl(std::string_view page);

  bool browseThroughProxy() const { return browseThroughProxy_; }

 private:
  // A local calendar date and hour.
  struct Moment {
    int year = 0;
    int yearDay = 0;
    int hour = 0;     // 1 to 24; midnight counts as 24
    int weekDay = 0;  // 0 Sunday to 6 Saturday
  };

  Moment now() const;
  void writeLoggerCommand();
  void adopt(const std::string& upper, std::string_view text);
  void deliver(int kind, const std::string& pageName);
  void withMainWindow(const std::function<void()>& action);
  void followDelivery();
  void runSchedule();
  void start(std::string_view options);

  DownloaderPaths paths_;
  DownloaderSettings& settings_;
  KeshRegistry& registry_;
  DeliveryLauncher& launcher_;
  DeliveryLink& link_;
  Clock clock_;
  MainWindowPort& mainWindow_;
  StatusWindow& window_;

  bool browseThroughProxy_ = false;
  bool showRequest_ = false;
  // The date and hour of the last daily delivery, and the date of the last weekly one.
  std::optional<Moment> lastDaily_;
  std::optional<Moment> lastWeekly_;
  // The main window was loaded only for a delivery: close it once delivery's title shows no
  // count, after the grace ticks.
  bool closeAfterDelivery_ = false;
  int closeGrace_ = 0;
};

}  // namespace corvia
