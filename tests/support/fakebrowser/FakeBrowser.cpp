// A stand-in for a browser that tests start in place of the real one: built once as
// netscape.exe and once as iexplore.exe. Started with "--version" it prints its version
// ($CORVIA_FAKE_BROWSER_VERSION, else a built-in one) and ends. Otherwise it reads the proxy
// settings the browser would read, appends them to the file $CORVIA_FAKE_BROWSER_REPORT,
// shows its frame window to other processes (the per-user channel's window endpoints, under
// the class the real browser's frame has) and runs until that window is asked to quit or the
// process gets SIGTERM.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "platform/EventLoop.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/TerminationSignals.h"
#include "platform/WindowLookup.h"

namespace {

#if defined(FAKE_BROWSER_NETSCAPE)
constexpr const char* kDefaultVersion = "4.05";
constexpr const char* kFrameClass = "AfxFrameOrView40";
constexpr const char* kFrameTitle = "Netscape's Hidden Frame";
#else
constexpr const char* kDefaultVersion = "5.0.2014.0216";
constexpr const char* kFrameClass = "IEFrame";
constexpr const char* kFrameTitle = "Fake Page - Microsoft Internet Explorer";
#endif

std::string text(const std::optional<platform::RegValue>& v) {
  if (!v) {
    return "<none>";
  }
  if (v->type == platform::kRegDword && v->data.size() == 4) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) {
      n = (n << 8) | static_cast<unsigned char>(v->data[static_cast<size_t>(i)]);
    }
    return std::to_string(n);
  }
  std::string s = v->data;
  if (!s.empty() && s.back() == '\0') {
    s.pop_back();
  }
  return s;
}

std::string value(const char* key, const char* name) {
  std::optional<platform::RegKey> k = platform::RegKey::open(platform::RegRoot::kCurrentUser, key);
  return k ? text(k->query(name)) : "<none>";
}

// What this browser is configured with, one "name=value" a line.
std::string settings(const std::string& exe) {
  std::string out;
#if defined(FAKE_BROWSER_NETSCAPE)
  const char* proxyKey = "Software\\Netscape\\Netscape Navigator\\Proxy Information";
  out += "proxy=" + value(proxyKey, "HTTP_Proxy") + ":" + value(proxyKey, "Http_ProxyPort") + "\n";
  out += "proxytype=" + value(proxyKey, "Proxy Type") + "\n";
  const size_t slash = exe.rfind('/');
  const std::string ini =
      (slash == std::string::npos ? "." : exe.substr(0, slash)) + "/netscape.ini";
  auto iniValue = [&ini](const char* section, const char* key) {
    return platform::getProfileString(ini, section, key).value_or("<none>");
  };
  out += "iniproxy=" + iniValue("Proxy Information", "HTTP_Proxy") + ":" +
         iniValue("Proxy Information", "Http_ProxyPort") + "\n";
  out += "home=" + value("Software\\Netscape\\Netscape Navigator\\Main", "Home Page") + "\n";
#else
  (void)exe;
  const char* settingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  out += "proxy=" + value(settingsKey, "ProxyServer") + "\n";
  out += "proxyenable=" + value(settingsKey, "ProxyEnable") + "\n";
  out += "home=" + value("Software\\Microsoft\\Internet Explorer\\Main", "Start Page") + "\n";
#endif
  return out;
}

void report(const std::string& lines) {
  if (const char* path = std::getenv("CORVIA_FAKE_BROWSER_REPORT")) {
    std::ofstream(path, std::ios::app) << lines << std::flush;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--version") {
    const char* version = std::getenv("CORVIA_FAKE_BROWSER_VERSION");
    std::cout << "Fake Browser " << (version != nullptr ? version : kDefaultVersion) << "\n";
    return 0;
  }
  platform::EventLoop& loop = platform::EventLoop::instance();
  auto signals = platform::TerminationSignals::watch([&loop](int) { loop.quit(0); });
  auto window = platform::announceWindow(kFrameClass, kFrameTitle, [&loop] { loop.quit(0); });
  if (!window) {
    std::cerr << "fake browser: a window of class " << kFrameClass << " exists already\n";
    return 1;
  }
  std::string lines = "started\n";
  lines += "page=" + std::string(argc > 1 ? argv[1] : "") + "\n";
  lines += settings(argv[0]);
  report(lines);
  int code = loop.run();
  report("quit\n");
  return code;
}
