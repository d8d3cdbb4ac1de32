// End to end: a session fetches a small site from nginx into a cache in a temporary program
// directory, the pages are read back from the cache with nginx gone, and a second session
// asks with If-Modified-Since, gets 304 for everything and rewrites no document.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/USession.h"
#include "foundation/XInStream.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/NginxServer.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;
using test::makeUrl;
using test::NginxServer;
using test::ResultRecorder;

constexpr const char* kSponsor = "http://127.0.0.1/package.htm";

// The path starts with a slash because it is appended to the site directory and handed to
// nginx_->url(); it is also the key of the results that deliver() returns.
struct Page {
  const char* path;
  int32_t kind;
  std::string body;
};

std::string readAll(XInStream& in) {
  RWCString s;
  in.readString(s, 1 << 20);
  return s.str();
}

class DeliveryNginxTest : public test::DeliveryFixture {
 protected:
  void SetUp() override {
    if (!NginxServer::available()) {
      GTEST_SKIP() << "nginx is not installed";
    }
    // Creating the deepest directory also creates "/site"; the file streams below create no
    // directories, so "/sub/b.htm" would otherwise not be written.
    fs::create_directories(root() + "/site/sub");
    fs::create_directories(root() + "/nginx");
    for (const Page& p : pages_) {
      // The temporary stream closes at the end of the statement, so each file is complete on disk
      // before nginx starts. Binary mode keeps the bytes of the image as they are.
      std::ofstream(root() + "/site" + p.path, std::ios::binary) << p.body;
    }
    nginx_ = std::make_unique<NginxServer>(root() + "/site", root() + "/nginx");
    ASSERT_TRUE(nginx_->running()) << test::readFile(root() + "/nginx/nginx-error.log");
    options_.pageTypes.add("text/*");
    options_.inlineTypes.add("image/*");
    options_.pageAccept = "text/html, text/*";
    options_.inlineAccept = "image/*";
    options_.conditionalGet = 1;
  }

  // One session over every page; returns the results by path.
  std::map<std::string, int> deliver(int32_t refreshMode) {
    USession session;
    session.configure(kSponsor, refreshMode, &options_);
    session.open(&manager_, 0, 0, 0);
    // The recorders live on the heap, so the bare pointers given to request() stay good while the
    // vector grows.
    std::vector<std::unique_ptr<ResultRecorder>> listeners;
    for (const Page& p : pages_) {
      listeners.push_back(std::make_unique<ResultRecorder>());
      session.request(ULink(p.kind, makeUrl(nginx_->url(p.path))), listeners.back().get(), 0);
    }
    // Waits until each listener has been told something. A wait that fails is recorded, but the
    // method goes on, and a page without an answer then shows up as -1.
    EXPECT_TRUE(pump([&] {
      for (const auto& l : listeners) {
        if (l->told.empty()) {
          return false;
        }
      }
      return true;
    }));
    std::map<std::string, int> results;
    for (size_t i = 0; i < pages_.size(); ++i) {
      // Listeners were added in the order of the pages, so one index serves both. The first result
      // told is the one that counts.
      results[pages_[i].path] = listeners[i]->told.empty() ? -1 : listeners[i]->told[0].second;
    }
    // Closed while the listeners still exist, since the session was given plain pointers to them.
    session.close();
    return results;
  }

  // Data file name -> (modification time, bytes).
  std::map<std::string, std::pair<fs::file_time_type, std::string>> dataFiles() const {
    std::map<std::string, std::pair<fs::file_time_type, std::string>> files;
    for (const auto& f : fs::recursive_directory_iterator(cacheDir())) {
      // Only document files are compared; other files in the cache directory may change during the
      // second delivery without failing the test.
      if (f.path().extension() == ".MUD") {
        files[f.path().filename().string()] = {fs::last_write_time(f.path()),
                                               test::readFile(f.path().string())};
      }
    }
    return files;
  }

  // The image body contains zero bytes, so its length of 10 is given explicitly; without it the
  // string would end at the first zero, after 7 bytes.
  std::vector<Page> pages_ = {
      {"/index.htm", ULink::kStartPage, "<html><a href=\"a.htm\">a</a></html>"},
      {"/a.htm", ULink::kLink, "<html>" + std::string(3000, 'a') + "</html>"},
      {"/sub/b.htm", ULink::kLink, "<html>b</html>"},
      {"/logo.gif", ULink::kInline, std::string("GIF89a\x01\x00\x01\x00", 10)},
  };
  std::unique_ptr<NginxServer> nginx_;
  UFetchRequest options_;
};

TEST_F(DeliveryNginxTest, SiteIsFetchedReadOfflineAndConfirmedUnchanged) {
  enableLog();
  std::map<std::string, int> first = deliver(USession::kAnyCopyFresh);
  for (const Page& p : pages_) {
    EXPECT_EQ(first[p.path], UAgent::kCached) << p.path;
  }
  const auto stored = dataFiles();
  ASSERT_EQ(stored.size(), pages_.size());

  // Moves the clock on by a minute, so that the check of fetchTime below can tell the second
  // delivery from the first: a 304 must renew the time although the document is not rewritten.
  now_ += 60;
  std::map<std::string, int> second = deliver(USession::kNeverFresh);
  for (const Page& p : pages_) {
    EXPECT_EQ(second[p.path], UAgent::kCached) << p.path;
  }
  EXPECT_EQ(dataFiles(), stored);  // same names, bytes and times: nothing rewritten

  // With the server stopped, the bodies read below can come only from the cache.
  nginx_->stop();
  for (const Page& p : pages_) {
    SCOPED_TRACE(p.path);
    const XURL u = makeUrl(nginx_->url(p.path));
    std::unique_ptr<XInStream> in = manager_.openDocument(u, true);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(readAll(*in), p.body);
    UCacheEntry e;
    ASSERT_TRUE(manager_.fetchEntry(u, e));
    EXPECT_EQ(e.fetchTime, XTime::fromUnix(now_));
    EXPECT_EQ(e.size, p.body.size());
    EXPECT_EQ(e.hitCount, 1u);
  }

  std::string expected = "--- Delivery Begin ---\n";
  for (const Page& p : pages_) {
    expected += nginx_->url(p.path) + "\tretrieved\n";
  }
  expected += "--- Delivery End ---\n--- Delivery Begin ---\n";
  for (const Page& p : pages_) {
    expected += nginx_->url(p.path) + "\tunchanged\n";
  }
  expected += "--- Delivery End ---\n";
  std::string log = logText();
  // Agents finish in the order nginx answers; compare the lines as sets per delivery.
  auto sortedBlocks = [](const std::string& text) {
    // Each Begin line opens a new block, and lines before the first one are dropped. A multiset
    // keeps duplicates, so a URL logged twice does not match one logged once.
    std::vector<std::multiset<std::string>> blocks;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      if (line == "--- Delivery Begin ---") {
        blocks.emplace_back();
      } else if (line != "--- Delivery End ---" && !blocks.empty()) {
        blocks.back().insert(line);
      }
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return blocks;
  };
  EXPECT_EQ(sortedBlocks(log), sortedBlocks(expected));
  // The comparison above ignores End lines and anything before the first Begin, so the line counts
  // are compared too: two deliveries of one Begin, four pages and one End make 12.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'),
            std::count(expected.begin(), expected.end(), '\n'));
}

}  // namespace
}  // namespace corvia
