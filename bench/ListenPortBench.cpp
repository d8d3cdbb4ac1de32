// Accepted connections per second on loopback: each connection sends 100 bytes, gets 100
// bytes back and closes. BM_CListenPort_AcceptedConnection runs both ends on the event
// loop (CListenPort with TClient on each side); BM_BlockingServer_AcceptedConnection is a
// minimal blocking server on its own thread with a blocking client, for comparison. After the
// runs, our rate over the blocking server's is printed with the failures of each.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchReport.h"
#include "foundation/XMemoryStream.h"
#include "platform/EventLoop.h"
#include "transport/CListenPort.h"
#include "transport/TClient.h"
#include "transport/TransportEvents.h"

namespace corvia {
namespace {

// Both directions use this length, so each end knows a message is whole by its byte count alone.
constexpr int32_t kMessageBytes = 100;

// The server's side of one connection: answers 100 bytes with 100 bytes and ends.
class Answerer : public UListener {
 public:
  Answerer() {
    client.attach(this);
    client.setDataSink(&received_, this, 1);
  }

  void notify(int event, int /*argument*/) override {
    // The request may arrive in pieces, say 60 bytes and then 40, so the reply waits until all 100
    // are in; answered_ keeps a later event 1 from sending it twice.
    if (event == 1 && received_.size() >= kMessageBytes && !answered_) {
      answered_ = true;
      const std::string reply(kMessageBytes, 'r');
      client.write(reply.data(), kMessageBytes);
      client.shutdown(CConnection::kStopWriting | CConnection::kFlush);
    } else if (event == kStatusClosed || event == kStatusAborted || event == kStatusRecvFailed ||
               event == kStatusSendFailed) {
      // Only marks the connection. Deleting it here would destroy the object whose method is still
      // running, so reap() does it between passes of the loop.
      done = true;
    }
  }

  TClient client;
  bool done = false;

 private:
  XMemoryStream received_;
  bool answered_ = false;
};

class Server : public PCHostAcceptor {
 public:
  void accept(CListenSocket& socket) override {
    // The constructor has already attached the listener and the data sink when the socket is
    // handed over.
    auto a = std::make_unique<Answerer>();
    socket.accept(a->client);
    live.push_back(std::move(a));
  }

  void removeHost(HttpHost* /*host*/) override {}

  // Deletes the connections that have finished.
  void reap() {
    std::erase_if(live, [](const std::unique_ptr<Answerer>& a) { return a->done; });
  }

  // Held by pointer because each client keeps the address of its Answerer and of its received_;
  // growing the vector or erasing from it must not move them.
  std::vector<std::unique_ptr<Answerer>> live;
};

// The client's side: sends 100 bytes once connected, reads the answer to its end.
class Asker : public UListener {
 public:
  Asker() {
    client.attach(this);
    client.setDataSink(&received_, this, 1);
  }

  void notify(int event, int argument) override {
    if (event == kStatusConnected && argument == 0) {
      const std::string request(kMessageBytes, 'q');
      client.write(request.data(), kMessageBytes);
      client.shutdown(CConnection::kFlush);
    } else if (event == kStatusPeerEnded || event == kStatusClosed || event == kStatusRecvFailed ||
               event == kStatusSendFailed || (event == kStatusConnected && argument != 0)) {
      done = true;
      // Exactly 100 bytes count as success. A refused connection leaves 0 bytes and a cut one
      // fewer, so both end as failures.
      ok = received_.size() == kMessageBytes;
    }
  }

  TClient client;
  bool done = false;
  bool ok = false;

