// PCApplicationActions: the effects of the command-line words on a running application
// object: the command texts of "-h" and "-hf", the browser-session words ("-bn", "-bi",
// "-bo", "-bx", "-bs", "-bc", "-bu"), the report of "-r" and, as PCBasicCommandActions, "-x".
#pragma once

#include "shell/PCBasicCommandActions.h"

namespace corvia {

class PCApplication;

class PCApplicationActions : public PCBasicCommandActions {
 public:
  // `application` is borrowed and must outlive this object.
  explicit PCApplicationActions(PCApplication& application) : application_(application) {}

  // PCCommandLineActions
  // Runs the command text through a command processor of its own, without a listener: what
  // goes on afterwards (a new subscription's first delivery) is the application's, and the
  // reply reaches only the external logger.
  void runCommandText(const RWCString& text) override;
  void endBrowserSession() override;
  void setBrowserPath(const RWCString& path) override;
  void startBrowserSession() override;
  void restoreAndEndBrowserSession() override;
  void chooseBrowser(const std::optional<RWCString>& typeId) override;
  void pointBrowserAtProxy() override;
  void restoreBrowser() override;
  // Renders a template of the template directory into the file, replacing it; a name that
  // is not a plain file name, or a file that cannot be written, leaves the file alone.
  void renderReport(const RWCString& templateName, const RWCString& outputFile) override;

 private:
  PCApplication& application_;
};

}  // namespace corvia
