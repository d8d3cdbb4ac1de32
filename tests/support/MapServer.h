// A loopback origin with a server-side image map, for the tests of image-map probing. It
// serves files by path (pages, the map's image) and answers the map path with the query
// "x,y" by the first region that holds the point: a redirect to the region's location, or
// the region's own status (204, 200, a 302 without Location). A point in no region gets
// 204. Probe answers can be held, so that a test sees how many probes wait at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/HttpOrigin.h"

namespace corvia::test {

class MapServer {
 public:
  // Points with left <= x < right and top <= y < bottom. A location is sent as given, so it
  // may be relative; status 302 with an empty location sends no Location at all.
  struct Region {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int status;
    std::string location;
  };

  MapServer() {
    origin_.setRouter([this](const HttpOrigin::Request& r) { return route(r); });
  }

  // The map's path; its probes are this path with "?x,y".
  void setMap(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    mapPath_ = path;
  }

  void addRegion(const Region& region) {
    std::lock_guard<std::mutex> lock(mutex_);
    regions_.push_back(region);
  }

  // Serves `body` at `path` with the Content-Type `type`.
  void setFile(const std::string& path, const std::string& type, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = {type, body};
  }

  // While on, every probe's answer waits for one release().
  void holdProbes(bool hold) { hold_ = hold; }

  void release() { origin_.release(); }

  // The answer a probe of (x, y) gets: (status, location).
  std::pair<int, std::string> answerFor(int32_t x, int32_t y) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Region& r : regions_) {
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        return {r.status, r.location};
      }
    }
    return {204, std::string()};
  }

  // Probes received so far.
  size_t probesReceived() const { return probes_; }

  std::string url(const std::string& path) const { return origin_.url(path); }

  HttpOrigin& origin() { return origin_; }

  // A GIF89a head of `width` x `height`: signature and logical screen descriptor.
  static std::string gif(uint16_t width, uint16_t height) {
    std::string out = "GIF89a";
    for (const uint16_t v : {width, height}) {
      out.push_back(static_cast<char>(v & 0xFF));
      out.push_back(static_cast<char>(v >> 8));
    }
    return out + std::string("\x80\x00\x00", 3);
  }

  // A page whose anchor to the map holds an ismap image; `size` is put into the img tag.
  static std::string page(const std::string& map,
                          const std::string& image,
                          const std::string& size = {}) {
    return "<html><body><a href=\"" + map + "\"><img src=\"" + image + "\" ismap " + size +
           "></a></body></html>";
  }

 private:
  HttpOrigin::Script route(const HttpOrigin::Request& request) {
    const std::string& target = request.target;
    std::string mapPath;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      mapPath = mapPath_;
      const auto file = files_.find(target);
      if (file != files_.end()) {
        return HttpOrigin::Script::reply(200, "OK", file->second.second,
                                         {{"Content-Type", file->second.first}});
      }
    }
    int32_t x = 0;
    int32_t y = 0;
    char comma = 0;
    if (mapPath.empty() || target.rfind(mapPath + "?", 0) != 0 ||
        std::sscanf(target.c_str() + mapPath.size() + 1, "%d%c%d", &x, &comma, &y) != 3 ||
        comma != ',') {
      return HttpOrigin::Script::reply(404, "Not Found", "gone");
    }
    ++probes_;
    const auto [status, location] = answerFor(x, y);
    HttpOrigin::Script script;
    if (hold_) {
      script.hold();
    }
    std::string head = "HTTP/1.0 " + std::to_string(status) + " Answer\r\n";
    if (!location.empty()) {
      head += "Location: " + location + "\r\n";
    }
    const std::string body = status == 204 ? std::string() : std::string("region");
    script.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return script;
  }

  HttpOrigin origin_;
  mutable std::mutex mutex_;
  std::string mapPath_;
  std::vector<Region> regions_;
  std::map<std::string, std::pair<std::string, std::string>> files_;
  std::atomic<bool> hold_{false};
  std::atomic<size_t> probes_{0};
};

}  // namespace corvia::test
