#include "proxy/PCProxyServer.h"

#include <algorithm>
#include <utility>

#include "platform/EventLoop.h"
#include "proxy/CPCHost.h"
#include "transport/CListenSocket.h"
#include "transport/UListener.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

namespace {

bool socketPeerAddress(platform::Socket socket, uint32_t& address) {
  platform::SocketAddress peer;
  if (platform::wsa::getPeerAddress(socket, &peer) != 0) {
    return false;
  }
  address = peer.address;
  return true;
}

// The IPv4 address of a host text (dotted, or "localhost"); kInaddrNone for other names.
uint32_t hostAddress(const RWCString& host) {
  if (host.compareTo("localhost", RWCString::CaseCompare::kIgnoreCase) == 0) {
    return platform::loopbackAddress();
  }
  return platform::wsa::inetAddr(host.data());
}

}  // namespace

PCProxyServer::PCProxyServer()
    : listenAddress_(platform::loopbackAddress()), peerAddress_(socketPeerAddress) {
  linkUrls_.reserve(64);
  mapUrls_.reserve(64);
  hosts_.reserve(64);
}

PCProxyServer::~PCProxyServer() {
  clear();
  XWMSwitchboard::releaseId(headTimer_);
}

void PCProxyServer::setOwner(PCProxyOwner* application, UListener* target, int cookie) {
  application_ = application;
  target_ = target;
  cookie_ = cookie;
}

void PCProxyServer::setListenAddress(const RWCString& address, uint16_t port) {
  listenAddress_ = platform::wsa::inetAddr(address.data());
  listenPort_ = port;
}

bool PCProxyServer::acceptsUpstreamProxy(const XURL& proxy) const {
  if (proxy.isEmpty()) {
    return true;
  }
  const int port = proxy.port() == 0 ? 80 : proxy.port();
  if (port != listenPort_) {
    return true;
  }
  const uint32_t address = hostAddress(proxy.text(XURL::kFormHost));
  const uint32_t listening = listenAddress_;
  if (address == listening) {
    return false;
  }
  // Every loopback address reaches a proxy that listens on one (or on every address).
  const bool listensOnLoopback =
      platform::isLoopbackAddress(listening) || listening == platform::kInaddrAny;
  return !(platform::isLoopbackAddress(address) && listensOnLoopback);
}

bool PCProxyServer::peerAllowed(platform::Socket socket) const {
  const uint32_t listening = listenAddress_;
  if (!platform::isLoopbackAddress(listening)) {
    return true;
  }
  uint32_t peer = 0;
  return peerAddress_ && peerAddress_(socket, peer) && platform::isLoopbackAddress(peer);
}

void PCProxyServer::accept(CListenSocket& socket) {
  if (hosts_.size() >= kMaxConnections && !makeRoom()) {
    // Every slot is being answered: the connection waits in the backlog for one to free.
    socket.hold();
    held_ = &socket;
    return;
  }
  auto host = std::make_unique<CPCHost>(*this);
  if (!host->isReady()) {
    if (!hosts_.empty()) {
      // No message number now; a connection that ends gives its numbers back.
      socket.hold();
      held_ = &socket;
    }
    return;
  }
  if (socket.accept(*host) != 0) {
    return;
  }
  if (!peerAllowed(host->socket())) {
    return;
  }
  hosts_.push_back(std::move(host));
  moveState(kStateIdle, kStateInProgress);
  watchHeads();
}

bool PCProxyServer::makeRoom() {
  // A connection whose answer has gone out loses nothing by closing now; then the one that
  // has waited longest for its head, once that is kYieldAfterMs (the list is in the order
  // of acceptance).
  for (const std::unique_ptr<CPCHost>& host : hosts_) {
    if (host->answered()) {
      host->giveWay();
      return true;
    }
  }
  const uint64_t now = platform::EventLoop::instance().nowMs();
  for (const std::unique_ptr<CPCHost>& host : hosts_) {
    if (host->waitsForHead() && now - host->acceptedAtMs() >= kYieldAfterMs) {
      host->giveWay();
      return true;
    }
  }
  return false;
}

