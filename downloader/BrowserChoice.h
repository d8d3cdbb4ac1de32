// BrowserChoice: what the front end's browser menu does. Choosing a browser starts delivery
// with that browser's choice, then watches delivery's modal dialog (every kPollMs): once the
// chooser has appeared (its title begins with "Choose") it is raised, and once it has closed
// (no modal dialog, or delivery gone) delivery is told to point that browser at its proxy
// when the user browses through it. A chooser that does not appear within kAppearBoundMs is
// given up, and nothing more is started. While a chooser is open or awaited, a new choice
// only raises it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/EventLoop.h"

namespace corvia {

class DeliveryLauncher;
class DeliveryLink;

class BrowserChoice {
 public:
  enum class Browser { kExplorer, kNavigator };

  static constexpr uint32_t kPollMs = 250;
  static constexpr uint64_t kAppearBoundMs = 15000;
  // The options of each choice, and of pointing the chosen browser at the proxy.
  static constexpr const char* kExplorerOptions = " -bn -bs MSEXPLOR";
  static constexpr const char* kNavigatorOptions = " -bs NETNAVIG";
  static constexpr const char* kConnectOptions = " -bc";

  // `browseThroughProxy` tells, when the chooser has closed, whether the user browses
  // through delivery's proxy. The launcher and link are borrowed for the object's life.
  BrowserChoice(DeliveryLauncher& launcher,
                DeliveryLink& link,
                std::function<bool()> browseThroughProxy);
  ~BrowserChoice();
  BrowserChoice(const BrowserChoice&) = delete;
  BrowserChoice& operator=(const BrowserChoice&) = delete;

  // A menu item was chosen.
  void choose(Browser browser);

  // True from a choice until its chooser has closed or was given up.
  bool waiting() const { return waiting_; }

 private:
  void poll();
  void finish();

  static bool isChooser(const std::string& modalTitle);

  DeliveryLauncher& launcher_;
  DeliveryLink& link_;
  std::function<bool()> browseThroughProxy_;
  platform::Handle target_ = 0;
  bool waiting_ = false;
  bool appeared_ = false;
  uint64_t startedMs_ = 0;
};

}  // namespace corvia
