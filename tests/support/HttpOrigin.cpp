/*
 * Runs a small threaded server on sockets plus two helper ports that do not answer normally. One
 * acceptor thread polls the listening socket and gives each accepted connection its own worker,
 * which picks a script, reads and records the request, plays the steps and closes the socket. The
 * buffer-parsing functions at the top work on plain strings; the worker calls them again each time
 * more bytes arrive. Counters, queue, router and recorded requests are shared under one mutex, and
 * one condition variable announces changes to them. Shutdown needs two signals, a flag for workers
 * waiting in a hold and an eventfd for threads blocked in poll.
 */
#include "tests/support/HttpOrigin.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Ascii.h"

namespace corvia::test {

namespace {

// A request head larger than this is recorded as incomplete and not read further.
constexpr size_t kMaxHead = 1 << 20;
// Upper bound for the body length taken from Content-Length, 16777216 bytes; contentLength returns
// this value for larger ones.
constexpr size_t kMaxBody = 16 << 20;

// Reads errno for its message, so it must be called directly after the failed call, with nothing
// in between that could change errno.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "HttpOrigin: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// The end of the head (the offset behind its empty line), or npos when not there yet.
size_t headEnd(const std::string& buffer) {
  size_t crlf = buffer.find("\r\n\r\n");
  size_t lf = buffer.find("\n\n");
  size_t end = std::string::npos;
  if (crlf != std::string::npos) {
    end = crlf + 4;
  }
  // The empty line that ends first wins, whichever style it has. For "A\n\nB\r\n\r\n" the CRLF
  // search gives 8 and the LF search gives 3, so the head ends at 3.
  if (lf != std::string::npos && (end == std::string::npos || lf + 2 < end)) {
    end = lf + 2;
  }
  return end;
}

std::string trim(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) {
    ++b;
  }
  // A '\r' is dropped only at the right end, where a line ending can leave one; at the left it
  // would stay part of the value.
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) {
    --e;
  }
  return std::string(text.substr(b, e - b));
}

// Fills method, target, version and headers from the head text.
void parseHead(std::string_view head, HttpOrigin::Request& request) {
  size_t pos = 0;
  bool first = true;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    // A last line without '\n' is taken up to the end of the text, so this also works on a head
    // that was cut off in the middle.
    std::string_view line =
        head.substr(pos, nl == std::string_view::npos ? head.size() - pos : nl - pos);
    pos = nl == std::string_view::npos ? head.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (first) {
      first = false;
      // For "GET /a HTTP/1.0" the spaces are at 3 and 6, giving "GET", "/a" and "HTTP/1.0". With
      // no space the whole line becomes the method, and target and version stay empty.
      size_t a = line.find(' ');
      request.method = std::string(line.substr(0, a));
      if (a != std::string_view::npos) {
        size_t b = line.find(' ', a + 1);
        request.target = std::string(
            line.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
        if (b != std::string_view::npos) {
          request.version = std::string(line.substr(b + 1));
        }
      }
      continue;
    }
    if (line.empty()) {
      break;
    }
    size_t colon = line.find(':');
    // A line without a colon is skipped and the fields after it are still read.
    if (colon == std::string_view::npos) {
      continue;
    }
    request.headers.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}

// Reads the leading digits only: "12abc" gives 12, and an absent or non-numeric field gives 0,
// which means no body.
size_t contentLength(const HttpOrigin::Request& request) {
  std::string text = request.header("Content-Length");
  size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      break;
    }
    n = n * 10 + static_cast<size_t>(c - '0');
    // Checked after each digit, so n is at most kMaxBody before the next multiplication and cannot
    // overflow size_t however long the digits run.
    if (n > kMaxBody) {
      return kMaxBody;
    }
  }
  return n;
}

// Takes one whole request from the front of `buffer` into `request`; false (and `request`
// holds what the head gave so far) when the buffer does not hold a whole one yet.
bool takeRequest(std::string& buffer, HttpOrigin::Request& request) {
  size_t end = headEnd(buffer);
  if (end == std::string::npos) {
    return false;
  }
  request = HttpOrigin::Request{};
  parseHead(std::string_view(buffer).substr(0, end), request);
  // With a head of 40 bytes and Content-Length 5 the request needs 45 bytes. Bytes behind those
  // stay in the buffer after the erase.
  size_t need = end + contentLength(request);
  if (buffer.size() < need) {
    return false;
  }
  request.body = buffer.substr(end, need - end);
  request.raw = buffer.substr(0, need);
  buffer.erase(0, need);
  request.complete = true;
  return true;
}

}  // namespace

// Fields are searched in the order received, so the first of several with the same name is
// returned; headerCount tells a repeated field from a single one.
std::string HttpOrigin::Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (platform::equalNoCase(n, name)) {
      return v;
    }
  }
  return {};
}

size_t HttpOrigin::Request::headerCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& field : headers) {
    if (platform::equalNoCase(field.first, name)) {
      ++count;
    }
  }
  return count;
}

// The bytes are copied into the step, so the caller's buffer may go away before the script runs.
HttpOrigin::Script& HttpOrigin::Script::send(std::string_view bytes) {
  steps_.push_back({Kind::kSend, std::string(bytes)});
  return *this;
}

