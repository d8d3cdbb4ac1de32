// A scriptable HTTP origin server for tests: it listens on 127.0.0.1 on an ephemeral port,
// records every request it receives and answers each connection with a script of canned
// byte pieces, holds (until the test releases them), orderly closes and resets.
//
// The server runs on a thread of its own, so a client under test can run on the test's
// event loop: whatever the client wrote reaches the server without the loop's help. Every
// public call is thread-safe. Typical use:
//
//   HttpOrigin origin;
//   origin.enqueue(HttpOrigin::Script().send("HTTP/1.0 200 OK\r\n\r\n").hold().send("body"));
//   ... start the client at origin.url("/a"), pump its loop ...
//   origin.release();                      // lets the held connection go on
//   ASSERT_TRUE(origin.waitForRequests(1, std::chrono::seconds(5)));
//   EXPECT_EQ(origin.requests()[0].target, "/a");
//
// Each accepted connection takes the next enqueued script; when none is queued it takes the
// default script (a plain "200 OK" with an empty body unless setDefault changed it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvia::test {

class HttpOrigin {
 public:
  // One request as received. The head is read up to its empty line (CRLF CRLF or LF LF),
  // then exactly Content-Length body bytes when that field is present.
  struct Request {
    std::string raw;  // every byte of the request as received, head and body
    std::string method;
    std::string target;  // the request line's second word, as sent
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;
    bool complete = false;  // false when the client closed before the request was whole

    // The value of the first field of that name (case ignored); empty when absent.
    std::string header(std::string_view name) const;

    // The number of fields of that name (case ignored).
    size_t headerCount(std::string_view name) const;
  };

  // The answer to one connection: steps run in order once the request has been read (or at
  // once, after skipRequest). After the last step the connection is closed orderly unless a
  // step already closed or reset it.
  class Script {
   public:
    // Writes the bytes as one piece (one send call).
    Script& send(std::string_view bytes);

    // Waits until the test calls release(); each hold takes one release.
    Script& hold();

    // Shuts down the sending side (FIN) but keeps reading; the connection is closed when
    // the script ends.
    Script& halfClose();

    // Closes orderly (FIN); further steps are skipped.
    Script& close();

    // Closes with a reset (RST, through SO_LINGER 0); further steps are skipped.
    Script& reset();

    // Waits until the client closes its side (or the origin stops).
    Script& awaitClientClose();

    // Runs the steps without reading the request first (the request is still recorded if
    // the client sends one before the connection ends).
    Script& skipRequest();

    // "HTTP/1.0 <status> <reason>", the given fields, a Content-Length field for the body,
    // the empty line and the body, in one piece, then an orderly close.
    static Script reply(int status,
                        std::string_view reason,
                        std::string_view body = {},
                        std::vector<std::pair<std::string, std::string>> fields = {});

    // Exactly these bytes, then an orderly close.
    static Script raw(std::string_view bytes);

   private:
    friend class HttpOrigin;

    enum class Kind { kSend, kHold, kHalfClose, kClose, kReset, kAwaitClientClose };

    struct Step {
      Kind kind;
      std::string bytes;
    };

    std::vector<Step> steps_;
    bool readRequest_ = true;
  };

  // Binds 127.0.0.1 on an ephemeral port and starts serving. Aborts the test program when
  // the socket cannot be set up (nothing can be tested then).
  HttpOrigin();

  // Stops serving: held scripts end, open connections are closed, the threads are joined.
  ~HttpOrigin();

  HttpOrigin(const HttpOrigin&) = delete;
  HttpOrigin& operator=(const HttpOrigin&) = delete;

  uint16_t port() const { return port_; }

  // "127.0.0.1:<port>".
  std::string hostPort() const;

  // "http://127.0.0.1:<port>" followed by the path (which should begin with '/').
  std::string url(std::string_view path = "/") const;

  // Queues the script for the next connection that has none yet.
  void enqueue(Script script);

  // The script for connections when the queue is empty.
  void setDefault(Script script);

  // Answers every connection by its request instead: the router is called (on a thread of
  // the origin) with the request once it is read, and its script is run from its first step.
  using Router = std::function<Script(const Request&)>;
  void setRouter(Router router);

  // Lets one held step (present or future) continue.
  void release();

  // Copies of the requests recorded so far, in the order they were completed.
  std::vector<Request> requests() const;

  size_t requestCount() const;

  // How many connections were accepted so far.
  size_t connectionCount() const;

  // How many connections saw the client close its side (read end of input).
  size_t clientCloseCount() const;

  // Blocks until at least `n` requests are recorded or `timeout` passes; true when reached.
  // Use only when the client does not need the calling thread to make progress.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // Blocks until at least `n` connections ended on the origin's side (the script ran to
  // its end) or `timeout` passes.
  bool waitForFinished(size_t n, std::chrono::milliseconds timeout) const;

 private:
  void acceptLoop();
  void serve(int fd);
  Script nextScript();
  bool waitReadable(int fd) const;
  bool sendAll(int fd, std::string_view bytes) const;
  bool readRequest(int fd, std::string& buffer, Request& request, bool& clientClosed) const;
  void record(Request request);

  int listenFd_ = -1;
  int stopFd_ = -1;  // an eventfd that becomes readable when the origin stops
  uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Script> queue_;
  Script default_;
  Router router_;
  std::vector<Request> requests_;
  size_t connections_ = 0;
  size_t finished_ = 0;
  size_t clientCloses_ = 0;
  size_t releases_ = 0;
  bool stopping_ = false;

  std::thread acceptor_;
  std::vector<std::thread> workers_;  // guarded by mutex_
};

// A loopback port on which nothing listens: connecting to it is refused. The port stays
// bound (without listening) for the object's life, so no other test can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port whose listening queue is full: the kernel drops further SYNs, so a
// connect to it stays unanswered (neither accepted nor refused) for the object's life.
class StalledPort {
 public:
  StalledPort();
  ~StalledPort();
  StalledPort(const StalledPort&) = delete;
  StalledPort& operator=(const StalledPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int listenFd_ = -1;
  int fillerFd_ = -1;  // the one connection that fills the queue
  uint16_t port_ = 0;
};

}  // namespace corvia::test
