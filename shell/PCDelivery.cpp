#include "shell/PCDelivery.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "foundation/XPath.h"
#include "platform/EventLoop.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "proxy/PCCommand.h"
#include "shell/PCApplication.h"
#include "shell/PCApplicationActions.h"
#include "shell/PCOemConfig.h"
#include "shell/ShellEvents.h"
#include "transport/CWinSock.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

namespace {

RWCString joinWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    if (!line.empty()) {
      line += ' ';
    }
    line += w;
  }
  return RWCString(std::move(line));
}

}  // namespace

PCProductNames defaultProductNames(bool proxyEntryExists) {
  return PCProductNames{proxyEntryExists ? "VelkoProxyCls" : "VelkoCls", "Velko"};
}

RWCString startingUpTitle(const RWCString& productName) {
  return RWCString(productName.str() + " Agent - Starting Up");
}

RWCString runningTitle(const RWCString& productName) {
  return RWCString(productName.str() + " Agent");
}

PCDelivery::PCDelivery(PCUiFactory makeUi) : makeUi_(std::move(makeUi)) {}

PCDelivery::~PCDelivery() = default;

int PCDelivery::run(const std::vector<std::string>& words) {
  switchboard_ = XWMSwitchboard::create();
  winsock_ = std::make_unique<CWinSock>(CWinSock::kVersion11);
  (void)winsock_->Startup();  // a failure shows later, in the sockets themselves

  RWCString line = joinWords(words);
  startupFlag_ = hasStartupFlag(line);

  // Every data directory is relative to the program directory.
  programDirectory_ = platform::programDirectory();
  if (!programDirectory_.empty() && !platform::changeDirectory(programDirectory_)) {
    throw std::runtime_error("Can't make the program directory " + programDirectory_ + " current!");
  }

  // The product configuration lives in the template directory; the main window class and
  // the product name fall back to the built-in ones when it leaves them empty.
  XPath templateDirectory;
  templateDirectory.set(":TEMPLATE", false);
  config_ = std::make_unique<PCOemConfig>();
  config_->load(templateDirectory);
  PCProductNames defaults = defaultProductNames(platform::pathExists("proxy"));
  if (config_->productClass().isNull()) {
    config_->productClass() = defaults.productClass;
  }
  if (config_->productName().isNull()) {
    config_->productName() = defaults.productName;
  }
  names_ = PCProductNames{config_->productClass(), config_->productName()};

  // The lock decides the role; a second instance that finds the first gone takes it over.
  for (;;) {
    std::string error;
    switch (platform::ChannelEndpoint::open(names_.productClass.str(), endpoint_, &error)) {
      case platform::ChannelEndpoint::OpenResult::kOwned:
        return runEngine(line);
      case platform::ChannelEndpoint::OpenResult::kFailed:
        throw std::runtime_error("Can't open the instance channel: " + error);
      case platform::ChannelEndpoint::OpenResult::kTaken:
        if (std::optional<int> code = handOver(line)) {
          return *code;
        }
        break;
    }
  }
}

std::optional<int> PCDelivery::handOver(const RWCString& line) {
  if (line.length() == 0) {
    return 0;  // nothing to hand over
  }
  if (line.length() + 1 > platform::kChannelMaxBody) {
    std::cerr << "delivery: the command line is too long to hand over\n";
    return 1;
  }
  platform::ChannelFrame request{kHandOverRequest, line.str()};
  request.body.push_back('\0');
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverTimeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::cerr << "delivery: the running instance did not answer\n";
      return 0;
    }
    platform::ChannelFrame answer;
    switch (platform::channelSend(names_.productClass.str(), request, &answer, left)) {
      case platform::ChannelSendResult::kAnswered:
        return 0;
      case platform::ChannelSendResult::kTimedOut:
        std::cerr << "delivery: the running instance did not answer\n";
        return 0;
      case platform::ChannelSendResult::kFailed:
        std::cerr << "delivery: the command line could not be handed over\n";
        return 1;
      case platform::ChannelSendResult::kNoEndpoint:
      case platform::ChannelSendResult::kClosed:
        break;
    }
    // The running instance is not serving yet, or it ended without taking the line.
    std::this_thread::sleep_for(std::chrono::milliseconds(kHandOverRetryMs));
    std::unique_ptr<platform::ChannelEndpoint> probe;
    std::string error;
    if (platform::ChannelEndpoint::open(names_.productClass.str(), probe, &error) !=
        platform::ChannelEndpoint::OpenResult::kTaken) {
      return std::nullopt;  // free (or failing): the caller decides again
    }
  }
}