HttpOrigin::Script& HttpOrigin::Script::hold() {
  steps_.push_back({Kind::kHold, {}});
  return *this;
}

HttpOrigin::Script& HttpOrigin::Script::halfClose() {
  steps_.push_back({Kind::kHalfClose, {}});
  return *this;
}

HttpOrigin::Script& HttpOrigin::Script::close() {
  steps_.push_back({Kind::kClose, {}});
  return *this;
}

HttpOrigin::Script& HttpOrigin::Script::reset() {
  steps_.push_back({Kind::kReset, {}});
  return *this;
}

HttpOrigin::Script& HttpOrigin::Script::awaitClientClose() {
  steps_.push_back({Kind::kAwaitClientClose, {}});
  return *this;
}

HttpOrigin::Script& HttpOrigin::Script::skipRequest() {
  readRequest_ = false;
  return *this;
}

// The Content-Length field is added after the given fields whatever they contain, so passing one
// in `fields` sends two. reply(200, "OK") yields "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n".
HttpOrigin::Script HttpOrigin::Script::reply(
    int status,
    std::string_view reason,
    std::string_view body,
    std::vector<std::pair<std::string, std::string>> fields) {
  std::string text = "HTTP/1.0 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& [name, value] : fields) {
    text += name + ": " + value + "\r\n";
  }
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  return raw(text);
}

HttpOrigin::Script HttpOrigin::Script::raw(std::string_view bytes) {
  Script script;
  script.send(bytes).close();
  return script;
}

HttpOrigin::HttpOrigin() : default_(Script::reply(200, "OK")) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    fail("socket");
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fail("bind");
  }
  if (::listen(listenFd_, 64) != 0) {
    fail("listen");
  }
  // Port 0 let the kernel choose at bind, so the real number has to be read back from the socket.
  socklen_t len = sizeof addr;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("getsockname");
  }
  port_ = ntohs(addr.sin_port);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    fail("eventfd");
  }
  // Started last, because the new thread uses listenFd_ and stopFd_ at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpOrigin::~HttpOrigin() {
  {
    // The flag is set under the mutex so that a worker between checking its hold condition and
    // going to sleep cannot miss the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The eventfd is polled but not read, so this single write keeps it readable and wakes the
  // acceptor and every worker that polls it, now or later.
  uint64_t one = 1;
  if (::write(stopFd_, &one, sizeof one) < 0) {
    fail("eventfd write");
  }
  acceptor_.join();
  // No new worker can start once the acceptor has ended.
  for (std::thread& worker : workers_) {
    worker.join();
  }
  ::close(listenFd_);
  ::close(stopFd_);
}

std::string HttpOrigin::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string HttpOrigin::url(std::string_view path) const {
  return "http://" + hostPort() + std::string(path);
}

void HttpOrigin::enqueue(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(script));
}

void HttpOrigin::setDefault(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = std::move(script);
}

void HttpOrigin::setRouter(Router router) {
  std::lock_guard<std::mutex> lock(mutex_);
  router_ = std::move(router);
}

// Counts rather than just signals, so a release that comes before its hold is kept: the count goes
// to 1 and the hold later takes it back to 0 without waiting.
void HttpOrigin::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++releases_;
  }
  changed_.notify_all();
}

std::vector<HttpOrigin::Request> HttpOrigin::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t HttpOrigin::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

size_t HttpOrigin::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

size_t HttpOrigin::clientCloseCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientCloses_;
}

bool HttpOrigin::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool HttpOrigin::waitForFinished(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return finished_ >= n; });
}

void HttpOrigin::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("poll");
    }
    // Stop is looked at before the listening socket, so a connection still pending at shutdown is
    // not accepted.
    if (fds[1].revents != 0) {
      return;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      continue;
    }
    // The lock is kept while the thread is created, so connections_ and workers_ change together;
    // the new worker waits for it in nextScript.
    std::lock_guard<std::mutex> lock(mutex_);
    ++connections_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

// Called on the worker thread, so scripts are handed out in the order workers get the lock. The
// queued script is moved out and used once, while the default is copied and stays for later
// connections. A queued script is used up even if a router then replaces it.
HttpOrigin::Script HttpOrigin::nextScript() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) {
    return default_;
  }
  Script script = std::move(queue_.front());
  queue_.erase(queue_.begin());
  return script;
}

// False means the origin is stopping or poll failed, and stopping wins even when data is waiting.
// A hangup or socket error also counts as readable; the recv that follows tells which it was.
bool HttpOrigin::waitReadable(int fd) const {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n > 0 && fds[1].revents == 0;
  }
}

bool HttpOrigin::sendAll(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the test program. The socket is non-blocking, so one call may take only part: if 4
    // of 10 bytes go out, the loop goes on with the other 6.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The full send buffer is waited out together with stopFd_, so a client that does not read
      // cannot block the destructor's join.
      pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
        return false;
      }
      if (fds[1].revents != 0) {
        return false;
      }
      continue;
    }
    return false;
  }
  return true;
}

