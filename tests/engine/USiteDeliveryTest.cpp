/*
 * Runs whole deliveries of a site against a scripted local HTTP origin and checks the requests
 * sent, the callback count, the error text and the caches left behind. A case stores answers by
 * path, starts a delivery and pumps the event loop until the callback fires. The page map is
 * shared by the origin's router and the test body, so both go through one mutex. Tests that
 * deliver more than once move `now_` forward when the pages must be fetched again, and use `from_`
 * to keep earlier requests out of the checks.
 */
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/USite.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/FakeSiteOwner.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpOrigin.h"
#include "tests/support/SiteSealer.h"
#include "transport/TClient.h"

namespace corvia {

// GoogleTest finds this by argument-dependent lookup, which does not look into the unnamed
// namespace, so it has to stand out here. It is inline because USiteSpecTest.cpp defines the same
// function, and two ordinary definitions would clash when linked into one program.
inline void PrintTo(const RWCString& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}

namespace {

using test::HttpOrigin;
using test::makeUrl;
using test::pump;

// The owner is built with this address. A specification-only delivery leaves a cache under it and
// none under the package's own URL, which the first test relies on.
constexpr const char* kPatchSponsor = "http://127.0.0.1/patch/";

// A site on an origin that answers by path (404 for anything else) and a subscription to
// its package "/pkg.htm".
class USiteDeliveryTest : public test::DeliveryFixture {
 protected:
  // The router calls back into the fixture for every request, so a page served or replaced later,
  // even during a delivery, takes effect from the next request on.
  USiteDeliveryTest() {
    origin_.setRouter([this](const HttpOrigin::Request& r) { return route(r); });
    site_.setOwner(&owner_);
    site_.init(url("/pkg.htm"), "");
  }

  // A failed ASSERT leaves a test at once, perhaps with a delivery still running. It is stopped
  // here, while the origin, the owner and the manager still exist.
  ~USiteDeliveryTest() override { site_.stopDelivery(); }

  // Matches the whole request target exactly, with no prefixes or patterns. The script is returned
  // by value, so a later serve for the same path changes only answers still to come.
  HttpOrigin::Script route(const HttpOrigin::Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pages_.find(request.target);
    if (it == pages_.end()) {
      return HttpOrigin::Script::reply(404, "Not Found", "gone");
    }
    return it->second;
  }

  // The last call for a path wins. Tests build on this: they serve a normal set of pages and then
  // overwrite the single one that should fail or hang.
  void serve(const std::string& path, HttpOrigin::Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = std::move(script);
  }

  void serveHtml(const std::string& path, const std::string& body) {
    serve(path, HttpOrigin::Script::reply(200, "OK", body, {{"Content-Type", "text/html"}}));
  }

  // A specification whose start page is "/index.htm"; `extra` goes into its tag.
  void serveSiteDocument(const std::string& extra = "") {
    // The document has no cacheitem, so a full delivery takes just the start page as content. The
    // href is unquoted, and the space before `extra` keeps it apart from the URL.
    serveHtml("/pkg.htm", "<html><cachesite name=Site href=" + url("/index.htm") + " " + extra +
                              "></cachesite></html>");
  }

  std::string url(const std::string& path) const { return origin_.url(path); }

  // Delivers and waits for the end; the number of calls of the callback.
  int deliver(bool full) {
    int told = 0;
    EXPECT_TRUE(site_.deliver(full, [&told](USite*) { ++told; }));
    EXPECT_TRUE(pump([&] { return told > 0; }));
    // The count is already above zero here. Settling gives a wrong second call time to arrive, so
    // that a returned 1 means exactly once and not merely at least once.
    test::settle();
    EXPECT_FALSE(site_.isBusy());
    return told;
  }

  // Lists the origin's whole log in order of arrival and takes no account of `from_`, so it suits
  // tests with a single delivery. Comparing it also catches repeated requests.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : origin_.requests()) {
      out.push_back(r.target);
    }
    return out;
  }

  // Finds the first request for a target at or after index `from_`: with five logged and `from_`
  // at 3, only the last two are searched. The pointer refers into `requests_`, which the next call
  // replaces, so finish with one request before asking for another. Null means it was not asked
  // for.
  const HttpOrigin::Request* requestFor(const std::string& target) {
    requests_ = origin_.requests();
    requests_.erase(requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(from_));
    for (const auto& r : requests_) {
      if (r.target == target) {
        return &r;
      }
    }
    return nullptr;
  }

