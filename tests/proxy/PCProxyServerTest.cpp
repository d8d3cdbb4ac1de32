/*
 * Checks the proxy server in two ways. The first tests call its image map memory and its upstream
 * proxy check directly, without a connection. The fixture tests open raw browsers on port_, let
 * pump run until a condition holds, and then compare the connection count, the state counters and
 * the notifications gathered in counted_. An expectation about a connection therefore has to come
 * after the pump that waits for it.
 */
#include "proxy/PCProxyServer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proxy/CPCHost.h"
#include "tests/support/ProxyFixture.h"

namespace corvia {
namespace {

using test::pump;
using test::RawBrowser;

XURL url(const std::string& text) {
  XURL u;
  u.set(text.c_str(), XURL::kSetText);
  return u;
}

TEST(PCProxyServerMapsTest, RememberedLinksAreFoundNewestFirstAndAtMostFiftyKept) {
  PCProxyServer server;
  // Fifty-one links go in and fifty are kept, so map1.gif is the one pushed out.
  for (int i = 1; i <= 51; ++i) {
    server.rememberImageMap(url("http://a.b/map" + std::to_string(i) + ".gif"),
                            url("http://a.b/page.htm#m" + std::to_string(i)));
  }
  // A miss must leave the output argument alone; a value set beforehand makes a stray write
  // visible.
  XURL map = url("http://unchanged/");
  EXPECT_FALSE(server.findImageMap(url("http://a.b/map1.gif?3,4"), map));
  EXPECT_EQ(map.text(), "http://unchanged/");
  ASSERT_TRUE(server.findImageMap(url("http://a.b/map51.gif?3,4"), map));
  EXPECT_EQ(map.text(), "http://a.b/page.htm#m51");

  // A link remembered again with another map: the newer map answers.
  server.rememberImageMap(url("http://a.b/map2.gif"), url("http://a.b/other.htm#x"));

  struct Case {
    const char* click;
    bool found;
    const char* map;
  };

  // The query and the fragment of a click are ignored, but the path is compared with its case, so
  // map2.gif?10,20 matches and MAP2.gif does not. That map3.gif still answers shows that
  // remembering map2.gif again did not push it out.
  const Case cases[] = {
      {"http://a.b/map2.gif?10,20", true, "http://a.b/other.htm#x"},
      {"http://a.b/map2.gif#frag", true, "http://a.b/other.htm#x"},
      {"http://a.b/MAP2.gif?10,20", false, ""},
      {"http://a.b/map3.gif", true, "http://a.b/page.htm#m3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click);
    XURL out;
    EXPECT_EQ(server.findImageMap(url(c.click), out), c.found);
    if (c.found) {
      EXPECT_EQ(out.text(), c.map);
    }
  }
  server.clear();
  XURL out;
  EXPECT_FALSE(server.findImageMap(url("http://a.b/map51.gif"), out));
}

TEST(PCProxyServerMapsTest, AnUpstreamProxyThatIsThisProxyIsRefused) {
  PCProxyServer server;
  server.setListenAddress("127.0.0.1", 8384);

  struct Case {
    const char* proxy;
    bool accepted;
  };

  const Case cases[] = {
      {"http://127.0.0.1:8384/", false}, {"http://localhost:8384/", false},
      {"http://127.0.0.2:8384/", false}, {"http://127.0.0.1:8385/", true},
      {"http://10.1.2.3:8384/", true},   {"http://proxy.example:3128/", true},
      {"http://127.0.0.1/", true},       {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    EXPECT_EQ(server.acceptsUpstreamProxy(url(c.proxy)), c.accepted);
  }
  // On port 80 a URL without a port does match. The loopback address is now accepted although the
  // port is equal, because the listen address is no longer a loopback one.
  server.setListenAddress("192.168.7.7", 80);
  EXPECT_FALSE(server.acceptsUpstreamProxy(url("http://192.168.7.7/")));
  EXPECT_TRUE(server.acceptsUpstreamProxy(url("http://127.0.0.1/")));
}

class PCProxyServerTest : public test::ProxyTest {};

TEST_F(PCProxyServerTest, CountersFollowAcceptsAndRemovalsAndEveryMoveNotifies) {
  RawBrowser a(port_);
  RawBrowser b(port_);
  RawBrowser c(port_);
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 3; }));
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateInProgress), 3);
  // An accept moves a connection from idle to in progress. The idle counter starts at zero and is
  // not held there, so three accepts leave it at -3.
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateIdle), -3);
  // A browser that leaves before sending a request is removed at once.
  b.closeNow();
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 2; }));
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateInProgress), 2);
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateCompleted), 1);
  // Three accepts and one removal make four calls, and the removal was the last.
  EXPECT_EQ(counted_.calls, 4);
  EXPECT_EQ(counted_.lastEvent, 1);

  // clear deletes the live connections without touching the counters or telling anyone.
  server_->clear();
  EXPECT_EQ(server_->connectionCount(), 0u);
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateInProgress), 2);
  EXPECT_EQ(counted_.calls, 4);
  // Deleting the connections closes their sockets, which both remaining browsers see as poll
  // returning true.
  EXPECT_TRUE(pump([&] { return a.poll() && c.poll(); }));
}

