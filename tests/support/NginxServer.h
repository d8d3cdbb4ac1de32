// Debian's nginx run as a child process for end-to-end tests and benchmarks: a generated
// configuration serves one directory on 127.0.0.1 at a free port (LoopbackServer). Header-only,
// so that benchmarks, which are built without the test support library, can use it too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tests/support/LoopbackServer.h"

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
    // nginx writes its pid file only once it has bound its port.
    (void)server_.start([this](uint16_t port) { return configure(port); },
                        [this](pid_t pid) {
                          std::string written;
                          std::ifstream(pidFile()) >> written;
                          return written == std::to_string(pid);
                        });
  }

  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool running() const { return server_.running(); }

  uint16_t port() const { return server_.port(); }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }

  // Ends nginx and waits for it.
  void stop() { server_.stop(); }

 private:
  std::string pidFile() const { return workDir_ + "/nginx.pid"; }

  // Writes the configuration for `port`; the command line that reads it.
  LoopbackServer::Command configure(uint16_t port) const {
    const std::string conf = workDir_ + "/nginx.conf";
    const std::string errorLog = workDir_ + "/nginx-error.log";
    ::unlink(pidFile().c_str());
    std::ofstream out(conf, std::ios::trunc);
    out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        << "pid " << pidFile() << ";\n"
        << "error_log " << errorLog << ";\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n"
        << "  client_body_temp_path " << workDir_ << "/body;\n"
        << "  proxy_temp_path " << workDir_ << "/proxy;\n"
        << "  fastcgi_temp_path " << workDir_ << "/fastcgi;\n"
        << "  uwsgi_temp_path " << workDir_ << "/uwsgi;\n"
        << "  scgi_temp_path " << workDir_ << "/scgi;\n"
        << "  types { text/html htm html; image/gif gif; }\n"
        << "  default_type application/octet-stream;\n"
        << "  server {\n    listen 127.0.0.1:" << port << ";\n"
        << "    root " << root_ << ";\n  }\n}\n";
    return {{kBinary, "-p", workDir_ + "/", "-c", conf, "-e", errorLog}, workDir_ + "/nginx.out"};
  }

  std::string root_;
  std::string workDir_;
  LoopbackServer server_;  // last: it stops nginx before the names it uses go
};

}  // namespace corvia::test
