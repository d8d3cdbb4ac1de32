// The local proxy under ab (one request per connection, HTTP/1.0), the proxy running in this
// process on its own loop while ab runs:
//  - cache hits: one 10 KB cached page asked for again and again by 8 concurrent clients,
//    beside nginx serving the same file to ab in the same run (no keep-alive either);
//  - relays: the same page fetched from nginx for every request (online, no banners) by 32
//    concurrent clients, beside squid relaying it from the same nginx without caching, also
//    with a new connection to nginx for every request.
// Prints requests per second of each pair and the ratio. Skipped where ab, nginx or squid
// is missing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "foundation/XFileStream.h"
#include "foundation/XPath.h"
#include "platform/EventLoop.h"
#include "proxy/PCProxyOwner.h"
#include "proxy/PCProxyServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/SquidServer.h"
#include "transport/CListenPort.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;
using test::NginxServer;
using test::SquidServer;

constexpr const char* kAb = "/usr/bin/ab";
constexpr int kRequests = 5000;
constexpr int kClients = 8;
constexpr int kRelayClients = 32;
constexpr size_t kPageBytes = 10 * 1024;
constexpr const char* kPageUrl = "http://www.site.test/page.htm";

double proxyRate = 0;
double nginxRate = 0;
double relayRate = 0;
double squidRate = 0;

const std::string& workDir() {
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "proxy-bench-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return dir;
}

std::string page() {
  std::string body = "<html><body>";
  while (body.size() < kPageBytes - 14) {
    body += "cached text ";
  }
  body.resize(kPageBytes - 14);
  return body + "</body></html>";
}

// The application as the proxy sees it: a cache manager, offline, no pages of its own.
class Owner : public PCProxyOwner {
 public:
  UCacheMgr* cacheManager() override { return &cache; }

  const RWCString& pseudoHost() override { return host; }

  bool renderPage(const RWCString&, XOutStream&) override { return false; }

  bool hasPage(const RWCString&) override { return false; }

  bool isOnline() override { return online; }

  const RWCString& browserAgent() override { return agent; }

  void setBrowserAgent(const RWCString& a) override { agent = a; }

  bool aggCacher() override { return false; }

  int32_t takeAggCacheNumber() override { return number++; }

  bool firstTime() override { return false; }

  bool firstTimeShown() override { return shown; }

  void markFirstTimeShown() override { shown = true; }

  const XURL& httpProxy() override { return upstream; }

  void setCurrentRequest(const CHttpRequest& request) override { current = request; }

  void recordLastNetworkRequest(const CHttpRequest& request) override { network = request; }

  int32_t timestamping() override { return 0; }

  RWCString inCacheMarkup(int32_t) override { return RWCString(); }

  RWCString outCacheMarkup(int32_t which) override { return which == 2 ? "<em>" : "</em>"; }

  void connectForBrowser() override {}

  UCacheMgr cache;
  bool online = false;
  RWCString host = "corvia.local";
  RWCString agent;
  int32_t number = 0;
  bool shown = false;
  XURL upstream;
  CHttpRequest current;
  CHttpRequest network;
};

