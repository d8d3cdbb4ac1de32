/*
 * Checks the exact bytes makeRedirect puts on a connection, for a path on a named host and for a
 * complete URL. Each test hands a callback to `written`, which connects a real TClient to a
 * scripted origin, runs the callback and returns what arrived.
 */
#include "transport/HttpRedirect.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/XTime.h"
#include "platform/EventLoop.h"
#include "tests/support/HttpOrigin.h"
#include "tests/support/SwitchboardFixture.h"
#include "transport/TClient.h"
#include "transport/TransportEvents.h"
#include "transport/UListener.h"
#include "transport/XURL.h"
#include "transport/XWMSwitchboard.h"

namespace corvia {
namespace {

using test::HttpOrigin;

struct Receiver : UListener {
  void notify(int event, int argument) override {
    // A nonzero argument is an error code, so a failed connect leaves the flag unset.
    if (event == kStatusConnected && argument == 0) {
      connected = true;
    }
  }

  bool connected = false;
};

class HttpRedirectTest : public test::SwitchboardTest {
 protected:
  // Connects a TClient to the origin, runs `write` on it once connected and returns the
  // bytes the origin received before the connection ended.
  std::string written(const std::function<void(CConnection&)>& write) {
    HttpOrigin origin;
    // What arrives is a reply, not a request, so the origin does not wait for a request head and
    // simply collects bytes until the client closes.
    origin.enqueue(HttpOrigin::Script().skipRequest().awaitClientClose());
    Receiver receiver;
    TClient client;
    client.attach(&receiver);
    client.connect("127.0.0.1", origin.port());
    EXPECT_TRUE(test::pump([&] { return receiver.connected; }));
    write(client);
    // The callback only starts the sending; the loop must run for the bytes and the close to reach
    // the origin.
    test::pump([&] { return origin.clientCloseCount() != 0; });
    EXPECT_TRUE(origin.waitForFinished(1, std::chrono::seconds(5)));
    EXPECT_EQ(origin.clientCloseCount(), 1u);
    return origin.requestCount() == 1 ? origin.requests()[0].raw : std::string();
  }
};

TEST_F(HttpRedirectTest, ToAPathOfThePseudoHost) {
  // CR and LF are removed from the path, so "X: y" stays part of the Location value instead of
  // becoming a header of its own.
  std::string text =
      written([](CConnection& c) { makeRedirect(c, "offline.htm\r\nX: y", "corvia.local"); });
  EXPECT_EQ(text,
            "HTTP/1.0 302 Temporary Redirect\r\nLocation: http://corvia.local/offline.htmX: y"
            "\r\n\r\n");
}

TEST_F(HttpRedirectTest, ToAUrlWithDateFields) {
  // Fixes the time, as the URL form adds date fields to the reply.
  XScopedClock clock([] { return int64_t{784111777}; });
  XURL url;
  url.set("http://a.b/c?d", XURL::kSetText);
  std::string text = written([&](CConnection& c) { makeRedirect(c, url); });
  EXPECT_EQ(text,
            "HTTP/1.0 302 Temporary Redirect\r\nLocation: http://a.b/c?d\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nExpires: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Last-modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n");
}

}  // namespace
}  // namespace corvia
