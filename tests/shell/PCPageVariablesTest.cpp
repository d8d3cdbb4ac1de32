// The page variables as the application's pages show them: two subscriptions (one with a
// site description, sections, a first dig, credentials and a delivered cache; one with none of
// them), the preferences and the page request, in a temporary program directory.
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/UCache.h"
#include "engine/UCacheEntry.h"
#include "engine/USite.h"
#include "foundation/XFileStream.h"
#include "foundation/XMemoryStream.h"
#include "shell/PCApplication.h"
#include "shell/PCOemConfig.h"
#include "tests/support/PinnedZone.h"
#include "tests/support/ProgramDirectoryTest.h"

namespace corvia {
namespace {

constexpr const char* kAlpha = "http://alpha.test/pkg+1.htm?v=1";
constexpr const char* kBeta = "http://beta.test/USER/beta.htm";
constexpr const char* kPage = "http://alpha.test/news/today.htm";

// 2001-08-23 14:55:02 in Central Europe (summer time), as Unix seconds.
constexpr int64_t kNow = 998571302;

constexpr const char* kAlphaDescription =
    "<cachesite name=\"Alpha News\" href=http://alpha.test/ form=http://alpha.test/form.htm "
    "loginformhref=http://alpha.test/login.htm version=4.5 contact=ed@alpha.test "
    "ssimprobe=fine login=required>\n"
    "<cacheitem href=http://alpha.test/index.htm diglevel=2 boundary=domain linkext=htm,html "
    "inlineext=gif adjuncts=yes linkmimes=text/html inlinemimes=image/gif,image/png>\n"
    "<cachesection name=Sports href=sports/>\n</cachesection>\n"
    "<cachesection name=Weather href=weather/>\n</cachesection>\n"
    "</cachesite>\n";

class PCPageVariablesTest : public corvia::test::ProgramDirectoryTest {
 protected:
  void SetUp() override {
    ProgramDirectoryTest::SetUp();
    config_.productName() = "Velko & Co";
    app_ = std::make_unique<PCApplication>();
    app_->startup(program_, &config_, false);

    auto alpha = std::make_unique<USite>();
    alpha->init(kAlpha, "News");
    XMemoryStream document;
    document.write(kAlphaDescription, static_cast<int32_t>(std::string(kAlphaDescription).size()));
    document.rewind();
    EXPECT_TRUE(alpha->description().parse(document));
    alpha->setCredentials("ann", "s3cret");
    alpha->publications().insert("sports");
    alpha->publications().insert("World");
    alpha->setError(std::string(61, 'e').c_str());
    alpha->setConfigVersion("1.2.3");
    alpha->setCounts(3, 1535);
    alpha->setLimits(40, 500, 0);
    alpha->setLastUpdate(XTime::fromUnix(kNow - 90));
    alpha->setUpdateLength(XTimeSpan(0, 1, 5));
    // Every day at 20:00, next due this evening.
    USchedule daily(XTime::fromUnix(kNow - 86400 + 5 * 3600), USchedule::kEveryDay);
    daily.computeNext();
    alpha->setSchedule(daily);
    alpha_ = alpha.get();
    app_->siteDb().insert(std::move(alpha), false);

    auto beta = std::make_unique<USite>();
    beta->init(kBeta, "");
    beta_ = beta.get();
    app_->siteDb().insert(std::move(beta), false);

    // Alpha's cache: its package page (titled) and the page the request is for (read twice).
    UCache* cache = app_->cacheManager()->getCache(kAlpha, true);
    store(*cache, kAlpha, "Alpha's package", 0, "text/html");
    store(*cache, kPage, "Today <b>", 2, "text/html");
    store(*cache, "http://alpha.test/logo.gif", "", 0, "image/gif");
    app_->preferences().lastPageRequest() = CHttpRequest(CHttpRequest::kMethodGet, kPage);
    app_->preferences().lastNetworkRequest() =
        CHttpRequest(CHttpRequest::kMethodGet, "http://net.test/a b");
  }

  void TearDown() override {
    app_.reset();
    ProgramDirectoryTest::TearDown();
  }

  static void store(
      UCache& cache, const char* u, const char* title, uint32_t hits, const char* type) {
    RWCString key;
    std::unique_ptr<XFileStream> out = cache.createDataFile(key);
    ASSERT_NE(out, nullptr);
    out->write("body", 4);
    out.reset();
    UCacheEntry e;
    e.url.set(u, XURL::kSetText);
    e.title = title;
    e.hitCount = hits;
    e.fetchTime = XTime::fromUnix(kNow - 3600);
    e.headers = RWCString("Content-Type: ") + type + "\r\n";
    e.size = 4;
    cache.store(key, e);
  }