TEST_F(PCProxyServerTest, RemovingAConnectionItDoesNotHoldDeletesNothing) {
  RawBrowser a(port_);
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 1; }));

  struct Stranger : HttpHost {};

  // The stranger lives on the stack, so a removeHost that deleted a host it does not hold would
  // corrupt memory here.
  Stranger stranger;
  server_->removeHost(&stranger);
  server_->removeHost(nullptr);
  EXPECT_EQ(server_->connectionCount(), 1u);
  // The completed counter rises on both calls, the null one included, while the connection count
  // stays at one.
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateCompleted), 2);
}

TEST_F(PCProxyServerTest, PeersOffTheLoopbackNetworkAreRefused) {
  server_->setPeerAddressSource([](platform::Socket, uint32_t& address) {
    // The source reports the peer address in network byte order.
    address = platform::hostToNet32(0x0A000001);  // 10.0.0.1
    return true;
  });
  RawBrowser refused(port_);
  refused.send("GET http://a.b/ HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(pump([&] { return refused.poll(); }));
  // The connection is closed without any reply, even though a full request was sent, and it is
  // neither counted nor notified.
  EXPECT_EQ(refused.received(), "");
  EXPECT_EQ(server_->connectionCount(), 0u);
  EXPECT_EQ(counted_.calls, 0);

  // A second loopback address is still loopback; an installation that listens on another
  // address serves every peer.
  server_->setPeerAddressSource([](platform::Socket, uint32_t& address) {
    address = platform::hostToNet32(0x7F000002);
    return true;
  });
  RawBrowser local(port_);
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 1; }));
  server_->setPeerAddressSource([](platform::Socket, uint32_t& address) {
    address = platform::hostToNet32(0x0A000001);
    return true;
  });
  server_->setListenAddress("0.0.0.0", port_);
  RawBrowser lan(port_);
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 2; }));
}

// Silent connections hold no slot against a new one for long: beyond the limit, the new
// ones wait in the backlog while the silent ones are young, then the ones that have waited
// longest for their heads give way, and serving goes on.
TEST_F(PCProxyServerTest, BeyondTheLimitTheOldestSilentConnectionsGiveWay) {
  std::vector<std::unique_ptr<RawBrowser>> browsers;
  // Six over the limit, so exactly six connections have to give way.
  const size_t total = PCProxyServer::kMaxConnections + 6;
  for (size_t i = 0; i < total; ++i) {
    browsers.push_back(std::make_unique<RawBrowser>(port_));
  }
  size_t closed = 0;
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == PCProxyServer::kMaxConnections; }));
  test::settle();
  for (auto& b : browsers) {
    EXPECT_FALSE(b->poll()) << "no young connection gives way";
  }
  // The loop's clock is moved by hand, which makes the silent connections old enough without a
  // real wait.
  loop().advanceClock(PCProxyServer::kYieldAfterMs);
  ASSERT_TRUE(pump(
      [&] {
        // The condition runs many times, and poll keeps returning true for a closed browser, so
        // the count starts again on each run.
        closed = 0;
        for (auto& b : browsers) {
          closed += b->poll() ? 1u : 0u;
        }
        return server_->connectionCount() == PCProxyServer::kMaxConnections && closed == 6;
      },
      3000))
      << server_->connectionCount() << " " << closed;
  for (size_t i = 0; i < total; ++i) {
    EXPECT_EQ(browsers[i]->poll(), i < 6) << i;
  }
  browsers.clear();
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 0; }));
  // The total includes the six that gave way and those closed by browsers.clear(), which shows
  // that the waiting connections were accepted in the end.
  EXPECT_EQ(server_->stateCount(PCProxyServer::kStateCompleted), static_cast<int32_t>(total));
  RawBrowser later(port_);
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 1; }));
}

}  // namespace
}  // namespace corvia
