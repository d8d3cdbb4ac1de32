// Debian's nginx run as a child process for end-to-end tests and benchmarks: a generated
// configuration serves one directory on 127.0.0.1 at a port picked free just before the
// start (tried again on another port when that one was taken meanwhile). Header-only, so
// that benchmarks, which are built without the test support library, can use it too.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/FreePort.h"

extern char** environ;

namespace corvia::test {

class NginxServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";

  static bool available() { return ::access(kBinary, X_OK) == 0; }

  // True when CORVIA_REQUIRE_NGINX is set (CI sets it, having installed nginx): a missing
  // nginx is then a failure, not a reason to skip.
  static bool required() {
    const char* value = std::getenv("CORVIA_REQUIRE_NGINX");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
  }

  // Serves `root` (a directory) with nginx's own files in `workDir`; check running().
  NginxServer(const std::string& root, const std::string& workDir)
      : root_(root), workDir_(workDir) {
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      start();
    }
  }

  ~NginxServer() { stop(); }

  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool running() const { return pid_ > 0; }

  uint16_t port() const { return port_; }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Ends nginx and waits for it.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  // True once nginx has written its pid file (it does so only after binding its port) and
  // accepts connections there. Waits up to 30 seconds: a loaded machine (parallel tests
  // under the sanitizers) can be slow to start a process.
  bool listening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string expected = std::to_string(pid_);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // nginx gave up (the port was taken meanwhile)
        return false;
      }
      std::string written;
      std::ifstream(pidFile()) >> written;
      if (written == expected && accepts()) {
        return true;
      }
      ::poll(nullptr, 0, 10);
    }
    return false;
  }

  bool accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  std::string pidFile() const { return workDir_ + "/nginx.pid"; }

  void start() {
    port_ = freeLoopbackPort();
    if (port_ == 0) {
      return;
    }
    const std::string conf = workDir_ + "/nginx.conf";
    ::unlink(pidFile().c_str());
    {
      std::ofstream out(conf, std::ios::trunc);
      out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
          << "pid " << pidFile() << ";\n"
          << "error_log " << workDir_ << "/nginx-error.log;\n"
          << "events { worker_connections 1024; }\n"
          << "http {\n  access_log off;\n"
          << "  client_body_temp_path " << workDir_ << "/body;\n"
          << "  proxy_temp_path " << workDir_ << "/proxy;\n"
          << "  fastcgi_temp_path " << workDir_ << "/fastcgi;\n"
          << "  uwsgi_temp_path " << workDir_ << "/uwsgi;\n"
          << "  scgi_temp_path " << workDir_ << "/scgi;\n"
          << "  types { text/html htm html; image/gif gif; }\n"
          << "  default_type application/octet-stream;\n"
          << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
          << "    root " << root_ << ";\n  }\n}\n";
    }
    const std::string prefix = workDir_ + "/";
    const std::string errorLog = workDir_ + "/nginx-error.log";
    std::string a0 = kBinary;
    std::string a1 = "-p";
    std::string a3 = "-c";
    std::string a5 = "-e";
    std::string a6 = errorLog;
    std::string a2 = prefix;
    std::string a4 = conf;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(),
                    a4.data(), a5.data(), a6.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, kBinary, nullptr, nullptr, argv, environ) != 0) {
      return;
    }
    pid_ = pid;
    if (!listening()) {
      stop();
    }
  }

  std::string root_;
  std::string workDir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace corvia::test