  HttpOrigin origin_;
  std::mutex mutex_;
  std::map<std::string, HttpOrigin::Script> pages_;
  std::vector<HttpOrigin::Request> requests_;
  size_t from_ = 0;  // requests before this one belong to an earlier case
  // Declared after the origin and before the site: members are destroyed in reverse order, so the
  // site goes first, while its owner still exists.
  test::FakeSiteOwner owner_{manager_, kPatchSponsor, root() + "/USER"};
  USite site_;
};

TEST_F(USiteDeliveryTest, ASpecificationOnlyDeliveryTouchesOnlyTheSpecificationCache) {
  serveSiteDocument();
  // A stale text is planted so that the empty error below proves that a delivery clears it.
  site_.setError("old");
  EXPECT_EQ(deliver(false), 1);
  EXPECT_EQ(site_.description().name(), "Site");
  EXPECT_EQ(site_.error(), "");
  // The null result also shows that this form of the lookup does not create a cache. Tests can
  // therefore use it to ask whether a delivery made one.
  EXPECT_EQ(manager_.getCache(site_.packageUrl(), false), nullptr);
  EXPECT_NE(manager_.getCache(kPatchSponsor, false), nullptr);
  const HttpOrigin::Request* document = requestFor("/pkg.htm");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->header("User-Agent"), USite::kClassicAgent);
  EXPECT_EQ(document->header("Forward"), "BY http://corvia.local/ Velko/2.5");
}

TEST_F(USiteDeliveryTest, EachFailureOfTheSpecificationPhaseEndsWithItsText) {
  const std::string package = url("/pkg.htm");

  struct Case {
    const char* name;
    std::string document;  // the body of /pkg.htm; empty: 404
    std::string error;
  };

  // The form pages named in the middle cases are not served, so the router answers them with 404.
  // The expected texts name the package URL, not the URL of the form that failed.
  const std::vector<Case> cases = {
      {"no specification", "", "Unable to retrieve the site specification:" + package + "."},
      {"configuration form missing",
       "<cachesite name=Site href=" + url("/index.htm") + " form=" + url("/form.htm") +
           "></cachesite>",
       "Unable to retrieve configuration form for " + package + "."},
      {"login form missing",
       "<cachesite name=Site href=" + url("/index.htm") +
           " loginformhref=" + url("/loginform.htm") + "></cachesite>",
       "Unable to retrieve login form for " + package + "."},
      {"a page that is none", "<html>maintenance</html>",
       "Unable to extract site specification from:" + package + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The origin keeps one log for all cases. Moving the start index hides the requests of earlier
    // rounds from requestFor.
    from_ = origin_.requestCount();
    now_ += 60;  // a new delivery fetches again what the last one fetched
    // The site object is shared by all cases and an earlier document may have renamed it, so the
    // name is put back each time before the last case checks it.
    site_.description().setName("Kept");
    if (c.document.empty()) {
      serve("/pkg.htm", HttpOrigin::Script::reply(404, "Not Found"));
    } else {
      serveHtml("/pkg.htm", c.document);
    }
    EXPECT_EQ(deliver(true), 1);
    EXPECT_EQ(site_.error().str(), c.error);
    // Turning one side into a std::string compares the characters; two plain char pointers would
    // be compared by address.
    if (c.name == std::string("a page that is none")) {
      EXPECT_EQ(site_.description().name(), "Kept")
          << "a failed parse keeps the stored specification";
    }
    // The start page is not served in this test either, but requestFor looks at what was asked and
    // not at the answer, so null really means no request.
    EXPECT_EQ(requestFor("/index.htm"), nullptr) << "no content after a failure";
  }
}

TEST_F(USiteDeliveryTest, AFullDeliveryFetchesTheFormsLogsInAndSendsTheCookieWithTheContent) {
  serveSiteDocument("form=" + url("/form.htm") + " loginformhref=" + url("/loginform.htm"));
  serveHtml("/form.htm", "<form>config</form>");
  serveHtml("/loginform.htm", "<form>login</form>");
  // Two cookies arrive with one answer. The first has path / and so covers /index.htm; the second
  // claims the whole of "com" and must not be stored.
  serve("/login", HttpOrigin::Script::reply(
                      200, "OK", "welcome",
                      {{"Set-Cookie", "sid=s1; Path=/"}, {"Set-Cookie", "evil=1; Domain=com"}}));
  serveHtml("/index.htm", "<html><title>Start</title>home</html>");
  // The assignment replaces the whole request, so the body and the header have to be set after it.
  site_.loginRequest() = CHttpRequest(CHttpRequest::kMethodPost, url("/login"));
  site_.loginRequest().setBody("user=a+b&pw=x");
  site_.loginRequest().set("Content-Type", "application/x-www-form-urlencoded");

  EXPECT_EQ(deliver(true), 1);
  EXPECT_EQ(site_.error(), "");
  // The exact list fixes the order of the phases: specification, both forms, login, content, with
  // each page asked for once. The login must precede the content, or its cookie could not go
  // along.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/pkg.htm", "/form.htm", "/loginform.htm",
                                                 "/login", "/index.htm"}));
  const HttpOrigin::Request* login = requestFor("/login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->method, "POST");
  EXPECT_EQ(login->body, "user=a+b&pw=x");
  // The body's length in bytes: "user=a+b" is 8, "&" is 1 and "pw=x" is 4.
  EXPECT_EQ(login->header("Content-Length"), "13");
  EXPECT_EQ(login->header("User-Agent"), USite::kClassicAgent);
  const HttpOrigin::Request* index = requestFor("/index.htm");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->header("Cookie"), "sid=s1");
  EXPECT_EQ(index->header("User-Agent"), USite::kClassicAgent);
  ASSERT_EQ(site_.cookies().count(), 1U) << "a cookie for a bare suffix is refused";

  UCache* cache = manager_.getCache(site_.packageUrl(), false);
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->contains(makeUrl(url("/index.htm"))));
  // The site's stored page count has to agree with what its cache holds after the delivery.
  EXPECT_EQ(site_.pageCount(), static_cast<int32_t>(cache->entryCount()));
  EXPECT_TRUE(site_.lastUpdate().isValid());

  // A second delivery logs in again; the cookie replaces the one it had.
  now_ += 60;
  EXPECT_EQ(deliver(true), 1);
  EXPECT_EQ(site_.cookies().count(), 1U);
}

