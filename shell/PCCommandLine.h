// The command line of delivery: the words it is started with, and the lines a second
// instance hands over. runCommandLine splits a line into words and hands each recognised
// word to a PCCommandLineActions, whose implementation reaches the application object.
#pragma once

#include <optional>
#include <vector>

#include "classlib/RWCString.h"

namespace corvia {

// The output file of "-r" when no "-ro" names one.
inline constexpr const char* kDefaultReportFile = "report.log";

// Effects of the command-line words. Each call happens while runCommandLine runs, in the
// order of the words; the implementation may post, start timers and quit the loop.
class PCCommandLineActions {
 public:
  virtual ~PCCommandLineActions() = default;

  // "-h text", and the content of the file of "-hf": runs a command text.
  virtual void runCommandText(const RWCString& text) = 0;

  // "-bn": no browser session.
  virtual void endBrowserSession() = 0;

  // "-bi path": sets the path of the browser executable.
  virtual void setBrowserPath(const RWCString& path) = 0;

  // "-bo": starts a browser session with the chosen browser.
  virtual void startBrowserSession() = 0;

  // "-bx": gives the browser its own settings back, then no browser session.
  virtual void restoreAndEndBrowserSession() = 0;

  // "-bs [type]": opens the browser choice, with `typeId` when the line named one, else
  // with the stored type id and path.
  virtual void chooseBrowser(const std::optional<RWCString>& typeId) = 0;

  // "-bc": points the chosen browser at the proxy (it does not start the browser).
  virtual void pointBrowserAtProxy() = 0;

  // "-bu": gives the current browser its own settings back.
  virtual void restoreBrowser() = 0;

  // "-r name" (with "-ro file"): after all words, renders template `templateName` into
  // `outputFile`, replacing it.
  virtual void renderReport(const RWCString& templateName, const RWCString& outputFile) = 0;

  // "-x": ends the message loop after the current message.
  virtual void quit() = 0;
};

// Splits `text` into maximal runs of bytes that are not blank, tab, CR, LF, vertical tab
// or form feed. There is no quoting.
std::vector<RWCString> splitCommandWords(const RWCString& text);

// Runs the words of `text` in order. Each word is compared exactly (with case) with the
// option words; an option that takes an argument applies only when a next word exists, and
// that word is examined again as a word of its own. "-hf name" reads the whole file and
// runs it as "-h" does; a file that cannot be read is ignored. Calls `actions` (borrowed).
void runCommandLine(const RWCString& text, PCCommandLineActions& actions);

// The start-up flag: true when the two characters "-e" occur anywhere in `line`, also
// inside another word or a path.
bool hasStartupFlag(const RWCString& line);

}  // namespace corvia
