// The local proxy under ab (one request per connection, HTTP/1.0), the proxy running in this
// process on its own loop while ab runs. Every row of a table runs its anchor in the same run
// on the same page, and prints errors (failed and non-2xx requests) beside the rates:
//  - cache hits: cached pages of 2 KB, 9.4 KB (the size of a typical article page) and 64 KB,
//    each asked for again and again by 32 concurrent clients and by 300 (more than the
//    proxy's 64 live connections: the rest wait in the listening socket's backlog); beside
//    nginx serving the same file and squid answering it from its memory cache (a hit too), to
//    the same ab;
//  - relays: the 9.4 KB page fetched from nginx for every request (online, no banners) by 32
//    concurrent clients, beside squid relaying it from the same nginx without caching, also
//    with a new connection to nginx for every request.
// A table of every ratio and every row's errors closes the output. CORVIA_BENCH_SHORT asks
// for fewer requests per row. Skipped where ab, nginx or squid is missing (a failure when
// CORVIA_REQUIRE_NGINX is set, as is a row whose ab did not run).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/BenchReport.h"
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

extern char** environ;

namespace corvia {
namespace {

namespace fs = std::filesystem;
using test::NginxServer;
using test::SquidServer;

constexpr const char* kAb = "/usr/bin/ab";
constexpr const char* kSite = "http://www.site.test/";

// One ab run: how many requests, how many at once, and which page.
struct Load {
  const char* page;  // file name below the site and the cache
  size_t bytes;
  int clients;
  int requests;
  int shortRequests;  // for a short run (a row of a fraction of a second spreads widely)
};

constexpr Load kHitLoads[] = {
    {"page2k.htm", 2048, 32, 5000, 4000},   {"page9k.htm", 9359, 32, 5000, 4000},
    {"page64k.htm", 65536, 32, 3000, 2000}, {"page2k.htm", 2048, 300, 20000, 8000},
    {"page9k.htm", 9359, 300, 20000, 8000}, {"page64k.htm", 65536, 300, 10000, 4000},
};

constexpr Load kRelayLoad = {"page9k.htm", 9359, 32, 5000, 3000};

int requestsOf(const Load& load) {
  return bench::shortRuns() ? load.shortRequests : load.requests;
}

const std::string& workDir() {
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "proxy-bench-XXXXXX").string();
    return std::string(::mkdtemp(pattern.data()));
  }();
  return dir;
}

std::string page(size_t bytes) {
  std::string body = "<html><body>";
  while (body.size() < bytes - 14) {
    body += "cached text ";
  }
  body.resize(bytes - 14);
  return body + "</body></html>";
}

// The application as the proxy sees it: a cache manager, no pages of its own.
class Owner : public PCProxyOwner {
 public:
  UCacheMgr* cacheManager() override { return &cache; }

  const RWCString& pseudoHost() override { return host; }

  bool renderPage(const RWCString&, XOutStream&) override { return false; }

  bool renderBanner(const RWCString&, XOutStream&) override { return false; }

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

// The proxy server on an ephemeral loopback port of a fresh loop, with every page of the
// hit loads in its cache; `online` relays what it does not hold.
class ProxyUnderTest {
 public:
  explicit ProxyUnderTest(bool online) {
    const std::string program = workDir() + "/program";
    fs::create_directories(program + "/CACHE");
    platform::EventLoop::reset(false);
    board_ = XWMSwitchboard::create();
    owner_ = std::make_unique<Owner>();
    owner_->online = online;
    XPath cacheDir;
    cacheDir.set(program + "/CACHE/", true);
    owner_->cache.setDirectory(cacheDir);
    owner_->cache.setProgramDirectory(program);
    owner_->cache.setPseudoHost(owner_->host);
    if (!online) {
      UCache* cache = owner_->cache.getCache(kSite, true);
      for (const Load& load : kHitLoads) {
        store(*cache, load);
      }
    }
    server_ = std::make_unique<PCProxyServer>();
    server_->setOwner(owner_.get(), nullptr, 1);
    port_ = std::make_unique<CListenPort>();
    port_->open(server_.get(), 0);
    platform::EventLoop::instance().runUntilIdle();
    const uint16_t listening = port_->socket().boundPort();
    server_->setListenAddress("127.0.0.1", listening);
    address_ = "127.0.0.1:" + std::to_string(listening);
  }