std::optional<platform::ChannelFrame> PCDelivery::receive(const platform::ChannelFrame& request) {
  if (request.kind == kTitleRequest) {
    return platform::ChannelFrame{kTitleAnswer, currentTitle()};
  }
  if (request.kind == platform::kDeliveryShowRequest) {
    // The front end keeps the main window hidden, and shows it on request.
    if (mainWindow_) {
      const bool show = request.body != std::to_string(platform::kSwHide);
      mainWindow_->window().show(show ? platform::kSwShow : platform::kSwHide);
    }
    return platform::ChannelFrame{platform::kDeliveryShowAnswer, ""};
  }
  if (request.kind == platform::kDeliveryModalRequest) {
    return platform::ChannelFrame{platform::kDeliveryModalAnswer,
                                  ui_ ? ui_->modalTitle() : std::string()};
  }
  if (request.kind == platform::kDeliveryRaiseModalRequest) {
    if (ui_) {
      ui_->raiseModal();
    }
    return platform::ChannelFrame{platform::kDeliveryRaiseModalAnswer, ""};
  }
  if (request.kind != kHandOverRequest) {
    return std::nullopt;
  }
  // The body is the line and its NUL; the length was bounded by the channel. A line that
  // is not terminated is dropped, but the answer goes back all the same so that the
  // second instance ends.
  const std::string& body = request.body;
  if (!actions_) {
    // A box of the start-up is open; the engine does not take lines before it has started.
    std::cerr << "delivery: a handed-over line arrived during start-up and was not run\n";
  } else if (!body.empty() && body.back() == '\0') {
    RWCString line(body.data(), std::strlen(body.data()));
    try {
      runCommandLine(line, *actions_);
    } catch (const std::exception& e) {
      std::cerr << "delivery: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "delivery: a handed-over command failed\n";
    }
    finishDeferredTermination();
  }
  return platform::ChannelFrame{kHandOverAnswer, ""};
}