 private:
  XMemoryStream received_;
};

// Client and server share this thread: each runOnce() may advance either end, and one connection
// is asked for at a time.
void BM_CListenPort_AcceptedConnection(benchmark::State& state) {
  platform::EventLoop::reset(false);
  auto board = XWMSwitchboard::create();
  Server server;
  CListenPort port;
  // Port 0 lets the system pick a free port, which boundPort() gives after the loop has gone idle.
  port.open(&server, 0);
  platform::EventLoop::instance().runUntilIdle();
  const uint16_t bound = port.socket().boundPort();
  int failures = 0;
  for (auto _ : state) {
    Asker asker;
    asker.client.connect("127.0.0.1", bound);
    while (!asker.done) {
      platform::EventLoop::instance().runOnce(std::chrono::milliseconds(100));
    }
    failures += asker.ok ? 0 : 1;
    // The asker can finish before its Answerer does, so one may stay in live until a later round.
    // Without this call the list would grow by one for every connection.
    server.reap();
  }
  // Let the server's ends finish before the loop goes away.
  for (int i = 0; i < 100 && !server.live.empty(); ++i) {
    platform::EventLoop::instance().runOnce(std::chrono::milliseconds(10));
    server.reap();
  }
  state.counters["failures"] = failures;
  state.SetItemsProcessed(state.iterations());
  server.live.clear();
  port.stop();
}

BENCHMARK(BM_CListenPort_AcceptedConnection)->UseRealTime();

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Gathers n bytes over as many recv calls as it takes. False on an error or when the peer ends
// early, with buf then partly filled.
bool readExactly(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = recv(fd, buf + got, n - got, 0);
    if (r <= 0) {
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

void BM_BlockingServer_AcceptedConnection(benchmark::State& state) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 5);
  socklen_t len = sizeof a;
  // Binding to port 0 left the choice to the kernel; this overwrites a with the address that holds
  // the real port.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    char buf[kMessageBytes];
    const std::string reply(kMessageBytes, 'r');
    while (!stop) {
      const int c = accept(listener, nullptr, nullptr);
      if (c < 0) {
        continue;
      }
      if (readExactly(c, buf, sizeof buf)) {
        // With MSG_NOSIGNAL a client that has already gone makes send fail instead of raising
        // SIGPIPE, which would end the whole program.
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  });
  int failures = 0;
  const std::string request(kMessageBytes, 'q');
  for (auto _ : state) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(port);
    connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
    send(c, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[kMessageBytes];
    // A round ends at the hundredth byte, whereas Asker waits until its connection is reported
    // ended or failed.
    failures += readExactly(c, buf, sizeof buf) ? 0 : 1;
    close(c);
  }
  // The thread may be blocked in accept(), where it can't see stop. The flag is set first, then an
  // empty connection wakes it: readExactly() returns false, the socket is closed and the loop test
  // ends the thread.
  stop = true;
  const int wake = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = loopback(port);
  connect(wake, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(wake);
  // The thread uses listener and stop by reference, so it must be over before the listener is
  // closed and these locals go.
  server.join();
  close(listener);
  state.counters["failures"] = failures;
  state.SetItemsProcessed(state.iterations());
}

// Wall time is needed here because this thread mostly sleeps in recv while the other one works,
// and its processor time would leave that out.
BENCHMARK(BM_BlockingServer_AcceptedConnection)->UseRealTime();

}  // namespace
}  // namespace corvia

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  corvia::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // UseRealTime() adds "/real_time" to the reported names; the reporter cuts that off, so the bare
  // function names match.
  const char* ours = "BM_CListenPort_AcceptedConnection";
  const char* theirs = "BM_BlockingServer_AcceptedConnection";
  // A filter on the command line can leave out either benchmark; its time is then 0 and no ratio
  // is printed.
  if (reporter.time(ours) > 0 && reporter.time(theirs) > 0) {
    // Rates are the inverse of times, so theirs goes on top: 50 us for ours and 40 us for theirs
    // give 0.80, four fifths of the blocking server's rate.
    std::printf("\nconnections/s: ours / blocking server = %.2f; failures: %.0f / %.0f\n",
                reporter.time(theirs) / reporter.time(ours), reporter.counter(ours, "failures"),
                reporter.counter(theirs, "failures"));
  }
  benchmark::Shutdown();
  return 0;
}