  ~ProxyUnderTest() {
    port_.reset();
    server_.reset();
    owner_.reset();
    board_.reset();
  }

  ProxyUnderTest(const ProxyUnderTest&) = delete;
  ProxyUnderTest& operator=(const ProxyUnderTest&) = delete;

  // "host:port", for ab's -X.
  const std::string& address() const { return address_; }

 private:
  static void store(UCache& cache, const Load& load) {
    XURL url;
    url.set((std::string(kSite) + load.page).c_str(), XURL::kSetText);
    if (cache.contains(url)) {
      return;
    }
    const std::string body = page(load.bytes);
    RWCString key;
    {
      std::unique_ptr<XFileStream> out = cache.createDataFile(key);
      out->write(body.data(), static_cast<int32_t>(body.size()));
    }
    UCacheEntry e;
    e.url = url;
    e.fetchTime = XTime::now();
    e.headers = "Content-Type: text/html\r\n\r\n";
    cache.store(key, e);
  }

  std::unique_ptr<XWMSwitchboard> board_;
  std::unique_ptr<Owner> owner_;
  std::unique_ptr<PCProxyServer> server_;
  std::unique_ptr<CListenPort> port_;
  std::string address_;
};

// What ab reported: requests per second, and the requests that failed or were not 2xx.
struct AbResult {
  double rate = 0;
  long failed = 0;
  long non2xx = 0;
  bool ran = false;
  std::string detail;   // ab's kinds of failure, when any failed
  std::string stopped;  // ab's last complaint, when a run of it gave no result
};

AbResult readAb(const std::string& out) {
  std::ifstream in(out);
  std::string line;
  AbResult r;
  while (std::getline(in, line)) {
    if (line.rfind("Requests per second:", 0) == 0) {
      r.rate = std::atof(line.c_str() + 20);
      r.ran = true;
    } else if (line.rfind("Failed requests:", 0) == 0) {
      r.failed = std::atol(line.c_str() + 16);
    } else if (line.rfind("   (Connect:", 0) == 0) {
      r.detail = line.substr(3);
    } else if (line.rfind("Non-2xx responses:", 0) == 0) {
      r.non2xx = std::atol(line.c_str() + 18);
    }
  }
  return r;
}

// Runs ab on `url` (through `proxy` "host:port" when not empty) to its end, turning this
// process's loop meanwhile (where the proxy under test lives). ab's output goes to a file.
AbResult runAbOnce(const std::string& url, const std::string& proxy, const Load& load) {
  const std::string out = workDir() + "/ab.txt";
  const std::string complaints = workDir() + "/ab-errors.txt";
  std::vector<std::string> args = {
      kAb, "-q", "-r", "-n", std::to_string(requestsOf(load)), "-c", std::to_string(load.clients)};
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
  posix_spawn_file_actions_addopen(&actions, 2, complaints.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t ab = -1;
  const bool started = ::posix_spawn(&ab, kAb, &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) {
    return AbResult{};
  }
  // Whether ab has ended is asked only every 50 ms, so the loop's passes cost the proxy
  // nothing that a server of its own would not pay.
  auto nextLook = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    platform::EventLoop::instance().runOnce(std::chrono::milliseconds(10));
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextLook) {
      if (::waitpid(ab, &status, WNOHANG) == ab) {
        break;
      }
      nextLook = now + std::chrono::milliseconds(50);
    }
  }
  AbResult r = readAb(out);
  if (!r.ran) {
    std::ifstream in(complaints);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) {
        r.stopped = line;
      }
    }
  }
  return r;
}

