/*
 * Starts an outside program and tells whether it runs, both through the process source in use.
 * init stores the parts; launch joins them into one command text and has it split again into an
 * argument vector. isRunning compares base names only, so a copy started by someone else or from
 * another directory counts too.
 */
#include "browsers/XLaunchedApp.h"

namespace corvia {

namespace {

class SystemProcessSource : public XProcessSource {
 public:
  std::optional<std::vector<platform::ProcessInfo>> processes() override {
    platform::reapChildren();  // an ended child of ours must not count as running
    return platform::listProcesses();
  }

  bool spawn(const std::string& path, const std::vector<std::string>& argv) override {
    platform::reapChildren();
    return platform::spawnProcess(path, argv).has_value();
  }
};

XProcessSource* installedSource = nullptr;

// The kernel keeps at most 15 bytes of a command name; a name of that length may be cut.
constexpr size_t kCommNameLimit = 15;

// upperBase must be in upper case already, since only the path's name is converted here.
bool baseNameIs(const std::string& path, const RWCString& upperBase) {
  return !path.empty() && toUpper(moduleBaseName(RWCString(path))) == upperBase;
}

}  // namespace

XProcessSource& processSource() {
  static SystemProcessSource system;
  return installedSource != nullptr ? *installedSource : system;
}

void setProcessSource(XProcessSource* source) {
  installedSource = source;
}

RWCString moduleBaseName(const RWCString& path) {
  const std::string& s = path.str();
  size_t slash = s.find_last_of("\\/");
  std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
  // The cut is at the first dot, not the last: "app.v2.exe" gives "app".
  size_t dot = base.find('.');
  if (dot != std::string::npos) {
    base.resize(dot);
  }
  return RWCString(std::move(base));
}

void XLaunchedApp::init(const RWCString& directory,
                        const RWCString& exeName,
                        const RWCString& arguments) {
  directory_.set(directory, true);
  exeName_ = exeName;
  arguments_ = arguments;
}

bool XLaunchedApp::isRunning() {
  // Reset first, so that each early return leaves running() false as well.
  running_ = false;
  if (exeName_.isNull()) {
    return false;
  }
  const RWCString target = toUpper(moduleBaseName(exeName_));
  std::optional<std::vector<platform::ProcessInfo>> table = processSource().processes();
  if (!table) {
    return false;
  }
  for (const platform::ProcessInfo& p : *table) {
    if (p.zombie) {
      continue;
    }
    if (baseNameIs(p.exePath, target) || baseNameIs(p.argv0, target) ||
        (p.comm.size() < kCommNameLimit && baseNameIs(p.comm, target))) {
      running_ = true;
      break;
    }
  }
  return running_;
}

RWCString XLaunchedApp::commandLine() const {
  return "\"" + directory() + exeName_ + "\" " + arguments_;
}

bool XLaunchedApp::launch() {
  // The quotes keep a directory with blanks in one argument, so argv.front() is the full path
  // without them. With neither directory nor name it is empty and nothing is started.
  std::vector<std::string> argv = platform::splitWindowsCommandLine(commandLine().str());
  if (argv.empty() || argv.front().empty()) {
    return false;
  }
  const std::string path = argv.front();
  return processSource().spawn(path, argv);
}

}  // namespace corvia