// Reads one request into `request`; `buffer` holds the bytes read. False when the client
// closed (clientClosed set), the connection failed or the origin stops before it was whole.
bool HttpOrigin::readRequest(int fd,
                             std::string& buffer,
                             Request& request,
                             bool& clientClosed) const {
  for (;;) {
    // Tried before each read, so no wait happens once the buffer already holds a whole request.
    if (takeRequest(buffer, request)) {
      return true;
    }
    if (buffer.size() > kMaxHead + kMaxBody || !waitReadable(fd)) {
      return false;
    }
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      clientClosed = true;
      return false;
    } else if (errno != EAGAIN && errno != EINTR) {
      return false;
    }
  }
}

// Takes its own lock, so it must be called without mutex_ held.
void HttpOrigin::record(Request request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  changed_.notify_all();
}

void HttpOrigin::serve(int fd) {
  Script script = nextScript();
  std::string buffer;
  bool clientClosed = false;
  bool recorded = false;
  if (script.readRequest_) {
    Request request;
    recorded = true;
    if (!readRequest(fd, buffer, request, clientClosed)) {
      // takeRequest may already have filled in the headers of a request whose body is short, and
      // parseHead appends. Without this reset those fields would appear twice.
      request = Request{};
      request.raw = buffer;
      parseHead(buffer, request);
      // A connection that brought no bytes at all is not recorded, and the router is not asked
      // about it.
      if (buffer.empty()) {
        recorded = false;
      }
    }
    Router router;
    {
      // The router is copied so that it runs without the lock; it may then sleep or call other
      // methods of the origin, which take the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      router = router_;
    }
    if (router && recorded) {
      script = router(request);
    }
    if (recorded) {
      // Recorded after the router has returned but before the first step, so a test can see the
      // request while its answer is still held.
      record(std::move(request));
    }
  }
  bool open = true;
  for (const Script::Step& step : script.steps_) {
    if (!open) {
      break;
    }
    switch (step.kind) {
      case Script::Kind::kSend:
        // A failed send does not end the script; the steps after it still run.
        sendAll(fd, step.bytes);
        break;
      case Script::Kind::kHold: {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || releases_ > 0; });
        // On shutdown the wait can end with no release left, and the guard keeps the unsigned
        // count from wrapping below 0.
        if (releases_ > 0) {
          --releases_;
        }
        break;
      }
      case Script::Kind::kHalfClose:
        ::shutdown(fd, SHUT_WR);
        break;
      case Script::Kind::kClose:
        // Only ends the loop; the descriptor is closed in one place, at the end of this method.
        open = false;
        break;
      case Script::Kind::kReset: {
        // Linger on with a timeout of 0 makes the later close drop unsent data and send RST
        // instead of FIN.
        linger lin{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
        open = false;
        break;
      }
      case Script::Kind::kAwaitClientClose:
        while (!clientClosed && waitReadable(fd)) {
          char chunk[4096];
          ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            clientClosed = true;
          }
        }
        break;
    }
  }
  if (!recorded) {
    // Whatever arrived while the script ran without reading the request first.
    char chunk[4096];
    ssize_t n;
    // The socket is non-blocking, so this takes what has already arrived and stops with an error
    // when nothing is waiting.
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (n == 0) {
      clientClosed = true;
    }
    if (!buffer.empty()) {
      Request request;
      std::string copy = buffer;
      if (!takeRequest(copy, request)) {
        request = Request{};
        request.raw = buffer;
        parseHead(buffer, request);
      }
      record(std::move(request));
    }
  }
  ::close(fd);
  {
    // Counted after the close, and both counters under one lock, so once waitForFinished returns
    // true the close counts of those connections are in place too.
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    if (clientClosed) {
      ++clientCloses_;
    }
  }
  changed_.notify_all();
}

namespace {

// A TCP socket bound to 127.0.0.1 on an ephemeral port, kept in `fd`; returns the port.
uint16_t bindLoopback(int& fd, sockaddr_in& addr) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fail("bind");
  }
  socklen_t len = sizeof addr;
  // Writes the chosen port into `addr` as well, which StalledPort then uses as the address to
  // connect to.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("getsockname");
  }
  return ntohs(addr.sin_port);
}

}  // namespace

// Stops after the bind: a listen call here would let clients connect.
RefusingPort::RefusingPort() {
  sockaddr_in addr{};
  port_ = bindLoopback(fd_, addr);
}

RefusingPort::~RefusingPort() {
  ::close(fd_);
}

StalledPort::StalledPort() {
  sockaddr_in addr{};
  port_ = bindLoopback(listenFd_, addr);
  // A backlog of 0 holds one connection that is never accepted.
  if (::listen(listenFd_, 0) != 0) {
    fail("listen");
  }
  // This socket is blocking, so connect returns only when the kernel has finished the handshake,
  // which needs no accept. The queue is therefore already occupied when the constructor ends.
  fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fillerFd_ < 0 || ::connect(fillerFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fail("connect");
  }
}

StalledPort::~StalledPort() {
  ::close(fillerFd_);
  ::close(listenFd_);
}

}  // namespace corvia::test
