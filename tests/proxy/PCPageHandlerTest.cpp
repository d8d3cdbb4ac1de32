/*
 * Sends raw HTTP requests through a loopback proxy and checks both the answer the browser sees and
 * the state the commands leave in owner_. get and post build a request, exchange sends it, and
 * status and location cut out the parts to compare. Commands that change state need the owner's
 * token, or for a recorded login the one-time value made when its form was prepared. A
 * subscription without the token leads to a confirmation page first.
 */
#include "proxy/PCPageHandler.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "foundation/XFileStream.h"
#include "proxy/PCProxyServer.h"
#include "tests/support/CommandOwnerFixture.h"
#include "tests/support/ProxyFixture.h"
#include "transport/HttpUtil.h"

namespace corvia {
namespace {

using test::pump;
using test::RawBrowser;
using test::withoutDates;

// urlEscape works in place, so a copy is escaped and the caller's text stays usable for
// comparisons.
std::string escaped(const std::string& text) {
  RWCString s(text);
  urlEscape(s);
  return s.str();
}

// A proxy whose commands go to the command fixture's application.
class PCPageHandlerTest : public test::CommandOwnerFixture, public test::LoopbackProxy {
 protected:
  // The command target and the cache are set before the proxy starts, so that no request can meet
  // an owner without them.
  void SetUp() override {
    proxyOwner_.commands = &owner_;
    proxyOwner_.cache = &manager_;
    startProxy(proxyOwner_);
  }

  // The proxy must stop here and not in a base destructor: proxyOwner_ is a member of this class
  // and is destroyed before the bases are.
  void TearDown() override { stopProxy(); }

  // Hides the base class method of the same name, so the call must be qualified or it would
  // recurse without end. With the dates gone, a whole answer can be compared with fixed text.
  std::string exchange(const std::string& request) {
    return withoutDates(LoopbackProxy::exchange(request));
  }

  // The full URL stands in the request line, as a browser sends it to a proxy, so a test can name
  // any host without that host existing.
  std::string get(const std::string& url) { return exchange("GET " + url + " HTTP/1.0\r\n\r\n"); }

