// Fixtures of the proxy's tests: an application stand-in that implements PCProxyOwner with
// plain fields and pages from a map, a raw "browser" that speaks to the proxy over a
// loopback socket without blocking, and a test base that runs the proxy server on an
// ephemeral loopback port inside a temporary program directory (which holds "browser.log":
// the log is pointed at it).
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XLog.h"
#include "foundation/XOutStream.h"
#include "platform/EventLoop.h"
#include "proxy/PCProxyOwner.h"
#include "proxy/PCProxyServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Clients.h"
#include "tests/support/SwitchboardFixture.h"
#include "tests/support/TempDir.h"
#include "transport/CListenPort.h"
#include "transport/UListener.h"

namespace corvia::test {

class FakeProxyOwner : public PCProxyOwner {
 public:
  UCacheMgr* cacheManager() override { return cache; }

  const RWCString& pseudoHost() override { return host; }

  bool renderPage(const RWCString& name, XOutStream& out) override {
    rendered.push_back(std::string(name.data()));
    const auto it = pages.find(std::string(name.data()));
    if (it == pages.end()) {
      return false;
    }
    out.write(it->second.data(), static_cast<int32_t>(it->second.size()));
    return true;
  }

  // A banner is one of the pages too (there is no token here to withhold).
  bool renderBanner(const RWCString& name, XOutStream& out) override {
    return renderPage(name, out);
  }

  bool hasPage(const RWCString& name) override {
    return pages.find(std::string(name.data())) != pages.end();
  }

  bool isOnline() override { return online; }

  const RWCString& browserAgent() override { return agent; }

  void setBrowserAgent(const RWCString& a) override { agent = a; }

  bool aggCacher() override { return aggCacherOn; }

  int32_t takeAggCacheNumber() override { return aggNumber++; }

  bool firstTime() override { return firstTimeOn; }

  bool firstTimeShown() override { return firstTimeSeen; }

  void markFirstTimeShown() override { firstTimeSeen = true; }

  const XURL& httpProxy() override { return upstream; }

  void setCurrentRequest(const CHttpRequest& request) override { current = request; }

  void recordLastNetworkRequest(const CHttpRequest& request) override { lastNetwork = request; }

  int32_t timestamping() override { return stamping; }

  RWCString inCacheMarkup(int32_t which) override { return markupPart(inMarkup, which); }

  RWCString outCacheMarkup(int32_t which) override { return markupPart(outMarkup, which); }

  void connectForBrowser() override { ++lineRequests; }

  PCCommandOwner* commandOwner() override { return commands; }

  static RWCString markupPart(const std::pair<std::string, std::string>& m, int32_t which) {
    return which == 2   ? m.first.c_str()
           : which == 3 ? m.second.c_str()
                        : (m.first + m.second).c_str();
  }

  UCacheMgr* cache = nullptr;
  RWCString host = "corvia.local";
  std::map<std::string, std::string> pages;
  std::vector<std::string> rendered;
  bool online = false;
  RWCString agent;
  bool aggCacherOn = false;
  int32_t aggNumber = 0;
  bool firstTimeOn = false;
  bool firstTimeSeen = false;
  XURL upstream;
  CHttpRequest current;
  CHttpRequest lastNetwork;
  int32_t stamping = 0;
  // Opening and closing parts; the defaults of the preferences.
  std::pair<std::string, std::string> inMarkup;
  std::pair<std::string, std::string> outMarkup{"<em>", "</em>"};
  int lineRequests = 0;
  PCCommandOwner* commands = nullptr;
};

struct CountingListener : UListener {
  void notify(int event, int /*argument*/) override {
    ++calls;
    lastEvent = event;
  }

  int calls = 0;
  int lastEvent = -1;
};

// A browser on a non-blocking loopback socket; the proxy runs on the same thread, so every
// step pumps the loop instead of waiting.
class RawBrowser {
 public:
  explicit RawBrowser(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking from the start: with the listener's backlog full a blocking connect
    // would stall the one thread that runs the proxy.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    connected_ =
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS;
  }

  ~RawBrowser() { closeNow(); }

  RawBrowser(const RawBrowser&) = delete;
  RawBrowser& operator=(const RawBrowser&) = delete;

  bool connected() const { return connected_; }

  // Sends all of `bytes`, running the proxy's loop while the socket is not ready.
  void send(const std::string& bytes) {
    size_t off = 0;
    for (int turns = 0; off < bytes.size() && turns < 2000; ++turns) {
      const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) {
        return;
      }
      platform::EventLoop::instance().runOnce(std::chrono::milliseconds(5));
    }
  }

