/*
 * Turns command-line words into calls on the borrowed application object. The session words mostly
 * just set a state that a later application tick acts on, so they return before a browser has
 * started. The browser choice, the proxy set-up and the report do their work during the call.
 */
#include "shell/PCApplicationActions.h"

#include "foundation/XFileStream.h"
#include "proxy/PCCommandProcessor.h"
#include "shell/PCApplication.h"

namespace corvia {

void PCApplicationActions::runCommandText(const RWCString& text) {
  PCCommandProcessor processor;
  // The processor must know its application before it runs a text.
  processor.bind(application_);
  (void)processor.run(text, nullptr, 0);
}

void PCApplicationActions::endBrowserSession() {
  application_.setSessionState(BrowserSessionState::kIdle);
}

void PCApplicationActions::setBrowserPath(const RWCString& path) {
  application_.preferences().browserPath() = path;
}

void PCApplicationActions::startBrowserSession() {
  application_.setSessionState(BrowserSessionState::kStartSession);
}

// Unlike endBrowserSession, this restores the browser's settings before going idle.
void PCApplicationActions::restoreAndEndBrowserSession() {
  application_.browserManager().restoreBrowser();
  application_.setSessionState(BrowserSessionState::kIdle);
}

void PCApplicationActions::chooseBrowser(const std::optional<RWCString>& typeId) {
  application_.chooseBrowserFromCommandLine(typeId);
}

void PCApplicationActions::pointBrowserAtProxy() {
  application_.pointBrowserAtProxy();
}

void PCApplicationActions::restoreBrowser() {
  application_.browserManager().restoreBrowser();
}

void PCApplicationActions::renderReport(const RWCString& templateName,
                                        const RWCString& outputFile) {
  // Checked before the file is opened for writing, so a rejected name cannot touch an existing
  // report.
  if (!UTemplateEngine::isPlainTemplateName(templateName)) {
    return;
  }
  XFileStream out;
  if (!out.open(outputFile, XFileStream::kWrite)) {
    return;
  }
  application_.templateEngine().render(out, templateName);
}

}  // namespace corvia