// ab now and then stops without a result under 300 clients (a connection that its timeout
// gives up on, on either side); such a run is made once more, and the complaint is kept.
AbResult runAb(const std::string& url, const std::string& proxy, const Load& load) {
  AbResult r = runAbOnce(url, proxy, load);
  if (!r.ran) {
    const std::string first = r.stopped;
    r = runAbOnce(url, proxy, load);
    r.stopped = "first run stopped: " + (first.empty() ? std::string("no reason") : first);
  }
  return r;
}

// A few requests that fill squid's cache, so that the timed run is all hits.
void warm(const std::string& url, const std::string& proxy, const Load& load) {
  (void)runAb(url, proxy, Load{load.page, load.bytes, 1, 3, 3});
}

// nginx serving every page of the loads from the work directory; null when it cannot.
std::unique_ptr<NginxServer> startNginx() {
  if (::access(kAb, X_OK) != 0 || !NginxServer::available()) {
    return nullptr;
  }
  fs::create_directories(workDir() + "/site");
  fs::create_directories(workDir() + "/nginx");
  for (const Load& load : kHitLoads) {
    std::ofstream f(workDir() + "/site/" + load.page, std::ios::binary | std::ios::trunc);
    f << page(load.bytes);
  }
  auto nginx = std::make_unique<NginxServer>(workDir() + "/site", workDir() + "/nginx");
  return nginx->running() ? std::move(nginx) : nullptr;
}

std::string errors(const AbResult& r) {
  if (!r.ran) {
    return "ab did not run" + (r.stopped.empty() ? std::string() : " (" + r.stopped + ")");
  }
  std::string text = std::to_string(r.failed) + " failed, " + std::to_string(r.non2xx) + " non-2xx";
  if (r.failed > 0 && !r.detail.empty()) {
    text += " " + r.detail;
  }
  if (!r.stopped.empty()) {
    text += " (ab's " + r.stopped + ")";
  }
  return text;
}

// The closing table: one line per row, its ratios and the errors of each side.
struct Summary {
  std::string row;
  bool relay;
  AbResult ours;
  AbResult web;    // nginx; not run for relays
  AbResult cache;  // squid
};

std::vector<Summary>& summaries() {
  static std::vector<Summary> all;
  return all;
}

std::string ratio(const AbResult& ours, const AbResult& anchor) {
  if (ours.rate <= 0 || anchor.rate <= 0) {
    return "-";
  }
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", ours.rate / anchor.rate);
  return text;
}

std::string errorCount(const AbResult& r) {
  return r.ran ? std::to_string(r.failed + r.non2xx) : "-";
}

void printSummary() {
  std::printf("\nratios of requests per second, and errors (failed + non-2xx) of each side:\n");
  std::printf("  %-32s %12s %12s   %s\n", "row", "proxy/nginx", "proxy/squid",
              "errors proxy / nginx / squid");
  for (const Summary& s : summaries()) {
    std::printf("  %-32s %12s %12s   %s / %s / %s\n", s.row.c_str(), ratio(s.ours, s.web).c_str(),
                ratio(s.ours, s.cache).c_str(), errorCount(s.ours).c_str(),
                errorCount(s.web).c_str(), errorCount(s.cache).c_str());
  }
}

std::string rowName(const char* kind, const Load& load) {
  return std::string(kind) + ", " + std::to_string(load.bytes) + " B, " +
         std::to_string(load.clients) + " clients";
}

void printRow(const char* what, const AbResult& r) {
  std::printf("  %-26s %8.0f req/s   %s\n", what, r.rate, errors(r).c_str());
}

void printRatio(const char* what, const AbResult& ours, const AbResult& anchor) {
  if (ours.rate > 0 && anchor.rate > 0) {
    std::printf("  %-26s %8.2f\n", what, ours.rate / anchor.rate);
  }
}