  // The page that the template text renders to.
  std::string render(const std::string& text) {
    std::ofstream(program_ + "/TEMPLATE/t.htm", std::ios::trunc) << text;
    app_->templateEngine().clearCache();
    XMemoryStream out;
    EXPECT_TRUE(app_->renderPage("t.htm", out));
    std::string page(static_cast<size_t>(out.size()), '\0');
    out.rewind();
    out.read(page.data(), out.size());
    return page;
  }

  corvia::test::PinnedZone zone_;
  XScopedClock clock_{[] { return kNow; }};
  PCOemConfig config_;
  std::unique_ptr<PCApplication> app_;
  USite* alpha_ = nullptr;
  USite* beta_ = nullptr;
};

struct Case {
  const char* name;
  const char* page;  // the template
  std::string out;
};

// Every page variable and named value, rendered for the page request's subscription (Alpha,
// the sponsor of the cache holding the page) and, after "|", for Beta, which has no
// site description, dig, cache or credentials.
TEST_F(PCPageVariablesTest, EveryVariableRendersFromTheApplication) {
  app_->preferences().connection() = "Office";
  app_->preferences().connName() = "dialer";
  app_->preferences().cacheGlue() = "line-secret";
  app_->preferences().setInCacheMarkup("<b class=in>in</b>");
  app_->preferences().setOutCacheMarkup("<i>out</i>");
  app_->setCommandError(std::string(61, 'c').c_str());  // as the page handler reports it
  app_->packageList().append(beta_);
  app_->packageList().append(alpha_);
  const std::string beta = "<repeat item=site sitetype=\"x\">|";
  const std::string end = "</repeat>";
  auto both = [&](const char* word) {
    return std::string("{?") + word + "}" + beta + "{?" + word + "}" + end;
  };
  const std::string es(60, 'e');
  const std::string cs(60, 'c');
  const Case cases[] = {
      {"productname", "{?productname}", "Velko &amp; Co"},
      {"home", "{?home}", "http://corvia.local/"},
      {"errorurl", "{?errorurl}", "http://corvia.local/post.cgi"},
      {"command", "{?command}", "command"},
      {"subscriptioncount", "{?subscriptioncount}", "2"},
      {"sub_title", "sub_title", "Alpha News|"},
      {"sub_titleshort", "sub_titleshort", "Alpha News|"},
      {"sub_cover", "sub_cover", "http://alpha.test/|"},
      {"sitetype", "sitetype", "&quot;News&quot;|&quot;&quot;"},
      {"sub_configurl", "sub_configurl",
       "http%3A%2F%2Falpha.test%2Fpkg%2B1.htm%3Fv%3D1|"
       "http%3A%2F%2Fbeta.test%2FUSER%2Fbeta.htm"},
      {"sub_prettyconfigurl", "sub_prettyconfigurl", std::string(kAlpha) + "|" + kBeta},
      {"sub_activity", "sub_activity", "is inactive.|is inactive."},
      {"sub_lastupdate", "sub_lastupdate", "1 minutes, 30 seconds ago|*EMPTY*"},
      {"sub_lastupdatelength", "sub_lastupdatelength", "1 minutes, 5 seconds|0 seconds"},
      {"sub_publications", "sub_publications", "sports, World|"},
      {"page_url", "{?page_url}", kPage},
      {"page_qurl", "{?page_qurl}", "http%3A%2F%2Falpha.test%2Fnews%2Ftoday.htm"},
      {"page_hitcount", "{?page_hitcount}", "2"},
      {"page_date", "{?page_date}", "08/23/01 13:55:02"},
      {"page_title", "{?page_title}", "Today &lt;b&gt;"},
      {"sub_totalpagesize", "sub_totalpagesize", "1k|0k"},
      {"sub_totalpagecount", "sub_totalpagecount", "3|0"},
      {"sitepagesunread", "sitepagesunread", "1|Not delivered"},
      {"packagedesc", "{?packagedesc}", "Alpha News"},
      {"sub_form", "sub_form", "http://alpha.test/form.htm|"},
      {"siteloginform", "siteloginform", "http://alpha.test/login.htm|"},
      {"sitelogin", "sitelogin", "required|optional"},
      {"siteerror", "siteerror", std::string(61, 'e') + "|"},
      {"siteerrorshort", "siteerrorshort", es + "...|"},
      {"sitescheduledesc", "sitescheduledesc", "daily at 7:55 PM|none"},
      {"sitenextupdate", "sitenextupdate", "at 7:55 pm today|No scheduling"},
      {"commanderror", "{?commanderror}", std::string(61, 'c')},
      {"commanderrorshort", "{?commanderrorshort}", cs + "..."},
      {"sectionname", "{?sectionname}<repeat item=section>,{?sectionname}</repeat>",
       "sectionname,Sports,Weather"},
      {"sectionchecked", "<repeat item=section>[{?sectionchecked}]</repeat>", "[CHECKED][]"},
      {"lastneturl", "{?lastneturl}", "http://net.test/a b"},
      {"lastnetqurl", "{?lastnetqurl}", "http%3A%2F%2Fnet.test%2Fa%20b"},
      {"onlinetype", "{?onlinetype}", "local"},
      {"online", "{?online}", "offline"},
      {"connectcount", "{?connectcount}", "no"},
      {"connectionname", "{?connectionname}", "Office"},
      {"connusername", "{?connusername}", "dialer"},
      {"connpassword", "{?connpassword}", "********"},
      {"timestamping", "{?timestamping}", "top"},
      {"outcachetag", "{?outcachetag}", "<i>out</i>"},
      {"incachetag", "{?incachetag}", "<b class=in>in</b>"},
      {"nativehomeurl", "[{?nativehomeurl}]", "[]"},
      {"sitessimprobe", "sitessimprobe", "fine|fine"},
      {"sitecontact", "sitecontact", "ed@alpha.test|"},
      {"siteusername", "siteusername", "ann|"},
      {"sitepassword", "sitepassword", "********|"},
      {"sitemaxk", "sitemaxk", "500|0"},
      {"sitemaxpages", "sitemaxpages", "40|0"},
      {"siteschedule", "siteschedule",
       "everyday:Wed, 22 Aug 2001 17:55:02 GMT|never:Thu, 23 Aug 2001 12:55:02 GMT"},
      {"siteconfigversion", "siteconfigversion", "1.2.3|"},
      {"siteconfigversion.major", "siteconfigversion.major", "1|0"},
      {"siteconfigversion.minor", "siteconfigversion.minor", "2|0"},
      {"siteconfigversion.rev", "siteconfigversion.rev", "3|0"},
      {"siteversion.minor", "siteversion.minor", "5|0"},
      {"siteversion.rev", "siteversion.rev", "0|0"},
      {"siteinlineext", "siteinlineext", "*.gif|siteinlineext"},
      {"sitedigext", "sitedigext", "*.htm,*.html|sitedigext"},
      {"siteboundary", "siteboundary", "domain|siteboundary"},
      {"siteboundaryhref", "siteboundaryhref", "|siteboundaryhref"},
      {"sitedig", "sitedig", "2|sitedig"},
      {"siteadjuncts", "siteadjuncts", "yes|siteadjuncts"},
      {"siteinlinemime", "siteinlinemime", "image/gif,image/png|siteinlinemime"},
      {"sitedigmime", "sitedigmime", "text/html|sitedigmime"},
      {"commandtoken", "{?commandtoken}", app_->commandToken().text().str()},
      // Words that are no value.
      {"Sub_Title", "{?Sub_Title}", "Sub_Title"},
      {"is_help", "{?is_help}", "is_help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = c.page;
    // A bare word in the table is rendered for both subscriptions.
    EXPECT_EQ(render(page.find('{') == std::string::npos && page.find('<') == std::string::npos
                         ? both(c.page)
                         : page),
              c.out);
  }

  // A subscription's title: its site description's name, else the title of its cached package
  // page; one longer than 50 characters is shortened, a URL to its host and file name.
  const std::string url50 = "http://alpha.test/" + std::string(22, 'd') + "/today.htm";

  const struct {
    std::string name;
    std::string title;
    std::string shortTitle;
  } titles[] = {
      {"", "Alpha&#39;s package", "Alpha&#39;s package"},
      {url50, url50, url50},
      {url50 + "l", url50 + "l", "http://alpha.test .../today.html"},
      {std::string(51, 't'), std::string(51, 't'), std::string(50, 't') + "..."},
  };

  for (const auto& t : titles) {
    SCOPED_TRACE(t.name);
    alpha_->description().setName(t.name.c_str());
    EXPECT_EQ(render("{?sub_title}|{?sub_titleshort}"), t.title + "|" + t.shortTitle);
  }
}

// Preference words whose stored value is out of their range name nothing and stand; an
// empty password shows empty, never the placeholder.
TEST_F(PCPageVariablesTest, PreferenceWordsFollowTheirValues) {
  PCPreferences& prefs = app_->preferences();

  const struct {
    int32_t onlineType;
    int32_t timestamping;
    bool online;
    const char* password;
    const char* out;
  } cases[] = {
      {0, 0, true, "", "dialup none online []"},
      {1, 2, false, "x", "local bottom offline [********]"},
      {2, 3, false, "", "onlinetype timestamping offline []"},
  };

  app_->connections().insert("Office line");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    prefs.onlineType() = c.onlineType;
    prefs.timestamping() = c.timestamping;
    prefs.online() = c.online;
    prefs.cacheGlue() = c.password;
    EXPECT_EQ(render("{?onlinetype} {?timestamping} {?online} [{?connpassword}]"), c.out);
  }
  EXPECT_EQ(render("{?connectcount}"), "yes");
}

// The condition variables, for Alpha and, after "|", for Beta.
TEST_F(PCPageVariablesTest, ConditionVariablesReadTheSubscriptionPageAndPreferences) {
  app_->preferences().help() = true;
  app_->activeDeliveries().append(alpha_);  // queued, not running yet

  struct Condition {
    const char* name;
    const char* out;
  };

  const Condition cases[] = {
      {"subempty", "F|T"},          {"sublive", "T|F"},
      {"anylive", "F|F"},           {"is_page_hit", "T|T"},
      {"is_page_binary", "F|F"},    {"nosites", "F|F"},
      {"is_page_map", "F|F"},       {"is_help", "T|T"},
      {"IS_1STTIME", "F|F"},        {"is_site_configurable", "T|F"},
      {"is_site_error", "T|F"},     {"is_site_sectioned", "T|F"},
      {"is_package_design", "F|T"}, {"is_site_unauthenticated", "T|F"},
      {"sub_title", "F|F"},
  };
  for (const Condition& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string form = std::string("{?if ") + c.name + " ?T:F}";
    EXPECT_EQ(render(form + "<repeat item=site sitetype=\"x\">|" + form + "</repeat>"), c.out);
  }

  // The page's entry: an image that was never read; a server-side map click.
  const struct {
    const char* page;
    const char* conditions;  // is_page_hit, is_page_binary, is_page_map
  } pages[] = {
      {"http://alpha.test/logo.gif", "FTF"},
      {"http://corvia.local/nav.MAP?12,34", "FFT"},
      {"http://corvia.local/nav.map?12,34,5", "FFF"},
  };

  for (const auto& p : pages) {
    SCOPED_TRACE(p.page);
    app_->preferences().lastPageRequest() = CHttpRequest(CHttpRequest::kMethodGet, p.page);
    EXPECT_EQ(render("{?if is_page_hit ?T:F}{?if is_page_binary ?T:F}{?if is_page_map ?T:F}"),
              p.conditions);
  }

  // Unauthenticated: a required login with a form needs the recorded login request; one
  // without a form needs the user name.
  alpha_->loginRequest().url().set("http://alpha.test/login", XURL::kSetText);
  beta_->description().setLogin("required");
  const std::string beta =
      "<repeat item=site sitetype=\"x\">{?if is_site_unauthenticated ?T:F}</repeat>";
  app_->packageList().append(alpha_);
  EXPECT_EQ(
      render("<repeat item=selectpublications>{?if is_site_unauthenticated ?T:F}</repeat>" + beta),
      "FT");
  beta_->setCredentials("bob", "");
  EXPECT_EQ(render(beta), "F");
}

// The subscription a page starts with: the page URL as a package URL, the same without query
// and fragment, the sponsor of the cache holding the page, else the first of the package
// list; a URL without a scheme looks only at the list.
TEST_F(PCPageVariablesTest, APageStartsWithTheSubscriptionOfItsRequest) {
  app_->packageList().append(beta_);

  const struct {
    const char* page;
    const char* subscription;
  } cases[] = {
      {kAlpha, kAlpha},     {"http://beta.test/USER/beta.htm?x=1#top", kBeta},
      {kPage, kAlpha},      {"http://other.test/", kBeta},
      {"pkg+1.htm", kBeta},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    app_->preferences().lastPageRequest() = CHttpRequest(CHttpRequest::kMethodGet, c.page);
    EXPECT_EQ(render("{?sub_prettyconfigurl}"), c.subscription);
  }
  app_->packageList().clear();
  EXPECT_EQ(render("{?sub_prettyconfigurl}"), "sub_prettyconfigurl");
}

}  // namespace
}  // namespace corvia
