// XLaunchedApp: an outside program that is started from a directory, an executable name and
// an argument text, and whose running processes are found in the process table by the base
// name of the executable. The table and the starter sit behind XProcessSource, which tests
// replace; the system's source reads /proc and starts programs with an argument vector
// (the Windows-style command text is split by the Windows rules first), never through a
// shell, and reaps the children it started.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "classlib/RWCString.h"
#include "foundation/XPath.h"
#include "platform/Process.h"

namespace corvia {

// How launched programs see the machine's processes.
class XProcessSource {
 public:
  virtual ~XProcessSource() = default;

  // The process table; nothing when it cannot be read.
  virtual std::optional<std::vector<platform::ProcessInfo>> processes() = 0;

  // Starts `path` with `argv` (argv[0] included); false when it could not be started.
  virtual bool spawn(const std::string& path, const std::vector<std::string>& argv) = 0;
};

// The source in use: the one set with setProcessSource, else the system's.
XProcessSource& processSource();

// Installs `source` (borrowed; null puts the system's back).
void setProcessSource(XProcessSource* source);

// The base name of a module or executable path: everything up to and including the last
// "\" or "/" goes, then everything from the first "." on ("C:\x\netscape.exe" gives
// "netscape").
RWCString moduleBaseName(const RWCString& path);

class XLaunchedApp {
 public:
  XLaunchedApp() = default;
  virtual ~XLaunchedApp() = default;
  XLaunchedApp(const XLaunchedApp&) = delete;
  XLaunchedApp& operator=(const XLaunchedApp&) = delete;

  // Sets the directory from a path ("\" read as "/", a "/" appended), the executable name
  // and the argument text.
  virtual void init(const RWCString& directory,
                    const RWCString& exeName,
                    const RWCString& arguments);

  // True when a live process of the table carries the executable's base name, compared in
  // upper case, exactly and over the whole length, as the executable's file name, as its
  // first argument's file name, or as its kernel command name when that is shorter than the
  // kernel's 15-byte limit. An empty executable name answers false without reading the table;
  // an unreadable table answers false. The answer is kept in running().
  virtual bool isRunning();

  // Starts the program: the text commandLine() split by the Windows rules. True when the
  // process was started; nothing of it is kept.
  virtual bool launch();

  // Asks the program to end; the base class does nothing.
  virtual void quit() {}

  // The directory text, ending in "/" (empty when none was set).
  virtual RWCString directory() const { return directory_.directory(); }

  virtual RWCString exeName() const { return exeName_; }

  virtual RWCString arguments() const { return arguments_; }

  // A double quote, the directory joined with the executable name, a double quote and a
  // blank, then the arguments (the blank stays when they are empty).
  RWCString commandLine() const;

  bool running() const { return running_; }

 private:
  XPath directory_;
  RWCString exeName_;
  RWCString arguments_;
  bool running_ = false;
};

}  // namespace corvia