  // Ends the sending side (FIN) and keeps reading, as `nc -N` does after its request.
  void halfClose() { ::shutdown(fd_, SHUT_WR); }

  void closeNow() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Reads what has arrived; true once the proxy has closed (end of stream or reset).
  bool poll() {
    if (ended_) {
      return true;
    }
    char buf[8192];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        received_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
        ended_ = true;
        reset_ = n < 0;
      }
      return ended_;
    }
  }

  const std::string& received() const { return received_; }

  bool wasReset() const { return reset_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool ended_ = false;
  bool reset_ = false;
  std::string received_;
};

// Removes the date fields, whose values change from run to run.
inline std::string withoutDates(const std::string& answer) {
  std::string out;
  size_t pos = 0;
  while (pos < answer.size()) {
    size_t end = answer.find("\r\n", pos);
    if (end == std::string::npos) {
      out += answer.substr(pos);
      break;
    }
    const std::string line = answer.substr(pos, end - pos);
    const bool dated = line.rfind("Date: ", 0) == 0 || line.rfind("Expires: ", 0) == 0 ||
                       line.rfind("Last-modified: ", 0) == 0 ||
                       line.rfind("Last-Modified: ", 0) == 0;
    if (!dated) {
      out += line + "\r\n";
    }
    pos = end + 2;
    if (line.empty()) {
      out += answer.substr(pos);
      break;
    }
  }
  return out;
}

// A proxy server listening on an ephemeral loopback port, and a browser's exchange with it;
// a base of the fixtures that run one (on the loop of their SwitchboardTest).
class LoopbackProxy {
 protected:
  // Starts the server for `owner` (borrowed: it outlives the server) and its listening port.
  void startProxy(PCProxyOwner& owner) {
    server_ = std::make_unique<PCProxyServer>();
    server_->setOwner(&owner, &counted_, 1);
    listen_ = std::make_unique<CListenPort>();
    listen_->open(server_.get(), 0);
    platform::EventLoop::instance().runUntilIdle();
    port_ = listen_->socket().boundPort();
    server_->setListenAddress("127.0.0.1", port_);
    ASSERT_NE(port_, 0);
  }

  void stopProxy() {
    listen_.reset();
    server_.reset();
  }

  // Sends `request` on a new connection and returns everything the proxy sent until it
  // closed.
  std::string exchange(const std::string& request) {
    RawBrowser b(port_);
    EXPECT_TRUE(b.connected());
    b.send(request);
    EXPECT_TRUE(pump([&] { return b.poll(); }));
    // The proxy forgets the connection once the browser has closed its end too.
    b.closeNow();
    EXPECT_TRUE(pump([&] { return server_->connectionCount() == 0; }));
    return b.received();
  }

  CountingListener counted_;
  std::unique_ptr<PCProxyServer> server_;
  std::unique_ptr<CListenPort> listen_;
  uint16_t port_ = 0;
};

class ProxyTest : public SwitchboardTest, public LoopbackProxy {
 protected:
  void SetUp() override {
    XLog::setDirectory(dir_.path());
    startProxy(owner_);
  }

  void TearDown() override {
    stopProxy();
    XLog::setDirectory("");
  }

  // Runs curl with `args` through the proxy while the loop runs; curl's output (its -i
  // head and the body) goes to `out`. The exit code; -1 when curl was still running after
  // `limit` (it is killed); -2 when curl is not installed (the test is then marked
  // skipped, or failed where CORVIA_REQUIRE_CLIENTS asks for the clients).
  int curlThroughProxy(const std::vector<std::string>& args,
                       std::string& out,
                       std::chrono::milliseconds limit) {
    std::string curl;
    requireClient("curl", curl);
    if (curl.empty()) {
      return -2;
    }
    std::vector<std::string> argv = {curl, "-s", "-i", "-x",
                                     "http://127.0.0.1:" + std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    const int code = runChild(argv, dir_.path() + "/curl.out", limit, [] {
      platform::EventLoop::instance().runOnce(std::chrono::milliseconds(5));
    });
    EXPECT_NE(code, -2) << "curl did not start";
    out = readFile("curl.out");
    return code;
  }

  std::string readFile(const std::string& name) const {
    std::string out;
    FILE* f = fopen((dir_.path() + "/" + name).c_str(), "rb");
    if (f == nullptr) {
      return "<none>";
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
      out.append(buf, n);
    }
    fclose(f);
    return out;
  }

  void writeFile(const std::string& name, const std::string& bytes) const {
    FILE* f = fopen((dir_.path() + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }

  TempDir dir_;
  FakeProxyOwner owner_;
};

}  // namespace corvia::test
