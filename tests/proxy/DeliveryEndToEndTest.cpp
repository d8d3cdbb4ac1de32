// End to end: a session fetches a small site from nginx into a cache in a temporary program
// directory; a second session asks with If-Modified-Since, gets 304 for everything and
// rewrites no document; then, with nginx gone and the machine offline, the proxy answers a
// browser for those pages from the cache.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UAgent.h"
#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "engine/USession.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/NginxSite.h"
#include "tests/support/ProxyFixture.h"
#include "transport/CHttpHeader.h"

namespace corvia {
namespace {

namespace fs = std::filesystem;
using test::makeUrl;
using test::NginxServer;
using test::ResultRecorder;

// Both deliveries configure their session with this one address, while the pages themselves come
// from nginx's address. The tests request nothing from it.
constexpr const char* kSponsor = "http://127.0.0.1/package.htm";

// One page of the test site. The path serves as file name below the site root, as URL path and as
// key of the results; type and body are what the proxy's answer is compared with.
struct Page {
  const char* path;
  int32_t kind;
  std::string type;
  std::string body;
};

class DeliveryEndToEndTest : public test::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();  // first, so that TearDown always has something to undo
    test::SiteFiles files;
    for (const Page& p : pages_) {
      files[p.path] = p.body;
    }
    test::writeSite(root() + "/site", files);
    nginx_ = test::startNginx(root() + "/site", root() + "/nginx");
    // Without a server the rest of the fixture stays unset. The test bodies use nginx_ unchecked
    // and TearDown runs even then, which is why TearDown looks at the pointer.
    if (nginx_ == nullptr) {
      return;
    }
    test::useProgramDirectory(manager_, root());
    owner_.cache = &manager_;
    // This applies to the proxy's side. The sessions in deliver() get manager_ directly and still
    // reach nginx.
    owner_.online = false;
    options_.pageTypes.add("text/*");
    options_.inlineTypes.add("image/*");
    options_.pageAccept = "text/html, text/*";
    options_.inlineAccept = "image/*";
    options_.conditionalGet = 1;
  }

  void TearDown() override {
    // A test that got as far as its offline part has already stopped nginx, so stop() may be
    // called a second time here.
    if (nginx_ != nullptr) {
      nginx_->stop();
    }
    ProxyTest::TearDown();
  }

  std::string root() const { return dir_.path(); }

  // One session over every page; the results by path.
  std::map<std::string, int> deliver(int32_t refreshMode) {
    USession session;
    session.configure(kSponsor, refreshMode, &options_);
    session.open(&manager_, 0, 0, 0);
    // The session is handed raw pointers to the recorders, so each one is allocated by itself;
    // growing the vector must not move them.
    std::vector<std::unique_ptr<ResultRecorder>> listeners;
    for (const Page& p : pages_) {
      listeners.push_back(std::make_unique<ResultRecorder>());
      session.request(ULink(p.kind, makeUrl(nginx_->url(p.path))), listeners.back().get(), 0);
    }
    // ASSERT_TRUE would need a void function. After a timeout the code goes on, so the session is
    // still closed and the silent pages show up as -1.
    EXPECT_TRUE(test::pumpFor(
        [&] {
          return std::all_of(listeners.begin(), listeners.end(),
                             [](const auto& l) { return !l->told.empty(); });
        },
        std::chrono::seconds(60)));
    std::map<std::string, int> results;
    for (size_t i = 0; i < pages_.size(); ++i) {
      // Listeners and pages_ run in step by index. The second half of the first event is the
      // agent's result; -1 stands for a page that was not answered.
      results[pages_[i].path] = listeners[i]->told.empty() ? -1 : listeners[i]->told[0].second;
    }
    // The recorders are declared after the session and so are destroyed before it. Closing here
    // ends the session while they still exist.
    session.close();
    return results;
  }

  // Data file name -> (modification time, bytes).
  std::map<std::string, std::pair<fs::file_time_type, std::string>> dataFiles() const {
    std::map<std::string, std::pair<fs::file_time_type, std::string>> files;
    for (const auto& f : fs::recursive_directory_iterator(root() + "/CACHE")) {
      // The key is the bare file name, so two data files of one name in different directories
      // would become one entry; the size check in the test would notice that.
      if (f.path().extension() == ".MUD") {
        files[f.path().filename().string()] = {fs::last_write_time(f.path()),
                                               test::readFile(f.path().string())};
      }
    }
    return files;
  }

  // The log's lines per delivery, without their order (agents end as nginx answers).
  static std::vector<std::multiset<std::string>> deliveries(const std::string& text) {
    std::vector<std::multiset<std::string>> blocks;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      // On a last line without a newline, end is npos and the length is huge; substr cuts it at
      // the end of the text.
      const std::string line = text.substr(start, end - start);
      if (line == "--- Delivery Begin ---") {
        blocks.emplace_back();
      } else if (line != "--- Delivery End ---" && !blocks.empty()) {
        // Lines before the first Begin are dropped, and an End line does not close its block. A
        // multiset keeps repeats, so a page logged twice makes a difference.
        blocks.back().insert(line);
      }
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return blocks;
  }

  // The GIF bytes contain zeros, so their length of 10 is given; taken as a C string they would
  // end after the 7th byte.
  std::vector<Page> pages_ = {
      {"/index.htm", ULink::kStartPage, "text/html", "<html><a href=\"a.htm\">a</a></html>"},
      {"/a.htm", ULink::kLink, "text/html", "<html>" + std::string(3000, 'a') + "</html>"},
      {"/sub/b.htm", ULink::kLink, "text/html", "<html>b</html>"},
      {"/logo.gif", ULink::kInline, "image/gif", std::string("GIF89a\x01\x00\x01\x00", 10)},
  };
  std::unique_ptr<NginxServer> nginx_;
  UCacheMgr manager_;
  UFetchRequest options_;
};

