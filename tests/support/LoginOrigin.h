// A loopback origin whose pages need a login, for end-to-end tests: a login form, a login URL
// that sets a session cookie when it is posted the right form data (and sets none
// otherwise), and pages that are refused with 403 without that cookie. Pages carry a fixed
// Last-Modified and answer a conditional request with 304, as a server of static files does.
// Every answer can be delayed, so that a delivery spends time in each of its phases. Built
// on HttpOrigin (which records every request); every call is thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/HttpOrigin.h"

namespace corvia::test {

class LoginOrigin {
 public:
  static constexpr const char* kFormPath = "/loginform.htm";
  static constexpr const char* kLoginPath = "/login";
  static constexpr const char* kCookie = "sid=b7f3c2a9";
  static constexpr const char* kLastModified = "Mon, 02 Jan 2023 10:00:00 GMT";

  // Logs in whoever posts exactly `formData` (for example "user=reader&pw=secret").
  explicit LoginOrigin(std::string formData) : formData_(std::move(formData)) {
    origin_.setRouter([this](const HttpOrigin::Request& r) { return route(r); });
  }

  LoginOrigin(const LoginOrigin&) = delete;
  LoginOrigin& operator=(const LoginOrigin&) = delete;

  std::string url(const std::string& path) const { return origin_.url(path); }

  // A page that only a logged-in client is given.
  void setPage(const std::string& path, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = std::move(body);
  }

  // How long each answer waits before it is sent.
  void setDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
  }

  // The logins that set the cookie, and the page requests refused for want of it.
  size_t logins() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logins_;
  }

  size_t refusals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusals_;
  }

  HttpOrigin& origin() { return origin_; }

 private:
  static HttpOrigin::Script html(const std::string& body) {
    return HttpOrigin::Script::reply(
        200, "OK", body, {{"Content-Type", "text/html"}, {"Last-Modified", kLastModified}});
  }

  HttpOrigin::Script route(const HttpOrigin::Request& r) {
    std::chrono::milliseconds delay{0};
    HttpOrigin::Script answer = decide(r, delay);
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);  // on the origin's own thread
    }
    return answer;
  }

  HttpOrigin::Script decide(const HttpOrigin::Request& r, std::chrono::milliseconds& delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay = delay_;
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == kFormPath) {
      return html("<html><body><form method=post action=" + std::string(kLoginPath) +
                  "><input name=user><input name=pw type=password></form></body></html>");
    }
    if (path == kLoginPath) {
      if (r.method == "POST" && r.body == formData_) {
        ++logins_;
        return HttpOrigin::Script::reply(200, "OK", "<html>Welcome</html>",
                                         {{"Set-Cookie", std::string(kCookie) + "; Path=/"}});
      }
      return HttpOrigin::Script::reply(200, "OK", "<html>Wrong user name or password</html>");
    }
    const auto page = pages_.find(path);
    if (page == pages_.end()) {
      return HttpOrigin::Script::reply(404, "Not Found", "no such page");
    }
    if (r.header("Cookie").find(kCookie) == std::string::npos) {
      ++refusals_;
      return HttpOrigin::Script::reply(403, "Forbidden", "log in first");
    }
    if (!r.header("If-Modified-Since").empty()) {
      return HttpOrigin::Script::raw("HTTP/1.0 304 Not Modified\r\n\r\n");
    }
    return html(page->second);
  }

  const std::string formData_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::chrono::milliseconds delay_{0};
  size_t logins_ = 0;
  size_t refusals_ = 0;
  HttpOrigin origin_;  // last: its threads stop before the members they use go
};

}  // namespace corvia::test
