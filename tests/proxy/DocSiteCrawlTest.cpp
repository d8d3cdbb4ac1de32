// A real site: Debian's SQLite documentation (/usr/share/doc/sqlite3, package sqlite3-doc)
// served by nginx on loopback. A dig of its index at level 2 inside the start directory's
// tree must hold every HTML page that `wget -r -l 2 --no-parent` fetches of the same start
// page; then, with nginx gone and the machine offline, the proxy answers each of those pages
// from the cache.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/UCacheEntry.h"
#include "engine/UCacheMgr.h"
#include "engine/UCrawler.h"
#include "engine/UDigAgent.h"
#include "engine/UDigSpec.h"
#include "engine/ULinkAttrTable.h"
#include "engine/USession.h"
#include "foundation/XFileStream.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/LoopFixture.h"
#include "tests/support/NginxServer.h"
#include "tests/support/NginxSite.h"
#include "tests/support/ProxyFixture.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that wget runs with
// the test's own environment.
extern char** environ;

namespace corvia {
namespace {

namespace fs = std::filesystem;
using test::makeUrl;
using test::NginxServer;
using test::ResultRecorder;

constexpr const char* kSponsor = "http://127.0.0.1/sqlite-doc.htm";
constexpr const char* kDocs = "/usr/share/doc/sqlite3";
constexpr const char* kWget = "/usr/bin/wget";

class DocSiteCrawlTest : public test::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    // Besides nginx the test needs wget and the installed documentation. The outcome goes to
    // startNginx, which then gives no server if one is absent.
    const bool others =
        ::access(kWget, X_OK) == 0 && fs::exists(std::string(kDocs) + "/index.html");
    nginx_ = test::startNginx(kDocs, root() + "/nginx", others, "nginx, wget or sqlite3-doc");
    if (nginx_ == nullptr) {
      return;
    }
    test::useProgramDirectory(manager_, root());
    owner_.cache = &manager_;
    owner_.online = false;
  }

  void TearDown() override {
    if (nginx_ != nullptr) {
      nginx_->stop();
    }
    ProxyTest::TearDown();
  }

  std::string root() const { return dir_.path(); }

  // The URLs of the HTML pages wget saved, below its directory for nginx's host and port.
  std::set<std::string> wgetPages() {
    const std::string out = root() + "/wget";
    // The argument vector takes writable char pointers, so the strings live in an array that
    // outlasts the call. --no-proxy keeps a proxy set in the environment out of the way.
    std::string a[] = {kWget, "-q",          "--no-proxy", "-r", "-l",
                       "2",   "--no-parent", "-P",         out,  nginx_->url("/index.html")};
    char* argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(),
                    a[6].data(), a[7].data(), a[8].data(), a[9].data(), nullptr};
    pid_t pid = -1;
    int status = 0;
    EXPECT_EQ(::posix_spawn(&pid, kWget, nullptr, nullptr, argv, environ), 0);
    // Just the wait is checked, not the exit status: wget also ends with an error code when a
    // single link of the site is broken.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string hostDir = out + "/127.0.0.1:" + std::to_string(nginx_->port());
    std::set<std::string> pages;
    for (const auto& f : fs::recursive_directory_iterator(hostDir)) {
      if (f.is_regular_file() && f.path().extension() == ".html") {
        // Turns the saved path back into the URL it was fetched from, so the set can be compared
        // directly with the crawled URLs.
        pages.insert(nginx_->url("/" + fs::relative(f.path(), hostDir).string()));
      }
    }
    return pages;
  }

  std::unique_ptr<NginxServer> nginx_;
  UCacheMgr manager_;
};

TEST_F(DocSiteCrawlTest, TheDigHoldsWhatWgetFetchesAndTheProxyServesItOffline) {
  ULinkAttrTable table;
  XFileStream rows;
  ASSERT_TRUE(rows.open(CORVIA_DATA_DIR "/TEMPLATE/digpair.cfg", XFileStream::kRead));
  table.load(rows);

  UDigSpec rules;
  rules.setHref(makeUrl(nginx_->url("/index.html")));
  // Level and boundary mirror wget's "-l 2" and "--no-parent"; changing one side alone makes the
  // two page sets differ.
  rules.setDigLevel(2);
  rules.setBoundary(UDigSpec::kBoundaryDeepDirectory);
  UFetchRequest options;
  options.pageAccept = "text/html, text/*";
  USession session;
  session.configure(kSponsor, USession::kNeverFresh, &options);
  session.open(&manager_, 0, 0, 0);
  ResultRecorder told;
  auto dig = std::make_unique<UDigAgent>();
  // The dig is given the addresses of session, rules and table, so these have to outlive it.
  dig->configure(&session, &rules, &table, nullptr);
  dig->start(&told, 1);
  // The result is not looked at here; after a timeout nothing has been told and the next check
  // fails with its message.
  test::pumpFor([&] { return !told.told.empty(); }, std::chrono::seconds(60));
  ASSERT_EQ(told.told.size(), 1U) << "the dig did not end";
  EXPECT_EQ(dig->failureText(), "");

  std::set<std::string> crawled;
  for (const auto& crawler : dig->crawlers()) {
    UCacheEntry e;
    // A crawler may stand for an image or for a page that was not stored, so the cache entry
    // decides. Dropping the fragment makes links to several anchors of a page count once.
    if (manager_.fetchEntry(crawler->url(), e) && e.mediaType() == "text/html") {
      crawled.insert(crawler->url().text(XURL::kFormNoFragment).str());
    }
  }
  // The crawlers' URLs have been copied out by now, so the dig can go; it is destroyed after the
  // session is closed but before the session object is.
  session.close();
  dig.reset();
  const std::set<std::string> fetched = wgetPages();
  // A failed wget run would leave a small set, and the comparison below would then pass without
  // having shown anything.
  ASSERT_GT(fetched.size(), 100U) << "wget fetched too little to compare with";
  size_t missing = 0;
  for (const std::string& u : fetched) {
    if (crawled.count(u) == 0) {
      std::cout << "fetched by wget only: " << u << "\n";
      ++missing;
    }
  }
  for (const std::string& u : crawled) {
    // Pages that the dig alone found are printed but do not fail the test; the requirement runs in
    // one direction.
    if (fetched.count(u) == 0) {
      std::cout << "crawled only: " << u << "\n";
    }
  }
  std::cout << "pages: wget " << fetched.size() << ", crawl " << crawled.size() << "\n";
  EXPECT_EQ(missing, 0U);

  nginx_->stop();
  // Without markups around the links the pages go out as they were stored, byte for byte.
  owner_.outMarkup = {"", ""};
  for (const std::string& u : fetched) {
    SCOPED_TRACE(u);
    const std::string answer = exchange("GET " + u + " HTTP/1.0\r\n\r\n");
    const size_t head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << answer;
    EXPECT_EQ(answer.rfind("HTTP/1.0 200", 0), 0U) << answer.substr(0, head);
    const std::string file = std::string(kDocs) + u.substr(u.find('/', 7));
    EXPECT_EQ(answer.substr(head + 4), test::readFile(file));
  }
}

}  // namespace
}  // namespace corvia