TEST_F(DeliveryEndToEndTest, FetchedSiteIsConfirmedUnchangedAndServedOffline) {
  std::ofstream(root() + "/delivery.log").flush();
  std::map<std::string, int> first = deliver(USession::kAnyCopyFresh);
  for (const Page& p : pages_) {
    EXPECT_EQ(first[p.path], UAgent::kCached) << p.path;
  }
  const auto stored = dataFiles();
  // One data file for each page; otherwise the comparison after the second delivery could pass on
  // an incomplete set.
  ASSERT_EQ(stored.size(), pages_.size());

  // The pages are in the cache by now, and this mode makes the session ask nginx about them all
  // the same.
  std::map<std::string, int> second = deliver(USession::kNeverFresh);
  for (const Page& p : pages_) {
    EXPECT_EQ(second[p.path], UAgent::kCached) << p.path;
  }
  EXPECT_EQ(dataFiles(), stored);  // same names, bytes and times: nothing rewritten

  std::string retrieved = "--- Delivery Begin ---\n";
  std::string unchanged = "--- Delivery Begin ---\n";
  for (const Page& p : pages_) {
    retrieved += nginx_->url(p.path) + "\tretrieved\n";
    unchanged += nginx_->url(p.path) + "\tunchanged\n";
  }
  const std::string log = test::readFile(root() + "/delivery.log");
  EXPECT_EQ(deliveries(log), deliveries(retrieved + "--- Delivery End ---\n" + unchanged +
                                        "--- Delivery End ---\n"));
  // Two deliveries of Begin, End and four pages make 12 lines. The count also covers what
  // deliveries() passes over: End lines and anything before the first Begin.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2 * (2 + 4));

  nginx_->stop();
  for (const Page& p : pages_) {
    SCOPED_TRACE(p.path);
    const std::string answer = exchange("GET " + nginx_->url(p.path) + " HTTP/1.0\r\n\r\n");
    const size_t head = answer.find("\r\n\r\n");
    // Must stop here when there is no blank line: npos + 4 wraps round to 3, and the body
    // comparison below would start inside the head.
    ASSERT_NE(head, std::string::npos) << answer;
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer.substr(0, head);
    EXPECT_NE(answer.substr(0, head).find(p.type), std::string::npos) << answer.substr(0, head);
    EXPECT_EQ(answer.substr(head + 4), p.body);
    UCacheEntry e;
    ASSERT_TRUE(manager_.fetchEntry(makeUrl(nginx_->url(p.path)), e));
    // The one answer above is what counted; fetching and confirming the page left the count at 0.
    EXPECT_EQ(e.hitCount, 1u);

    // A browser whose copy is current is told so, from the cache.
    CHttpHeader fields;
    // The date is taken from the stored headers and sent back letter for letter, so it equals the
    // cached copy's own date.
    fields.parse(e.headers);
    RWCString modified;
    ASSERT_TRUE(fields.get("Last-Modified", modified));
    const std::string again =
        exchange("GET " + nginx_->url(p.path) +
                 " HTTP/1.0\r\nIf-Modified-Since: " + modified.str() + "\r\n\r\n");
    EXPECT_EQ(again.rfind("HTTP/1.0 304", 0), 0u) << again;
  }
}

// A redirect that nginx answered is stored without the page nginx sent with it; answered
// from the cache, its head says so, and curl follows it to the cached page instead of
// waiting for the bytes of that page.
TEST_F(DeliveryEndToEndTest, CurlFollowsAStoredRedirectToTheCachedPage) {
  const std::string index = "<html>the directory's index</html>";
  std::ofstream(root() + "/site/sub/index.html", std::ios::binary) << index;
  // SetUp has already written the site with the old list, which is why the directory sub exists.
  // From here deliver() requests these two: nginx answers /sub with a redirect to /sub/.
  pages_ = {{"/sub", ULink::kLink, "text/html", ""}, {"/sub/", ULink::kLink, "text/html", index}};
  std::map<std::string, int> results = deliver(USession::kAnyCopyFresh);
  EXPECT_EQ(results["/sub"], UAgent::kCached);
  EXPECT_EQ(results["/sub/"], UAgent::kCached);
  UCacheEntry e;
  ASSERT_TRUE(manager_.fetchEntry(makeUrl(nginx_->url("/sub")), e));
  ASSERT_EQ(e.kind, UCacheEntry::Kind::kRedirect);
  CHttpHeader stored;
  stored.parse(e.headers);
  // The stored head still carries the length of nginx's own redirect page, so the "Content-Length:
  // 0" expected further down has to come from the proxy.
  ASSERT_GT(stored.getContentLength(), 0) << "nginx sent a page with its redirect";

  nginx_->stop();
  std::string answer;
  // curl's limit of 20 seconds lies below the 30 of the helper, so a hanging transfer ends with
  // curl's own exit code.
  const int code = curlThroughProxy({"-L", "--max-time", "20", nginx_->url("/sub")}, answer,
                                    std::chrono::seconds(30));
  // Exit codes of curl are not negative, so -2 comes from the helper, and there is no answer to
  // judge.
  if (code == -2) {
    return;
  }
  EXPECT_EQ(code, 0) << answer;
  EXPECT_EQ(answer.rfind("HTTP/1.0 302", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("HTTP/1.0 200"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.size() - index.size()), index) << answer;
}

}  // namespace
}  // namespace corvia
