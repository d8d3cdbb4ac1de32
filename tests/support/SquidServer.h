// Debian's squid run as a child process, as the upstream proxy of end-to-end tests and as
// the anchor of the relay benchmark: a generated configuration listens on 127.0.0.1 at a
// port picked free just before the start (tried again on another port when that one was
// taken meanwhile), caches nothing (or, for the cache-hit benchmark, keeps every answer in
// memory as fresh for a day), opens a new connection to the origin for every request and
// keeps its files in a directory of its own (squid started as root works as its own user,
// which must be able to write there). Header-only, for the benchmarks too.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/FreePort.h"
#include "tests/support/NginxServer.h"

extern char** environ;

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
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      start();
    }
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

  bool running() const { return pid_ > 0; }

  uint16_t port() const { return port_; }

  // "http://127.0.0.1:<port>/", as an upstream proxy URL.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // squid's own log, for a failure message.
  std::string log() const {
    std::ifstream in(dir_ + "/cache.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Ends squid and waits for it.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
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

  // Waits up to 30 seconds (a loaded machine is slow to start a process) for squid to
  // accept connections; false when it ended or never did.
  bool listening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // squid gave up (the port was taken meanwhile)
        return false;
      }
      if (accepts()) {
        return true;
      }
      ::poll(nullptr, 0, 20);
    }
    return false;
  }

  void start() {
    port_ = freeLoopbackPort();
    if (port_ == 0) {
      return;
    }
    const std::string conf = dir_ + "/squid.conf";
    {
      std::ofstream out(conf, std::ios::trunc);
      out << "http_port 127.0.0.1:" << port_ << "\n"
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
    }
    std::string a0 = kBinary;
    std::string a1 = "-N";
    std::string a2 = "-f";
    std::string a3 = conf;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir_ + "/squid.out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, kBinary, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      return;
    }
    pid_ = pid;
    if (!listening()) {
      stop();
    }
  }

  Caching caching_ = Caching::kNone;
  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace corvia::test
