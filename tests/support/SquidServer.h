// Debian's squid run as a child process, as the upstream proxy of end-to-end tests and as
// the anchor of the relay benchmark: a generated configuration listens on 127.0.0.1 at a
// free port (LoopbackServer), caches nothing (or, for the cache-hit benchmark, keeps every
// answer in memory as fresh for a day), opens a new connection to the origin for every
// request and keeps its files in a directory of its own (squid started as root works as its
// own user, which must be able to write there). Header-only, for the benchmarks too.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/LoopbackServer.h"
#include "tests/support/NginxServer.h"

namespace corvia::test {

class SquidServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/squid";

  static bool available() { return ::access(kBinary, X_OK) == 0; }

  // CI installs squid with nginx: when nginx is required, a missing squid is a failure too,
  // not a reason to skip.
  static bool required() { return NginxServer::required(); }

  enum class Caching { kNone, kCacheAll };

  // Starts squid; check running().
  explicit SquidServer(Caching caching = Caching::kNone) : caching_(caching) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvia-squid-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return;
    }
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0777);
    (void)server_.start([this](uint16_t port) { return configure(port); });
  }

  ~SquidServer() {
    stop();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  SquidServer(const SquidServer&) = delete;
  SquidServer& operator=(const SquidServer&) = delete;

  bool running() const { return server_.running(); }

  uint16_t port() const { return server_.port(); }

  // "http://127.0.0.1:<port>/", as an upstream proxy URL.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

  // squid's own log, for a failure message.
  std::string log() const {
    std::ifstream in(dir_ + "/cache.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Ends squid and waits for it.
  void stop() { server_.stop(); }

 private:
  // Writes the configuration for `port`; the command line that reads it.
  LoopbackServer::Command configure(uint16_t port) const {
    const std::string conf = dir_ + "/squid.conf";
    std::ofstream out(conf, std::ios::trunc);
    out << "http_port 127.0.0.1:" << port << "\n"
        << "pid_filename " << dir_ << "/squid.pid\n"
        << "cache_log " << dir_ << "/cache.log\n"
        << "coredump_dir " << dir_ << "\n"
        << "access_log none\n"
        << (caching_ == Caching::kNone
                ? "cache deny all\ncache_mem 8 MB\n"
                : "cache allow all\ncache_mem 64 MB\nmaximum_object_size_in_memory 1 MB\n"
                  "refresh_pattern . 1440 100% 1440 override-lastmod override-expire "
                  "ignore-reload\n")
        << "server_persistent_connections off\n"
        << "http_access allow localhost\n"
        << "http_access deny all\n"
        << "visible_hostname corvia-test\n"
        << "shutdown_lifetime 0 seconds\n"
        << "netdb_filename none\n"
        << "pinger_enable off\n"
        << "logfile_rotate 0\n";
    return {{kBinary, "-N", "-f", conf}, dir_ + "/squid.out"};
  }

  Caching caching_ = Caching::kNone;
  std::string dir_;
  LoopbackServer server_;  // last: it stops squid before its directory's name goes
};

}  // namespace corvia::test