TEST_F(USiteDeliveryTest, ARefusedLoginDoesNotStopTheContent) {
  serveSiteDocument();
  serveHtml("/index.htm", "<html>home</html>");
  // The port comes from freeLoopbackPort and nothing in the test listens on it, so the login fails
  // at the connection and not with an HTTP status.
  site_.loginRequest() =
      CHttpRequest(CHttpRequest::kMethodGet,
                   "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort()) + "/in");
  EXPECT_EQ(deliver(true), 1);
  EXPECT_EQ(site_.error(), "");
  EXPECT_NE(requestFor("/index.htm"), nullptr);
}

TEST_F(USiteDeliveryTest, ALoginThatNeverAnswersTimesOutAndTheContentFollows) {
  serveSiteDocument();
  serveHtml("/index.htm", "<html>home</html>");
  // The request is accepted and logged, but the answer is held back, which leaves the login
  // waiting until a time-out or a release.
  serve("/login", HttpOrigin::Script().hold());
  site_.loginRequest() = CHttpRequest(CHttpRequest::kMethodGet, url("/login"));
  int told = 0;
  ASSERT_TRUE(site_.deliver(true, [&told](USite*) { ++told; }));
  // The clock may be moved only once the login request is out. Earlier, the jump would strike
  // whichever phase was running then.
  ASSERT_TRUE(pump([&] { return requestFor("/login") != nullptr; }));
  test::settle();
  EXPECT_EQ(told, 0);
  // The connection's inactivity limit ends the login: a whole silent period is counted
  // from the first check after the request went out.
  for (int i = 0; i < 3 && told == 0; ++i) {
    // Moves the event loop's clock instead of waiting. The first jump may only start the count of
    // the silent period, so up to three are made, each followed by a short pump for the timers. A
    // pump that sees no callback just means another round.
    platform::EventLoop::instance().advanceClock(TClient::kInactivityMs + 1000);
    (void)pump([&] { return told > 0; }, 50);
  }
  ASSERT_EQ(told, 1);
  // Released only after the callback has come, so the end of the login cannot be due to a late
  // answer.
  origin_.release();
  // A login that timed out is not reported as an error of the delivery.
  EXPECT_EQ(site_.error(), "");
  EXPECT_NE(requestFor("/index.htm"), nullptr);
}

TEST_F(USiteDeliveryTest, AbortEndsEachPhaseWithTheCanceledText) {
  const std::string canceled =
      "User canceled delivery while in-progress. Some pages or graphics were not delivered.";

  struct Case {
    const char* name;
    const char* heldPath;  // the answer the abort comes during
  };

  const Case cases[] = {
      {"specification", "/pkg.htm"},
      {"login", "/login"},
      {"content", "/index.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    from_ = origin_.requestCount();
    now_ += 60;  // a new delivery fetches again what the last one fetched
    serveSiteDocument();
    serveHtml("/index.htm", "<html>home</html>");
    serve("/login", HttpOrigin::Script::reply(200, "OK"));
    // Must follow the normal pages, because it overwrites one of them. The phases before the held
    // one then run through, and the delivery stands still in exactly the phase under test.
    serve(c.heldPath, HttpOrigin::Script().hold().send("HTTP/1.0 200 OK\r\n\r\n<html>x</html>"));
    site_.loginRequest() = CHttpRequest(CHttpRequest::kMethodGet, url("/login"));
    int told = 0;
    ASSERT_TRUE(site_.deliver(true, [&told](USite*) { ++told; }));
    ASSERT_TRUE(pump([&] { return requestFor(c.heldPath) != nullptr; }));
    // Both callbacks raise the same counter, so the final count of 1 also shows that the refused
    // call's callback was dropped and not queued.
    EXPECT_FALSE(site_.deliver(true, [&told](USite*) { ++told; })) << "busy";
    site_.abort();
    ASSERT_TRUE(pump([&] { return told > 0; }));
    // The held answer is let go after the abort has ended the delivery. Arriving late, it must
    // neither start another phase nor fire the callback again.
    origin_.release();
    test::settle();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(site_.error(), canceled);
    EXPECT_FALSE(site_.isBusy());
    // In the content case the held request is /index.htm itself, so it is bound to be in the log.
    if (c.heldPath != std::string("/index.htm")) {
      EXPECT_EQ(requestFor("/index.htm"), nullptr) << "no content after an abort";
    }
  }
  // An idle site ignores an abort, and the next delivery runs normally.
  now_ += 60;
  site_.abort();
  serveSiteDocument();
  EXPECT_EQ(deliver(false), 1);
  EXPECT_EQ(site_.error(), "");
}

// A process that ends in the middle of the first delivery must find what it stored: the
// sponsor index names the site's new cache before the content comes.
TEST_F(USiteDeliveryTest, TheIndexNamesTheSiteCacheBeforeItsContentArrives) {
  (void)manager_.LoadSponsors(UCacheMgr::kIndexFileName);
  serveSiteDocument();
  serve("/index.htm", HttpOrigin::Script().hold().send("HTTP/1.0 200 OK\r\n\r\n<html>x</html>"));
  int told = 0;
  ASSERT_TRUE(site_.deliver(true, [&told](USite*) { ++told; }));
  ASSERT_TRUE(pump([&] { return requestFor("/index.htm") != nullptr; }));
  UCacheMgr restarted;
  test::useProgramDirectory(restarted, root());
  // This second manager reads the index from disk while the first delivery is still held, so it
  // can know only what had been written before the content came.
  ASSERT_TRUE(restarted.LoadSponsors(UCacheMgr::kIndexFileName));
  UCache* cache = restarted.getCache(site_.packageUrl(), false);
  ASSERT_NE(cache, nullptr);
  // The equal name shows that the stored index points at the cache now being filled and not at
  // another one for the same package.
  EXPECT_EQ(cache->name(), manager_.getCache(site_.packageUrl(), false)->name());
  // The delivery has to finish inside the test, since its callback writes to the local `told`.
  origin_.release();
  ASSERT_TRUE(pump([&] { return told > 0; }));
}

TEST_F(USiteDeliveryTest, TheItemLimitEndsWithTheMoreItemsText) {
  // The item's diglevel makes the delivery follow links from the start page. Together with a, b
  // and c there are four pages to fetch.
  serve("/pkg.htm", HttpOrigin::Script::reply(200, "OK",
                                              "<cachesite name=Site href=" + url("/index.htm") +
                                                  "><cacheitem href=" + url("/index.htm") +
                                                  " diglevel=2></cachesite>",
                                              {{"Content-Type", "text/html"}}));
  serveHtml("/index.htm",
            "<html><a href=/a.htm>a</a><a href=/b.htm>b</a><a href=/c.htm>c</a></html>");
  serveHtml("/a.htm", "a");
  serveHtml("/b.htm", "b");
  serveHtml("/c.htm", "c");
  // The arguments are the page count, the total size in KB and the size per page in KB. Four pages
  // against a count of 2 force the limit.
  site_.setLimits(2, 0, 0);
  EXPECT_EQ(deliver(true), 1);
  EXPECT_EQ(site_.error(),
            "More items were found than the limit you set. Some pages or graphics were not "
            "delivered.");
}

// The end of a delivery purges what it no longer reached, but a page whose refetch failed
// keeps its offline copy: the network may have gone, and the user still links to it.
TEST_F(USiteDeliveryTest, PurgeDropsUnlinkedPagesAndKeepsThoseWhoseRefetchFailed) {
  serve("/pkg.htm", HttpOrigin::Script::reply(200, "OK",
                                              "<cachesite name=Site href=" + url("/index.htm") +
                                                  "><cacheitem href=" + url("/index.htm") +
                                                  " diglevel=2></cachesite>",
                                              {{"Content-Type", "text/html"}}));
  serveHtml("/index.htm", "<html><a href=/a.htm>a</a><a href=/b.htm>b</a></html>");
  serveHtml("/a.htm", "first a");
  serveHtml("/b.htm", "first b");
  EXPECT_EQ(deliver(true), 1);
  // The pointer is used again after the second delivery, so that delivery has to go on with the
  // same cache object and not replace it.
  UCache* cache = manager_.getCache(site_.packageUrl(), false);
  ASSERT_NE(cache, nullptr);
  ASSERT_TRUE(cache->contains(makeUrl(url("/a.htm"))));
  ASSERT_TRUE(cache->contains(makeUrl(url("/b.htm"))));

  // The next delivery no longer links b, and a fails on every try.
  now_ += 60;
  from_ = origin_.requestCount();
  // /b.htm is still served, so its later absence comes from the lost link and not from a failed
  // fetch.
  serveHtml("/index.htm", "<html><a href=/a.htm>a</a></html>");
  serve("/a.htm", HttpOrigin::Script::reply(500, "Server Error", "down"));
  EXPECT_EQ(deliver(true), 1);
  // Shows that the page was really tried again. Without this, a kept copy would prove nothing
  // about failed refetches.
  ASSERT_NE(requestFor("/a.htm"), nullptr);
  EXPECT_TRUE(cache->contains(makeUrl(url("/index.htm"))));
  EXPECT_FALSE(cache->contains(makeUrl(url("/b.htm")))) << "an unlinked page goes";
  ASSERT_TRUE(cache->contains(makeUrl(url("/a.htm")))) << "a failed refetch keeps the copy";
  UCacheEntry a;
  ASSERT_TRUE(cache->find(makeUrl(url("/a.htm")), a));
  // The entry's key is the file name within the cache directory. The file must hold the first
  // answer, not the body "down" that came with the 500.
  EXPECT_EQ(test::readFile(cache->directory() + a.key.str()), "first a");
  // The start page and the kept copy of a: a page whose refetch failed still counts.
  EXPECT_EQ(site_.pageCount(), 2);
}

// A subscriber's own package, a specification file in the user directory whose name is its
// start page's URL: the first delivery names it after the start page's title and rewrites
// the file; a start page that answers 401 empties the cache and asks for credentials.
TEST_F(USiteDeliveryTest, AUserPackageTakesItsTitleOrAsksForCredentials) {
  std::filesystem::create_directories(root() + "/USER");
  const std::string file = root() + "/USER/mine.htm";
  const std::string start = url("/index.htm");
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the delivery reads it.
  std::ofstream(file) << "<cachesite name=\"" << start << "\" href=" << start << "></cachesite>";
  // Replaces the subscription made by the fixture. The package now comes from the file just
  // written, while its start page still comes from the origin.
  site_.init("http://corvia.local/USER/mine.htm", "");
  serveHtml("/index.htm", "<html><head><title>My Pages</title></head>x</html>");
  EXPECT_EQ(deliver(true), 1);
  EXPECT_EQ(site_.error(), "");
  EXPECT_EQ(site_.description().name(), "My Pages");
  EXPECT_NE(test::readFile(file).find("name=\"My Pages\""), std::string::npos)
      << test::readFile(file);

  // The first delivery replaced the name with the page's title. Writing the file anew makes the
  // name equal the start URL again, so the second half starts from the same state as the first.
  std::ofstream(file, std::ios::trunc)
      << "<cachesite name=\"" << start << "\" href=" << start << "></cachesite>";
  now_ += 60;
  serve("/index.htm", HttpOrigin::Script::reply(401, "Unauthorized", "no",
                                                {{"WWW-Authenticate", "Basic realm=x"}}));
  EXPECT_EQ(deliver(true), 1);
  EXPECT_EQ(site_.error(), "You must fill out Authentication fields to deliver this site.");
  UCache* cache = manager_.getCache(site_.packageUrl(), false);
  ASSERT_NE(cache, nullptr);
  // The cache itself stays, but the start page stored by the first delivery is gone.
  EXPECT_EQ(cache->entryCount(), 0U);
}

TEST_F(USiteDeliveryTest, TheSpecificationFileIsWrittenOnlyForPlainUserPages) {
  std::filesystem::create_directories(root() + "/USER");
  site_.description().setName("S");

  // The first two rows show that directory and extension match in either case. Each refused row
  // breaks one rule: a name that is no HTML page, a leading dot, a directory other than USER, a
  // foreign host.
  const struct {
    const char* package;
    bool written;
  } cases[] = {
      {"http://corvia.local/USER/ok-1.htm", true},
      {"http://corvia.local/user/Ok.HTML", true},
      {"http://corvia.local/USER/subs.dat", false},
      {"http://corvia.local/USER/.hidden.htm", false},
      {"http://corvia.local/TEMPLATE/home.htm", false},
      {"http://elsewhere.example/USER/x.htm", false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    site_.init(c.package, "");
    EXPECT_EQ(site_.writeSpecFile(), c.written);
  }
  // Looks at the disk as well, since the loop has checked only the returned value.
  EXPECT_TRUE(std::filesystem::exists(root() + "/USER/ok-1.htm"));
  EXPECT_FALSE(std::filesystem::exists(root() + "/USER/subs.dat"));
}

TEST_F(USiteDeliveryTest, TheCallbackMayDeleteTheSite) {
  serveSiteDocument();
  auto site = std::make_unique<USite>();
  site->setOwner(&owner_);
  site->init(url("/pkg.htm"), "");
  bool told = false;
  // The site is destroyed while its own delivery code is still on the stack, so that code may not
  // touch a member after the call. `told` is set after the reset through the closure's captures,
  // so the closure too must outlive the site while it runs.
  ASSERT_TRUE(site->deliver(false, [&](USite* s) {
    EXPECT_EQ(s, site.get());
    site.reset();
    told = true;
  }));
  ASSERT_TRUE(pump([&] { return told; }));
  // Now from the cache: the answer comes during deliver itself.
  site = std::make_unique<USite>();
  site->setOwner(&owner_);
  site->init(url("/pkg.htm"), "");
  told = false;
  // Here the site is gone before deliver returns, so its result cannot be taken from a member
  // afterwards.
  ASSERT_TRUE(site->deliver(false, [&](USite*) {
    site.reset();
    told = true;
  }));
  ASSERT_TRUE(pump([&] { return told; }));
  EXPECT_EQ(site, nullptr);
}

}  // namespace
}  // namespace corvia
