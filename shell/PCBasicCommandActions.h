// PCBasicCommandActions: the effects of the command-line words that the shell can carry
// out without the application object: "-x" ends the message loop. The other words are
// recognised and ignored until the objects that carry them out exist.
#pragma once

#include "shell/PCCommandLine.h"

namespace corvia {

class PCBasicCommandActions : public PCCommandLineActions {
 public:
  // PCCommandLineActions
  void runCommandText(const RWCString&) override {}

  void endBrowserSession() override {}

  void setBrowserPath(const RWCString&) override {}

  void startBrowserSession() override {}

  void restoreAndEndBrowserSession() override {}

  void chooseBrowser(const std::optional<RWCString>&) override {}

  void pointBrowserAtProxy() override {}

  void restoreBrowser() override {}

  void renderReport(const RWCString&, const RWCString&) override {}

  // Asks the process's event loop to end with exit code 0.
  void quit() override;
};

}  // namespace corvia