// Runs every load through the proxy, nginx and squid; false when a part is missing.
bool runHits() {
  std::unique_ptr<NginxServer> nginx = startNginx();
  if (nginx == nullptr) {
    std::printf("cache hits: skipped (ab or nginx is not available)\n");
    return false;
  }
  std::unique_ptr<SquidServer> squid;
  if (SquidServer::available()) {
    squid = std::make_unique<SquidServer>(SquidServer::Caching::kCacheAll);
    if (!squid->running()) {
      squid.reset();
    }
  }
  ProxyUnderTest proxy(false);
  const std::string squidAddress =
      squid != nullptr ? "127.0.0.1:" + std::to_string(squid->port()) : std::string();
  for (const Load& load : kHitLoads) {
    const std::string origin = nginx->url(std::string("/") + load.page);
    std::printf("\ncache hits: %zu-byte page, %d clients, %d requests (ab, no keep-alive)\n",
                load.bytes, load.clients, requestsOf(load));
    const AbResult ours = runAb(std::string(kSite) + load.page, proxy.address(), load);
    const AbResult web = runAb(origin, "", load);
    AbResult cache;
    if (squid != nullptr) {
      warm(origin, squidAddress, load);
      cache = runAb(origin, squidAddress, load);
    }
    printRow("proxy (cache hit)", ours);
    printRow("nginx (same file)", web);
    if (squid != nullptr) {
      printRow("squid (memory hit)", cache);
    } else {
      std::printf("  squid: not available\n");
    }
    printRatio("proxy / nginx", ours, web);
    printRatio("proxy / squid", ours, cache);
    summaries().push_back(Summary{rowName("hit", load), false, ours, web, cache});
  }
  return true;
}

void runRelays() {
  std::unique_ptr<NginxServer> nginx = startNginx();
  if (nginx == nullptr || !SquidServer::available()) {
    std::printf("\nrelays: skipped (ab, nginx or squid is not available)\n");
    return;
  }
  const std::string origin = nginx->url(std::string("/") + kRelayLoad.page);
  std::printf("\nrelays: %zu-byte page from nginx, %d clients, %d requests\n", kRelayLoad.bytes,
              kRelayLoad.clients, requestsOf(kRelayLoad));
  AbResult ours;
  {
    ProxyUnderTest proxy(true);
    ours = runAb(origin, proxy.address(), kRelayLoad);
  }
  SquidServer squid(SquidServer::Caching::kNone);
  if (!squid.running()) {
    std::printf("  squid did not start\n");
    return;
  }
  const AbResult relay = runAb(origin, "127.0.0.1:" + std::to_string(squid.port()), kRelayLoad);
  printRow("proxy (relay)", ours);
  printRow("squid (relay, no cache)", relay);
  printRatio("proxy / squid", ours, relay);
  summaries().push_back(Summary{rowName("relay", kRelayLoad), true, ours, AbResult{}, relay});
}

}  // namespace
}  // namespace corvia

int main() {
  using corvia::test::NginxServer;
  using corvia::test::SquidServer;
  // Where CI installed them, a run without ab, nginx or squid is a failure, not a skip.
  if (NginxServer::required() && (::access(corvia::kAb, X_OK) != 0 || !NginxServer::available() ||
                                  !SquidServer::available())) {
    std::printf("ab, nginx and squid are required here\n");
    return 1;
  }
  if (corvia::runHits()) {
    corvia::runRelays();
  }
  corvia::printSummary();
  std::filesystem::remove_all(corvia::workDir());
  // Where they are required, every row must have run on every side (a squid that did not
  // start leaves its side empty).
  bool complete = corvia::summaries().size() == std::size(corvia::kHitLoads) + 1;
  for (const corvia::Summary& s : corvia::summaries()) {
    complete = complete && s.ours.ran && s.cache.ran && (s.web.ran || s.relay);
  }
  return complete || !NginxServer::required() ? 0 : 1;
}