void PCProxyServer::watchHeads() {
  if (watching_) {
    return;
  }
  if (headTimer_ == 0) {
    headTimer_ = XWMSwitchboard::allocateId(this);
    if (headTimer_ == 0) {
      return;
    }
  }
  XWMSwitchboard::setTimer(headTimer_, kHeadCheckMs);
  watching_ = true;
}

int PCProxyServer::handle(uint32_t message, uint32_t /*wParam*/, int32_t /*lParam*/) {
  if (headTimer_ == 0 || message != headTimer_) {
    return 1;
  }
  const uint64_t now = platform::EventLoop::instance().nowMs();
  std::vector<CPCHost*> late;
  bool waiting = false;
  for (const std::unique_ptr<CPCHost>& host : hosts_) {
    if (!host->waitsForHead()) {
      continue;
    }
    if (now - host->acceptedAtMs() >= kHeadDeadlineMs) {
      late.push_back(host.get());
    } else {
      waiting = true;
    }
  }
  if (!waiting) {
    // Started again by the next connection.
    (void)XWMSwitchboard::killTimer(headTimer_);
    watching_ = false;
  }
  // Each one is freed only after this message, so the pointers stay valid meanwhile.
  for (CPCHost* host : late) {
    host->giveWay();
  }
  if (late.empty()) {
    // A connection held in the backlog tries again: a slot may be yielded by now.
    resumeHeld();
  }
  return 0;
}

void PCProxyServer::removeHost(HttpHost* host) {
  for (size_t i = hosts_.size(); i-- > 0;) {
    if (static_cast<HttpHost*>(hosts_[i].get()) == host) {
      std::unique_ptr<CPCHost> gone = std::move(hosts_[i]);
      hosts_.erase(hosts_.begin() + static_cast<std::ptrdiff_t>(i));
      // The connection is several frames down its own stack: it goes after this message.
      XWMSwitchboard::deleteSoon(std::move(gone));
      break;
    }
  }
  resumeHeld();
  moveState(kStateInProgress, kStateCompleted);
}

void PCProxyServer::resumeHeld() {
  if (held_ != nullptr) {
    CListenSocket* const held = held_;
    held_ = nullptr;
    held->resume();
  }
}

void PCProxyServer::moveState(int from, int to) {
  if (from >= 0 && from < kStateCount) {
    --counters_[from];
  }
  if (to >= 0 && to < kStateCount) {
    ++counters_[to];
  }
  if (target_ != nullptr) {
    target_->notify(cookie_, 0);
  }
}

int32_t PCProxyServer::stateCount(int index) const {
  if (index < 0 || index >= kStateCount) {
    return 0;
  }
  return counters_[index];
}

void PCProxyServer::rememberImageMap(const XURL& link, const XURL& map) {
  linkUrls_.push_back(link.text(XURL::kFormNoQuery));
  mapUrls_.push_back(map.text(XURL::kFormText));
  if (linkUrls_.size() > kMaxImageMaps) {
    linkUrls_.erase(linkUrls_.begin());
    mapUrls_.erase(mapUrls_.begin());
  }
}

bool PCProxyServer::findImageMap(const XURL& click, XURL& map) const {
  const RWCString key = click.text(XURL::kFormNoQuery);
  for (size_t i = linkUrls_.size(); i-- > 0;) {
    if (linkUrls_[i] == key) {
      map.set(mapUrls_[i], XURL::kSetText);
      return true;
    }
  }
  return false;
}

void PCProxyServer::clear() {
  while (!hosts_.empty()) {
    std::unique_ptr<CPCHost> last = std::move(hosts_.back());
    hosts_.pop_back();
    last.reset();
  }
  hosts_.shrink_to_fit();
  hosts_.reserve(64);
  held_ = nullptr;
  linkUrls_.clear();
  mapUrls_.clear();
}

}  // namespace corvia