// Starts ab for `url` (through `proxy` "host:port" when not empty) with its output in a
// file; -1 when it cannot start.
pid_t startAb(const std::string& url,
              const std::string& proxy,
              const std::string& out,
              int clients = kClients) {
  std::vector<std::string> args = {
      kAb, "-q", "-n", std::to_string(kRequests), "-c", std::to_string(clients)};
  if (!proxy.empty()) {
    args.emplace_back("-X");
    args.push_back(proxy);
  }
  args.push_back(url);
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, kAb, &actions, nullptr, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// ab's "Requests per second", or 0 when ab reported failed or non-2xx requests.
double abRate(const std::string& out) {
  std::ifstream in(out);
  std::string line;
  double rate = 0;
  bool failed = false;
  while (std::getline(in, line)) {
    if (line.rfind("Requests per second:", 0) == 0) {
      rate = std::atof(line.c_str() + 20);
    }
    if ((line.rfind("Failed requests:", 0) == 0 && std::atoi(line.c_str() + 16) != 0) ||
        line.rfind("Non-2xx responses:", 0) == 0) {
      failed = true;
    }
  }
  return failed ? 0 : rate;
}

// Runs ab to its end, turning this process's loop meanwhile; ab's rate (0 on failures).
double runAb(const std::string& url,
             const std::string& proxy,
             const std::string& out,
             int clients) {
  const pid_t ab = startAb(url, proxy, out, clients);
  int status = 0;
  while (ab > 0 && ::waitpid(ab, &status, WNOHANG) != ab) {
    platform::EventLoop::instance().runOnce(std::chrono::milliseconds(10));
  }
  return abRate(out);
}

void BM_PCProxyServer_CachedPage(benchmark::State& state) {
  if (::access(kAb, X_OK) != 0) {
    state.SkipWithError("ab is not available");
    return;
  }
  const std::string program = workDir() + "/program";
  fs::create_directories(program + "/CACHE");
  platform::EventLoop::reset(false);
  std::unique_ptr<XWMSwitchboard> board = XWMSwitchboard::create();
  auto owner = std::make_unique<Owner>();
  XPath cacheDir;
  cacheDir.set(program + "/CACHE/", true);
  owner->cache.setDirectory(cacheDir);
  owner->cache.setProgramDirectory(program);
  owner->cache.setPseudoHost(owner->host);
  UCache* cache = owner->cache.getCache("http://www.site.test/", true);
  {
    const std::string body = page();
    RWCString key;
    {
      std::unique_ptr<XFileStream> out = cache->createDataFile(key);
      out->write(body.data(), static_cast<int32_t>(body.size()));
    }
    UCacheEntry e;
    e.url.set(kPageUrl, XURL::kSetText);
    e.fetchTime = XTime::now();
    e.headers = "Content-Type: text/html\r\n\r\n";
    cache->store(key, e);
  }
  auto server = std::make_unique<PCProxyServer>();
  server->setOwner(owner.get(), nullptr, 1);
  auto port = std::make_unique<CListenPort>();
  port->open(server.get(), 0);
  platform::EventLoop::instance().runUntilIdle();
  const std::string proxy = "127.0.0.1:" + std::to_string(port->socket().boundPort());
  const std::string out = workDir() + "/ab-proxy.txt";
  double rate = 0;
  for (auto _ : state) {
    rate = runAb(kPageUrl, proxy, out, kClients);
  }
  port.reset();
  server.reset();
  owner.reset();
  board.reset();
  if (rate <= 0) {
    state.SkipWithError("ab reported failures through the proxy");
    return;
  }
  proxyRate = rate;
  state.counters["requests/s"] = rate;
}

BENCHMARK(BM_PCProxyServer_CachedPage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// nginx serving the page from the work directory; null (with the error set) when it cannot.
std::unique_ptr<NginxServer> servePage(benchmark::State& state) {
  if (::access(kAb, X_OK) != 0 || !NginxServer::available()) {
    state.SkipWithError("ab or nginx is not available");
    return nullptr;
  }
  fs::create_directories(workDir() + "/site");
  fs::create_directories(workDir() + "/nginx");
  {
    std::ofstream f(workDir() + "/site/page.htm", std::ios::binary | std::ios::trunc);
    f << page();
  }
  auto nginx = std::make_unique<NginxServer>(workDir() + "/site", workDir() + "/nginx");
  if (!nginx->running()) {
    state.SkipWithError("nginx did not start");
    return nullptr;
  }
  return nginx;
}

void BM_Nginx_SamePage(benchmark::State& state) {
  std::unique_ptr<NginxServer> nginx = servePage(state);
  if (nginx == nullptr) {
    return;
  }
  const std::string out = workDir() + "/ab-nginx.txt";
  double rate = 0;
  for (auto _ : state) {
    rate = runAb(nginx->url("/page.htm"), "", out, kClients);
  }
  if (rate <= 0) {
    state.SkipWithError("ab reported failures from nginx");
    return;
  }
  nginxRate = rate;
  state.counters["requests/s"] = rate;
}

BENCHMARK(BM_Nginx_SamePage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PCProxyServer_RelayedPage(benchmark::State& state) {
  std::unique_ptr<NginxServer> nginx = servePage(state);
  if (nginx == nullptr) {
    return;
  }
  platform::EventLoop::reset(false);
  std::unique_ptr<XWMSwitchboard> board = XWMSwitchboard::create();
  auto owner = std::make_unique<Owner>();
  owner->online = true;
  auto server = std::make_unique<PCProxyServer>();
  server->setOwner(owner.get(), nullptr, 1);
  auto port = std::make_unique<CListenPort>();
  port->open(server.get(), 0);
  platform::EventLoop::instance().runUntilIdle();
  const uint16_t listening = port->socket().boundPort();
  server->setListenAddress("127.0.0.1", listening);
  const std::string proxy = "127.0.0.1:" + std::to_string(listening);
  double rate = 0;
  for (auto _ : state) {
    rate = runAb(nginx->url("/page.htm"), proxy, workDir() + "/ab-relay.txt", kRelayClients);
  }
  port.reset();
  server.reset();
  owner.reset();
  board.reset();
  if (rate <= 0) {
    state.SkipWithError("ab reported failures through the proxy");
    return;
  }
  relayRate = rate;
  state.counters["requests/s"] = rate;
}

BENCHMARK(BM_PCProxyServer_RelayedPage)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Squid_RelayedPage(benchmark::State& state) {
  if (!SquidServer::available()) {
    state.SkipWithError("squid is not available");
    return;
  }
  std::unique_ptr<NginxServer> nginx = servePage(state);
  if (nginx == nullptr) {
    return;
  }
  SquidServer squid;
  if (!squid.running()) {
    state.SkipWithError("squid did not start");
    return;
  }
  const std::string proxy = "127.0.0.1:" + std::to_string(squid.port());
  double rate = 0;
  for (auto _ : state) {
    rate = runAb(nginx->url("/page.htm"), proxy, workDir() + "/ab-squid.txt", kRelayClients);
  }
  if (rate <= 0) {
    state.SkipWithError("ab reported failures through squid");
    return;
  }
  squidRate = rate;
  state.counters["requests/s"] = rate;
}

BENCHMARK(BM_Squid_RelayedPage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (corvia::proxyRate > 0 && corvia::nginxRate > 0) {
    std::printf(
        "\nrequests/s of a cached 10 KB page: proxy %.0f, nginx %.0f; proxy / nginx = %.2f\n",
        corvia::proxyRate, corvia::nginxRate, corvia::proxyRate / corvia::nginxRate);
  }
  if (corvia::relayRate > 0 && corvia::squidRate > 0) {
    std::printf(
        "requests/s of a relayed 10 KB page: proxy %.0f, squid %.0f; proxy / squid = %.2f\n",
        corvia::relayRate, corvia::squidRate, corvia::relayRate / corvia::squidRate);
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(corvia::workDir());
  return 0;
}