int PCDelivery::runEngine(const RWCString& line) {
  // Before the toolkit starts threads that would otherwise take these signals.
  signals_ = platform::TerminationSignals::watch([this](int) { terminate(); });
  endpoint_->serve([this](const platform::ChannelFrame& request) { return receive(request); });
  title_ = startingUpTitle(names_.productName);
  if (makeUi_) {
    ui_ = makeUi_();
    mainWindow_ = std::make_unique<PCMainWindow>(*ui_, names_.productClass, names_.productName,
                                                 programDirectory_);
    if (config_->showSplash()) {
      ui_->showStartupPicture(programDirectory_.empty()
                                  ? std::string(kStartupPicture)
                                  : programDirectory_ + "/" + kStartupPicture);
    }
  }
  application_ = std::make_unique<PCApplication>();
  if (mainWindow_) {
    // Start-up already shows the chosen browser in the menu, and may show a box.
    application_->setMainWindow(mainWindow_.get());
    application_->setUi(ui_->onScreen() ? ui_.get() : nullptr);
  }
  try {
    application_->startup(RWCString(programDirectory_), config_.get(), startupFlag_);
  } catch (const std::exception& e) {
    // main reports it on standard error and ends with 1; on a screen it is shown first (a
    // box waits for someone to close it, so none is shown where nobody can see it).
    if (ui_ && ui_->onScreen()) {
      ui_->messageBox(nullptr, e.what(), names_.productName.str(), platform::kMbIconHand);
    }
    throw;
  }
  actions_ = std::make_unique<PCApplicationActions>(*application_);
  if (mainWindow_) {
    mainWindow_->setClient(this);
    PCPreferences& prefs = application_->preferences();
    mainWindow_->sizePlaceAndShow(prefs.statWinLeft(), prefs.statWinTop(), prefs.statwwshow());
  }

  finishDeferredTermination();
  // Once: where the proxy listens and how to end the engine, or why it does not listen.
  const std::string report = application_->listenReport(platform::programPath());
  std::cerr << "delivery: " << report << std::endl;

  runCommandLine(line, *actions_);
  finishDeferredTermination();
  title_ = runningTitle(names_.productName);
  if (application_) {
    application_->setTitle(title_.str());
  }
  int exitCode = 0;
  if (mainWindow_) {
    mainWindow_->window().setTitle(currentTitle());
    mainWindow_->startTimer();
    ui_->closeStartupPicture();
    exitCode = ui_->run();
  } else {
    exitCode = platform::EventLoop::instance().run();
  }

  // Teardown, in order: the application (unless the end of the session did it), the
  // windows, the socket layer, the switchboard, the command keywords, and last the endpoint, whose
  // lock marks this process as the running instance until the very end.
  actions_.reset();
  if (application_) {
    if (mainWindow_) {
      mainWindow_->setClient(nullptr);  // the placement was saved when the window went
    }
    saveFailed_ = !application_->shutdown() || saveFailed_;
    application_.reset();
  }
  mainWindow_.reset();
  ui_.reset();
  (void)winsock_->Shutdown();
  winsock_.reset();
  switchboard_.reset();
  PCCommand::clearKeywords();
  endpoint_.reset();
  signals_.reset();
  // A change that could not be saved is lost: the exit code says so.
  return exitCode == 0 && saveFailed_ ? kExitSaveFailed : exitCode;
}

void PCDelivery::terminate() {
  if (ended_) {
    return;
  }
  if (application_ && application_->modalOpen()) {
    // A box or the browser choice runs on the stack above the application object: the
    // session ends once it has been closed.
    terminatePending_ = true;
    return;
  }
  ended_ = true;
  if (mainWindow_) {
    mainWindow_->window().sendMessage(platform::kWmEndSession, 1, 0);
  } else {
    endSession();
  }
  platform::EventLoop::instance().quit(0);
}

void PCDelivery::paintMonitor(platform::Window& window) {
  if (application_) {
    application_->paintMonitor(window);
  }
}

std::string PCDelivery::currentTitle() const {
  if (application_ && !application_->title().empty()) {
    return application_->title();
  }
  return title_.str();
}

void PCDelivery::finishDeferredTermination() {
  if (terminatePending_ && !(application_ && application_->modalOpen())) {
    terminatePending_ = false;
    terminate();
  }
}

void PCDelivery::tick() {
  if (application_) {
    application_->tick();
  }
  finishDeferredTermination();
}

int PCDelivery::sessionState() const {
  return application_ ? application_->sessionState() : PCApplication::kSessionNone;
}

void PCDelivery::onCommand(uint32_t id) {
  if (application_) {
    application_->onCommand(id);
  }
  finishDeferredTermination();
}

void PCDelivery::storePlacement(int32_t left, int32_t top, int32_t showCmd) {
  if (application_) {
    PCPreferences& prefs = application_->preferences();
    prefs.statWinLeft() = left;
    prefs.statWinTop() = top;
    prefs.statwwshow() = showCmd;
  }
}

void PCDelivery::endSession() {
  if (application_) {
    saveFailed_ = !application_->shutdown() || saveFailed_;
    application_.reset();
  }
}

}  // namespace corvia
