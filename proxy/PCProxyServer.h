// PCProxyServer: the local proxy server. The listening port hands it every pending browser
// connection; it makes one CPCHost for each, owns the live connections, deletes a connection
// once it reports that it is finished, and counts connections by state for the title and the
// activity display. It also remembers the newest server-side image-map links seen in cached
// pages together with the client-side map of each (at most kMaxImageMaps pairs).
// Only peers on the loopback network are served unless the installation listens on another
// address on purpose. While kMaxConnections are open, a new connection waits in the
// listening socket's backlog and is taken when a slot frees; a connection that has its whole
// answer, or else the one that has waited longest for its request head, gives way to it; none may
// take longer than kHeadDeadlineMs for its head, so slow clients cannot keep the proxy to
// themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "classlib/RWCString.h"
#include "platform/Sockets.h"
#include "transport/PCHostAcceptor.h"
#include "transport/XURL.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {

class CPCHost;
class PCProxyOwner;
class UListener;

class PCProxyServer : public PCHostAcceptor, public XWMHandler {
 public:
  // Indexes of the state counters.
  static constexpr int kStateIdle = 0;
  static constexpr int kStateInProgress = 1;
  static constexpr int kStateCompleted = 2;
  static constexpr int kStateCount = 4;

  static constexpr size_t kMaxImageMaps = 50;
  // Each connection holds five message numbers of the switchboard's 499; this keeps about a
  // third of them for the rest of the program.
  static constexpr size_t kMaxConnections = 64;
  // A connection's request head must have arrived this long after it was accepted.
  static constexpr uint64_t kHeadDeadlineMs = 10000;
  // How often the deadline is checked while connections wait for their heads.
  static constexpr uint32_t kHeadCheckMs = 1000;
  // While every slot is taken, a connection that has waited this long for its head gives
  // its slot to a new one. A younger one is most likely a browser whose request is on its
  // way (a burst of connections waits a moment for its requests), so the new one waits in
  // the backlog instead; the head check lets it try again.
  static constexpr uint64_t kYieldAfterMs = 1000;

  // Reads the peer address (network order) of an accepted socket; false when unknown.
  using PeerAddressSource = std::function<bool(platform::Socket, uint32_t& address)>;

  // Empty lists, counters 0, no owner; peers must be on the loopback network.
  PCProxyServer();

  // clear.
  ~PCProxyServer() override;

  PCProxyServer(const PCProxyServer&) = delete;
  PCProxyServer& operator=(const PCProxyServer&) = delete;

  // Keeps the application (borrowed; new connections reach the cache manager, preferences
  // and pages through it) and the target told (cookie, 0) of every counter change
  // (borrowed, may be null).
  void setOwner(PCProxyOwner* application, UListener* target, int cookie);

  PCProxyOwner* owner() const { return application_; }

  // The address (dotted text) and port the proxy listens on. A non-loopback address means
  // the installation serves its network on purpose: peers are then not checked.
  void setListenAddress(const RWCString& address, uint16_t port);

  // True when an upstream proxy URL may be used: false when it names this proxy itself
  // (its port and the listening address, or a loopback address while listening on one), as
  // relaying through it would loop for ever.
  bool acceptsUpstreamProxy(const XURL& proxy) const;

  // PCHostAcceptor: makes a CPCHost, has `socket` accept into it and registers it (counters
  // 0 -> 1). A connection whose socket could not be adopted, or whose peer is not allowed,
  // is deleted at once. When kMaxConnections are open, the oldest connection that only waits
  // for the browser to close, or else the one that has waited longest for its request head,
  // gives way; when there is none (or no
  // message number is free), `socket` is held and the pending connection waits in the
  // backlog until a connection is removed. `socket` (borrowed) must stay until then or
  // until clear.
  void accept(CListenSocket& socket) override;

  // PCHostAcceptor: when `host` is one of the held connections (never anything else), lets
  // it go and hands it to XWMSwitchboard::deleteSoon, so it is freed after the current
  // message; then moves a count from in-progress to completed, and a held listening socket
  // resumes. Called by the connection as the last thing it does.
  void removeHost(HttpHost* host) override;

  // XWMHandler: the deadline check; connections past kHeadDeadlineMs without their head
  // are closed and removed.
  int handle(uint32_t message, uint32_t wParam, int32_t lParam) override;

  // counter[from] - 1, counter[to] + 1, then the target is told (cookie, 0). The target may
  // not delete this server.
  void moveState(int from, int to);

  // counter[index]; 0 for an index outside 0..3.
  int32_t stateCount(int index) const;

  // Appends (link without fragment and query, map's whole text); beyond kMaxImageMaps pairs
  // the oldest goes. Duplicates are kept.
  void rememberImageMap(const XURL& link, const XURL& map);

  // The newest remembered pair whose link equals the click URL without fragment and query
  // (byte for byte) sets `map`; false, `map` unchanged, when none does.
  bool findImageMap(const XURL& click, XURL& map) const;

  // Deletes every connection, the last first, and forgets the image maps and a held
  // listening socket. Counters stay and nobody is told.
  void clear();

  size_t connectionCount() const { return hosts_.size(); }

  // For tests: where peer addresses come from (default: the socket's peer).
  void setPeerAddressSource(PeerAddressSource source) { peerAddress_ = std::move(source); }

 private:
  bool peerAllowed(platform::Socket socket) const;

  // The oldest open connection that has sent its whole answer, or else the one that has
  // waited longest for its request head (at least kYieldAfterMs), gives way; false when
  // there is none.
  bool makeRoom();

  // Lets a listening socket held for want of a slot report its next connection.
  void resumeHeld();

  // Starts the deadline check unless it runs.
  void watchHeads();

  PCProxyOwner* application_ = nullptr;
  UListener* target_ = nullptr;
  int cookie_ = 0;
  std::vector<RWCString> linkUrls_;
  std::vector<RWCString> mapUrls_;
  std::vector<std::unique_ptr<CPCHost>> hosts_;
  int32_t counters_[kStateCount] = {0, 0, 0, 0};
  uint32_t listenAddress_;  // network order
  uint16_t listenPort_ = 0;
  PeerAddressSource peerAddress_;
  // The listening socket told to hold while no slot is free; borrowed.
  CListenSocket* held_ = nullptr;
  // The deadline check's timer (a message number), 0 before the first connection.
  uint32_t headTimer_ = 0;
  bool watching_ = false;
};

}  // namespace corvia
