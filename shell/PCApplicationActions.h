// PCApplicationActions: the effects of the command-line words on a running application
// object: the browser-session words ("-bn", "-bi", "-bo", "-bx", "-bs", "-bc", "-bu") and, as
// PCBasicCommandActions, "-x". The command texts and reports wait for the command processor
// and the template engine.
#pragma once

#include "shell/PCBasicCommandActions.h"

namespace corvia {

class PCApplication;

class PCApplicationActions : public PCBasicCommandActions {
 public:
  // `application` is borrowed and must outlive this object.
  explicit PCApplicationActions(PCApplication& application) : application_(application) {}

  // PCCommandLineActions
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