  // The length is taken from the body itself, so the two cannot disagree when a token or an
  // escaped URL is added.
  std::string post(const std::string& url, const std::string& body) {
    return exchange("POST " + url + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  }

  // Starts with "&", so it can only be added behind at least one pair of a query or body.
  std::string token() const { return "&pc_token=" + owner_.token_.str(); }

  static std::string location(const std::string& answer) {
    const size_t at = answer.find("Location: ");
    if (at == std::string::npos) {
      return "<none>";
    }
    // "Location: " has 10 characters. With the match at 50 and the line end at 80, the value is
    // the 20 characters from 60 on.
    return answer.substr(at + 10, answer.find("\r\n", at) - at - 10);
  }

  static std::string status(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
  }

  // A document in the cache of `sponsor`.
  void put(const std::string& sponsor,
           const std::string& url,
           const std::string& body,
           const std::string& headers) {
    UCache* cache = manager_.getCache(sponsor, true);
    // A failed ASSERT leaves only this method, so the calling test would run on without the
    // document.
    ASSERT_NE(cache, nullptr);
    RWCString key;
    std::unique_ptr<XFileStream> out = cache->createDataFile(key);
    ASSERT_NE(out, nullptr);
    out->write(body.data(), static_cast<int32_t>(body.size()));
    // The stream is destroyed before the entry is stored under the same key, so the body is no
    // longer being written when the cache learns of the document.
    out.reset();
    UCacheEntry e;
    e.url.set(url.c_str(), XURL::kSetText);
    e.fetchTime = XTime::now();
    e.headers = headers.c_str();
    cache->store(key, e);
  }

  test::FakeProxyOwner proxyOwner_;
};

// The value of pc_getinfo picks the page in either case of letters, and an unknown value leads to
// the host's root unless pc_onfailure names a page. The rows run in order on one owner: those
// after pc_autoform leave the current request alone, which is why its URL is still there after the
// loop.
TEST_F(PCPageHandlerTest, PageCommandsAnswerWithTheirPages) {
  struct Case {
    const char* request;
    const char* answer;  // status line, and the location of a redirect
  };

  const Case cases[] = {
      {"GET http://corvia.local/?proxycache=intercept&pc_getinfo=status HTTP/1.0",
       "HTTP/1.0 302 Temporary Redirect http://corvia.local/status.htm"},
      {"GET http://www.a.com/x.htm?proxycache=intercept&pc_getinfo=HOME HTTP/1.0",
       "HTTP/1.0 302 Temporary Redirect http://corvia.local/home.htm"},
      {"GET http://corvia.local/?proxycache=intercept&pc_getinfo=other HTTP/1.0",
       "HTTP/1.0 302 Temporary Redirect http://corvia.local/"},
      {"GET http://corvia.local/?proxycache=intercept&pc_getinfo=x&pc_onfailure=oops.htm "
       "HTTP/1.0",
       "HTTP/1.0 302 Temporary Redirect http://corvia.local/oops.htm"},
      {"GET http://www.a.com/n.htm?proxycache=pc_getfresh HTTP/1.0",
       "HTTP/1.0 302 Temporary Redirect http://corvia.local/new.htm"},
      {"GET http://www.a.com/n.htm?proxycache=pc_showmap HTTP/1.0",
       "HTTP/1.0 302 Temporary Redirect http://corvia.local/map.htm"},
      {"GET http://www.a.com/n.htm?proxycache=pc_autoform HTTP/1.0",
       "HTTP/1.0 302 Temporary Redirect http://corvia.local/autoform.htm"},
      // Commands without an action, and parameters alone, keep the browser on its page.
      {"GET http://www.a.com/?proxycache=pc_specbegin HTTP/1.0", "HTTP/1.0 204 No Content <none>"},
      {"GET http://www.a.com/?proxycache=intercept HTTP/1.0", "HTTP/1.0 204 No Content <none>"},
      {"POST http://corvia.local/ HTTP/1.0\r\nContent-Length: 24\r\n\r\nproxycache=pc_goto&x=%41",
       "HTTP/1.0 204 No Content <none>"},
      // A command that cannot be read says so.
      {"GET http://corvia.local/?proxycache=pc_nothing HTTP/1.0",
       "HTTP/1.0 400 Bad Request <none>"},
      {"GET http://corvia.local/?proxycache=pc_set&pc_url=%zz HTTP/1.0",
       "HTTP/1.0 400 Bad Request <none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string request = c.request;
    // Rows with only a request line get their line end and the empty line that closes the headers.
    // The POST row already has both, and anything added would follow its 24-byte body.
    if (request.find("\r\n") == std::string::npos) {
      request += "\r\n\r\n";
    }
    const std::string answer = exchange(request);
    EXPECT_EQ(status(answer) + " " + location(answer), c.answer);
  }
  // The new page shows the page that asked for it.
  EXPECT_EQ(owner_.currentRequest().url().text(), "http://www.a.com/n.htm?proxycache=pc_autoform");
  // HEAD is never a command: the request goes on as an ordinary one (offline here).
  EXPECT_EQ(location(exchange("HEAD http://www.a.com/?proxycache=pc_deliver HTTP/1.0\r\n\r\n")),
            "http://corvia.local/offline.htm");
  // None of the requests above may leave a log entry, including the refused ones and the one that
  // ended offline.
  EXPECT_TRUE(owner_.logged.empty());
}

TEST_F(PCPageHandlerTest, CommandsThatChangeStateNeedTheToken) {
  const std::string commands[] = {
      "proxycache=pc_setprefs&pc_proxy=evil.com:8080",
      "proxycache=pc_unsubscribe&pc_package=all",
      "proxycache=intercept&pc_goonline=online",
      "proxycache=pc_set&%24x=1",
      "proxycache=pc_patch",
      "proxycache=pc_login&user=me",
  };
  // Gives pc_unsubscribe with "all" something to delete; without a site the count below would
  // prove nothing.
  addSite("http://a.com/p.htm");
  for (const std::string& text : commands) {
    SCOPED_TRACE(text);
    // A missing token and a wrong one must be refused alike, on a foreign host, on the program's
    // host and in a posted body. That makes 6 requests for each command.
    for (const std::string& given : {std::string(), std::string("&pc_token=wrong")}) {
      EXPECT_EQ(status(get("http://www.evil.com/?" + text + given)), "HTTP/1.0 403 Forbidden");
      EXPECT_EQ(status(get("http://corvia.local/?" + text + given)), "HTTP/1.0 403 Forbidden");
      EXPECT_EQ(status(post("http://corvia.local/", text + given)), "HTTP/1.0 403 Forbidden");
    }
  }
  // A 403 alone would not show that the command was held back, so the state is checked too: the
  // proxy for pc_setprefs, the online flag for pc_goonline, the site count for pc_unsubscribe and
  // the patch count for pc_patch.
  EXPECT_TRUE(owner_.logged.empty());
  EXPECT_TRUE(owner_.httpProxy().isEmpty());
  EXPECT_FALSE(owner_.online);
  EXPECT_EQ(owner_.db_.siteCount(), 1);
  EXPECT_EQ(owner_.patches, 0);

  // With the token they run.
  EXPECT_EQ(
      location(get("http://corvia.local/?proxycache=pc_setprefs&pc_timestamping=top" + token())),
      "http://corvia.local/");
  EXPECT_EQ(owner_.timestamping, 1);
  EXPECT_EQ(
      location(post("http://corvia.local/status.htm",
                    "proxycache=pc_unsubscribe&pc_package=all&pc_onsuccess=done.htm" + token())),
      "http://corvia.local/done.htm");
  // The command refused above now removes the one site, so it was the token that made the
  // difference.
  EXPECT_EQ(owner_.db_.siteCount(), 0);
}

TEST_F(PCPageHandlerTest, RedirectTargetsStayOnTheProgramsHost) {
  struct Case {
    const char* target;
    const char* location;
  };

  // A relative name or a path is put on the program's host, and a URL on another host falls back
  // to the root. In the last row the decoded line break is dropped, and what follows it stays part
  // of the target.
  const Case cases[] = {
      {"status.htm", "http://corvia.local/status.htm"},
      {"/template/a.htm", "http://corvia.local/template/a.htm"},
      {"http://corvia.local/x.htm", "http://corvia.local/x.htm"},
      {"http://www.evil.com/", "http://corvia.local/"},
      {"a.htm%0D%0ASet-Cookie:%20x%3D1", "http://corvia.local/a.htmSet-Cookie: x=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The target goes into the query as it stands, which is why the last row brings its own
    // escapes.
    const std::string answer = get(std::string("http://corvia.local/?proxycache=pc_helpenable") +
                                   "&pc_onsuccess=" + c.target + token());
    EXPECT_EQ(location(answer), c.location);
    // A line break kept in the target would end the Location line and let the rest count as a
    // header of its own.
    EXPECT_EQ(answer.find("\r\nSet-Cookie"), std::string::npos);
  }
  // A failed command goes to pc_onfailure; its reply is shown by the pages.
  const std::string answer =
      get("http://corvia.local/?proxycache=pc_configure&pc_onfailure=err.htm" + token());
  EXPECT_EQ(location(answer), "http://corvia.local/err.htm");
  EXPECT_EQ(owner_.commandError, "No packages specified.");
}

TEST_F(PCPageHandlerTest, GoingOnlineReturnsToThePageThatWasOffline) {
  // Plays the page the user could not reach; going online has no pc_onsuccess here and takes its
  // target from this request.
  owner_.setCurrentRequest(CHttpRequest(CHttpRequest::kMethodGet, "http://www.a.com/far.htm"));
  EXPECT_EQ(location(get("http://corvia.local/offline.htm?proxycache=intercept&pc_goonline=online" +
                         token())),
            "http://www.a.com/far.htm");
  EXPECT_TRUE(owner_.online);
  // Set back so that the second request can be seen not to go online.
  owner_.online = false;
  // Named by proxycache itself the value is "1", which is no way to go.
  EXPECT_EQ(location(get("http://corvia.local/?proxycache=pc_goonline" + token())),
            "http://corvia.local/");
  EXPECT_FALSE(owner_.online);
}

TEST_F(PCPageHandlerTest, ASiteSubscriptionLinkIsConfirmedOnTheProgramsHost) {
  // A package page with a single site, served locally so that the subscription can really be
  // fetched.
  serveHtml("/pkg.htm",
            "<html><cachesite name=Site href=" + url("/index.htm") + "></cachesite></html>");
  const std::string package = url("/pkg.htm");
  // A link on the site's own page, without the token: sent to the program's host.
  const std::string first = get(package + "?proxycache=pc_subscribe&pc_packagetype=News");
  EXPECT_EQ(status(first), "HTTP/1.0 302 Temporary Redirect");
  const std::string confirm = location(first);
  // The package is the page's own URL without its query, escaped, and the packagetype is carried
  // along. No token is added, so following the redirect still changes nothing.
  EXPECT_EQ(confirm, "http://corvia.local/?proxycache=pc_subscribe&pc_package=" + escaped(package) +
                         "&pc_packagetype=News");
  EXPECT_TRUE(owner_.commandState().newSites.empty());

  const std::string page = get(confirm);
  EXPECT_EQ(status(page), "HTTP/1.0 200 Ok");
  // Keeps other sites from showing this page inside a frame, where a user could be led to press
  // its button unawares.
  EXPECT_NE(page.find("X-Frame-Options: DENY"), std::string::npos);
  EXPECT_NE(page.find("<b>" + package + "</b>"), std::string::npos) << page;
  // The token is written into the form, so pressing the button sends what the first link lacked.
  const std::string hidden = "name=pc_token value=\"" + owner_.token_.str() + "\"";
  EXPECT_NE(page.find(hidden), std::string::npos) << page;
  EXPECT_TRUE(owner_.commandState().newSites.empty());

  // The page's button posts the command with the token: the subscription is made.
  owner_.setCurrentRequest(CHttpRequest(CHttpRequest::kMethodGet, package));
  const std::string done =
      post("http://corvia.local/", "proxycache=pc_subscribe&pc_package=" + escaped(package) +
                                       "&pc_packagetype=News" + token());
  EXPECT_EQ(location(done), "http://corvia.local/");
  // Must hold before the next line, which uses the pointer.
  ASSERT_NE(owner_.db_.find(package), nullptr);
  EXPECT_EQ(owner_.db_.find(package)->category(), "News");
  EXPECT_EQ(owner_.logged.back(), "pc_subscribe_complete 200 " + package);

  // Markup in a package URL is shown escaped.
  const std::string hostile = get(
      "http://corvia.local/?proxycache=pc_subscribe&pc_package=http%3A%2F%2Fa.com%2F%3Cscript%3E");
  EXPECT_EQ(hostile.find("<script>"), std::string::npos);
  EXPECT_NE(hostile.find("&lt;script&gt;"), std::string::npos);
}

TEST_F(PCPageHandlerTest, ALateCompletionAfterTheBrowserLeftReachesNobody) {
  serveHtml("/pkg.htm",
            "<html><cachesite name=Site href=" + url("/index.htm") + "></cachesite></html>");
  const std::string package = url("/pkg.htm");
  {
    RawBrowser b(port_);
    // The token is given, so the command runs at once without the confirmation page.
    b.send("GET http://www.a.com/?proxycache=pc_subscribe&pc_package=" + escaped(package) +
           token() + " HTTP/1.0\r\n\r\n");
    // Waits until the subscription has begun; closing earlier could drop the connection before the
    // command was read.
    ASSERT_TRUE(pump([&] { return !owner_.commandState().newSites.empty(); }));
    b.closeNow();
  }
  // First the server must let go of the connection, then the subscription must still finish on its
  // own.
  ASSERT_TRUE(pump([&] { return server_->connectionCount() == 0; }));
  ASSERT_TRUE(pump([&] { return owner_.db_.find(package) != nullptr; }));
  // Gives work that is still pending a chance to run, so that an answer to the closed connection
  // would show up within this test.
  test::settle();
  EXPECT_EQ(owner_.logged.back(), "pc_subscribe_complete 200 " + package);
}

TEST_F(PCPageHandlerTest, ALoginFormIsPreparedAndItsSubmissionRecorded) {
  const std::string form = "http://login.site.com/in.htm";
  USite* site = addSite("http://site.com/pkg.htm");
  XURL formUrl;
  formUrl.set(RWCString(form), XURL::kSetText);
  site->description().setLoginFormHref(formUrl);
  // The form is placed in the cache under the sponsor that login forms are read from, so no
  // network is needed. Its Content-Length of 999 must not reach the browser, since the page grows
  // by the inserted fields.
  put(owner_.deliveryPatchSponsor().str(), form,
      "<html><head><title>In</title></head><body><form action=\"/do\" method=post>"
      "<input name=user></form><form action=x></form></body></html>",
      "Content-Type: text/html\r\nContent-Length: 999\r\nX-Site: 1\r\n\r\n");
  // No token is sent: preparing the form is open to anyone, and only its submission is checked.
  // The pc_onfailure value decodes to a quote and a ">", which would break out of the hidden field
  // if not escaped.
  const std::string page =
      get("http://corvia.local/?proxycache=pc_loginform&pc_package=" +
          escaped("http://site.com/pkg.htm") + "&pc_onsuccess=ok.htm&pc_onfailure=%22%3E");
  // Made while the form was prepared; it stands in the page in place of the owner's token, which
  // the site's page must not learn.
  const RWCString nonce = owner_.commandState().loginNonce;
  ASSERT_EQ(nonce.length(), 32u);
  const std::string hidden =
      "<input type=hidden name=proxycache value=pc_login>"
      "<input type=hidden name=pc_package value=\"http://site.com/pkg.htm\">"
      "<input type=hidden name=pc_onsuccess value=\"ok.htm\">"
      "<input type=hidden name=pc_onfailure value=\"&quot;&gt;\">"
      "<input type=hidden name=pc_token value=\"" +
      nonce.str() + "\">";
  // The base element makes the action "/do" lead to login.site.com although the page came from
  // corvia.local. The hidden fields follow the opening tag of both forms. The sandbox header lacks
  // allow-same-origin, so scripts in the page cannot act as the program's own host.
  EXPECT_EQ(page,
            "HTTP/1.0 200 Ok\r\nContent-Type: text/html\r\nX-Site: 1\r\n"
            "Content-Security-Policy: sandbox allow-forms allow-scripts\r\n\r\n"
            "<html><head><title>In</title><base href=\"http://login.site.com/in.htm\"></head>"
            "<body><form action=\"/do\" method=post>" +
                hidden + "<input name=user></form><form action=x>" + hidden +
                "</form></body></html>");

  // The form's submission is kept as the site's login, without the command's pairs.
  const std::string body =
      "user=me%2Bu&pass=a+b&proxycache=pc_login&pc_package=" + escaped("http://site.com/pkg.htm") +
      "&pc_token=" + nonce.str() + "&pc_onsuccess=ok.htm";
  EXPECT_EQ(location(post("http://login.site.com/do", body)), "http://corvia.local/ok.htm");
  const CHttpRequest& login = site->loginRequest();
  EXPECT_EQ(login.method(), CHttpRequest::kMethodPost);
  EXPECT_EQ(login.url().text(), "http://login.site.com/do");
  // The values are decoded and escaped again on the way, so the blank sent as "+" is kept as %20
  // and the real plus stays %2B.
  EXPECT_EQ(login.body(), "user=me%2Bu&pass=a%20b\r\n");
  // 11 bytes for the user pair, 1 for "&" and 10 for the pass pair; the closing line break is not
  // counted.
  EXPECT_EQ(login.getContentLength(), 22);
  RWCString referer;
  EXPECT_TRUE(login.get("Referer", referer));
  // The submission carried no Referer, so this one was added from the site's login form address.
  EXPECT_EQ(referer, form);
  // The one-time value is used up; a GET form is kept as its query.
  EXPECT_EQ(status(post("http://login.site.com/do", body)), "HTTP/1.0 403 Forbidden");
  // An empty token must not pass either, even though the one-time value has just been used up.
  EXPECT_EQ(status(post("http://login.site.com/do", "user=me&proxycache=pc_login&pc_package=" +
                                                        escaped("http://site.com/pkg.htm") +
                                                        "&pc_token=")),
            "HTTP/1.0 403 Forbidden");
  (void)get("http://corvia.local/?proxycache=pc_loginform&pc_package=" +
            escaped("http://site.com/pkg.htm"));
  // Preparing the form again gives a new value, so the old page cannot be submitted in its place.
  const RWCString again = owner_.commandState().loginNonce;
  EXPECT_NE(again, nonce);
  EXPECT_EQ(location(get("http://login.site.com/do?user=you&proxycache=pc_login&pc_package=" +
                         escaped("http://site.com/pkg.htm") + "&pc_token=" + again.str())),
            "http://corvia.local/");
  EXPECT_EQ(site->loginRequest().method(), CHttpRequest::kMethodGet);
  // Only the site's own field is left in the query; the command's pairs are taken out as they were
  // from the posted body.
  EXPECT_EQ(site->loginRequest().url().text(), "http://login.site.com/do?user=you");
  // Saved with the subscription.
  PCSiteDb reread;
  // A second database reads the user directory afresh, so the login found here comes from the disk
  // and not from the site object in memory.
  reread.openUserDirectory(root() + "/USER");
  EXPECT_EQ(reread.find("http://site.com/pkg.htm")->loginRequest().url().text(),
            "http://login.site.com/do?user=you");
}

}  // namespace
}  // namespace corvia
