/*
 * Checks the record in which a subscription is stored: one line of keywords ended by CR LF, then
 * the site's specification document. Cases write a site through recordOf, compare the text and
 * read it back, or feed hand-written records to the reader. FakeSealer makes sealed values
 * predictable, and one case uses the real secret store in a directory of its own. Older forms,
 * hostile texts and several records in one stream are covered, and a last case checks which
 * sections a subscriber's selection accepts.
 */
#include "engine/USite.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"
#include "tests/support/PinnedZone.h"
#include "tests/support/SiteSealer.h"

namespace corvia {
namespace {

using test::FakeSealer;
using test::recordOf;

class TextStream : public XMemoryStream {
 public:
  explicit TextStream(const std::string& text) {
    write(text.data(), static_cast<int32_t>(text.size()));
    // Rewound so that the site reads from the first byte and not from behind the last.
    seek(0);
  }
};

constexpr const char* kEmptySite = "<cachesite  ssimprobe=fine login=optional>\n</cachesite>\n";
// The name matters: a cachesite tag without one is passed over, and the record would then have no
// specification.
constexpr const char* kNamedSite = "<cachesite name=A>\n</cachesite>\n";

TEST(USiteTest, WritesTheRecordOfANeverDeliveredSiteExactly) {
  // Takes effect just by being alive, so it is declared before the site whose password gets
  // sealed.
  FakeSealer sealer;
  USite site;
  site.init("http://site.example/pkg.htm", "");
  site.setCredentials("user", "pw");
  site.publications().insert("News");
  // Each publication gets a key of its own, quoted when the name contains a space.
  site.publications().insert("Sport Pages");
  // Texts, dates, login and schedule that are unset leave no key behind, whereas the numbers are
  // written even when they are 0.
  EXPECT_EQ(recordOf(site),
            std::string("sponsor=http://site.example/pkg.htm eusername=\"dXNlcg==\" "
                        "epassword=U0VBTEVEOnB3 updlength=0 pagesize=0 maxk=0 maxpages=0 "
                        "maxpagek=0 pagecount=0 publication=News "
                        "publication=\"Sport Pages\"\r\n") +
                kEmptySite);
}

TEST(USiteTest, WritesEveryOptionalKeyInOrderAndReadsItBack) {
  // The record holds local time. 1700000000 is 22:13:20 UTC, so the hour 23 in the expected line
  // holds only in the pinned zone.
  test::PinnedZone zone;
  FakeSealer sealer;
  USite site;
  site.init("http://site.example/pkg.htm", "News & Reference");
  site.setError("Failed to cache http://site.example/a.htm");
  site.setConfigVersion("3");
  site.setLastUpdate(XTime::fromUnix(1700000000));  // 2023-11-14 23:13:20 CET
  site.setUpdateLength(XTimeSpan(42));
  site.setCounts(7, 9000);
  site.setLimits(100, 2048, 50);
  site.loginRequest() = CHttpRequest(CHttpRequest::kMethodPost, "http://site.example/login");
  // The body is escaped before it is sealed: "+" becomes %2B and "%" becomes %25, so "50%25" turns
  // into "50%2525". Without that step, reading back would unescape the body's own "%25".
  site.loginRequest().setBody("user=a+b&pass=50%25\r\nx");
  site.loginRequest().set("Cookie", "k=v+w");
  site.setSchedule(USchedule(XTime::fromUnix(1700000000), USchedule::kEveryDay));
  site.description().setName("My Site");

  const std::string record = recordOf(site);
  // Cutting at the first CR LF works because the line break inside the login body was escaped and
  // cannot end the line early.
  const std::string line = record.substr(0, record.find("\r\n"));
  EXPECT_EQ(line,
            "sponsor=http://site.example/pkg.htm eusername= epassword= "
            "error=\"Failed to cache http://site.example/a.htm\" configversion=3 "
            "category=\"News & Reference\" lastupd=\"2023 11 14 23 13 20\" updlength=42 "
            "pagesize=9000 maxk=2048 maxpages=100 maxpagek=50 pagecount=7 loginmethod=POST "
            "loginurl=http://site.example/login "
            "logincontent=" +
                FakeSealer::sealed("user%3Da%2Bb%26pass%3D50%2525%0D%0Ax") +
                " loginrequest=" + FakeSealer::sealed("Cookie%3A%20k%3Dv%2Bw%0D%0A%0D%0A") +
                " updschedule=\"" + site.schedule().text().str() + "\"");

  USite back;
  TextStream in(record);
  ASSERT_TRUE(back.read(in));
  EXPECT_EQ(back.packageUrl(), "http://site.example/pkg.htm");
  EXPECT_EQ(back.category(), "News & Reference");
  EXPECT_EQ(back.error(), "Failed to cache http://site.example/a.htm");
  EXPECT_EQ(back.configVersion(), "3");
  EXPECT_EQ(back.lastUpdate().seconds(), site.lastUpdate().seconds());
  EXPECT_EQ(back.updateLength().seconds(), 42);
  EXPECT_EQ(back.pageCount(), 7);
  EXPECT_EQ(back.pageSize(), 9000);
  EXPECT_EQ(back.maxPages(), 100);
  EXPECT_EQ(back.maxKB(), 2048);
  EXPECT_EQ(back.maxPageKB(), 50);
  EXPECT_EQ(back.loginRequest().method(), CHttpRequest::kMethodPost);
  EXPECT_EQ(back.loginRequest().url().text(), "http://site.example/login");
  EXPECT_EQ(back.loginRequest().body(), "user=a+b&pass=50%25\r\nx");
  RWCString cookie;
  EXPECT_TRUE(back.loginRequest().get("Cookie", cookie));
  EXPECT_EQ(cookie, "k=v+w");
  EXPECT_EQ(back.schedule().kind(), USchedule::kEveryDay);
  EXPECT_EQ(back.description().name(), "My Site");
  // Writing the copy again gives the same bytes, which also covers keys not compared one by one
  // above.
  EXPECT_EQ(recordOf(back), record);
}

TEST(USiteTest, ReadsTheOlderFormsOfARecord) {
  FakeSealer sealer;

  struct Case {
    const char* name;
    const char* line;
    const char* password;
    const char* category;
    const char* loginBody;
  };

  // A type key, bare or with any value such as x, stands for the category Personal, and an
  // explicit category wins over it. In the escaped login content %3D and %2B are decoded but a
  // bare "+" stays a plus: "u%3Dx%2By+z" gives "u=x+y+z".
  const Case cases[] = {
      {"unsealed password as base64", "sponsor=http://a/ epassword=\"cHc=\"", "pw", "", ""},
      {"bare type word", "sponsor=http://a/ type", "", "Personal", ""},
      {"type pair", "sponsor=http://a/ type=x", "", "Personal", ""},
      {"category overrides type", "sponsor=http://a/ type category=Business", "", "Business", ""},
      {"escaped login content",
       "sponsor=http://a/ loginmethod=GET loginurl=http://a/in logincontent=u%3Dx%2By+z", "", "",
       "u=x+y+z"},
      {"login without a URL is no login", "sponsor=http://a/ loginmethod=POST logincontent=a", "",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    USite site;
    // The empty lines in front must be skipped and not taken for an empty record.
    TextStream in(std::string("\r\n\r\n") + c.line + "\r\n" + kNamedSite);
    ASSERT_TRUE(site.read(in));
    EXPECT_EQ(site.password(), c.password);
    EXPECT_EQ(site.category(), c.category);
    EXPECT_EQ(site.loginRequest().body(), c.loginBody);
  }
}

TEST(USiteTest, ALineWithoutASpecificationIsNoRecordAndTwoRecordsFollowEachOther) {
  FakeSealer sealer;
  USite lone;
  TextStream ended("sponsor=http://a/\r\n");
  EXPECT_FALSE(lone.read(ended));
  TextStream empty("\r\n\r\n");
  EXPECT_FALSE(lone.read(empty));

  USite a;
  a.init("http://a/", "");
  a.description().setName("A");
  USite b;
  b.init("http://b/", "");
  b.description().setName("B");
  // The first read has to stop exactly at the end of its own specification, or the second site
  // would be lost. A third read finds nothing more and returns false.
  TextStream both(recordOf(a) + recordOf(b));
  USite first;
  USite second;
  USite third;
  ASSERT_TRUE(first.read(both));
  ASSERT_TRUE(second.read(both));
  EXPECT_FALSE(third.read(both));
  EXPECT_EQ(first.packageUrl(), "http://a/");
  EXPECT_EQ(second.packageUrl(), "http://b/");
}

TEST(USiteTest, HostileTextsCannotAddKeysToTheRecord) {
  FakeSealer sealer;
  USite site;
  site.init("http://a/", "");
  site.description().setName("A");
  // The quote after x would end the error's value and let the rest pass as keys. It is written as
  // an apostrophe, so the whole text stays one value, as the last check shows.
  site.setError("x\" loginmethod=POST loginurl=http://evil/ category=\"Evil");
  // The name goes into the specification behind the line, so this checks that text there is not
  // read as a key either.
  site.description().setName("t\" updschedule=\"everyminute:x");
  USite back;
  TextStream in(recordOf(site));
  ASSERT_TRUE(back.read(in));
  EXPECT_FALSE(back.hasLoginRequest());
  EXPECT_EQ(back.category(), "");
  EXPECT_EQ(back.schedule().kind(), USchedule::kNever);
  EXPECT_EQ(back.error(), "x' loginmethod=POST loginurl=http://evil/ category='Evil");
}

TEST(USiteTest, APasswordThatCannotBeOpenedIsKeptAsItWasStored) {
  FakeSealer sealer;
  // Sealed so that opening it will fail, as with a record whose secret is not available.
  const std::string stored = FakeSealer::sealed("pw", /*openable=*/false);
  USite site;
  TextStream in("sponsor=http://a/ epassword=" + stored + "\r\n" + kNamedSite);
  ASSERT_TRUE(site.read(in));
  EXPECT_EQ(site.password(), "");
  // Reading and rewriting must not destroy a password that could not be opened, so its stored form
  // goes out unchanged. The space in the search text makes sure the value ends there.
  EXPECT_NE(recordOf(site).find("epassword=" + stored + " "), std::string::npos);
  // A newly set password takes the place of the stored form.
  site.setCredentials("", "new");
  EXPECT_NE(recordOf(site).find("epassword=" + FakeSealer::sealed("new") + " "), std::string::npos);
}

TEST(USiteTest, TheRealSecretStoreNeverWritesThePasswordInTheClear) {
  // Gives the real store a directory for this test, so no FakeSealer may be active here.
  test::ScopedSecretDir secrets;
  USite site;
  site.init("http://a/", "");
  site.description().setName("A");
  site.setCredentials("me", "hunter2-secret");
  const std::string record = recordOf(site);
  EXPECT_EQ(record.find("hunter2"), std::string::npos);
  EXPECT_EQ(record.find("aHVudGVy"), std::string::npos);  // base64 of the clear text
  USite back;
  TextStream in(record);
  ASSERT_TRUE(back.read(in));
  // Shows that the password was really stored and can be opened again; leaving it out of the
  // record would also pass the two searches above.
  EXPECT_EQ(back.password(), "hunter2-secret");
  EXPECT_EQ(back.userName(), "me");
}

TEST(USiteTest, AcceptsUnnamedSectionsAndSelectedOnesIgnoringCase) {
  USite site;
  site.publications().insert("News");
  USiteSpec unnamed;
  USiteSpec news;
  news.setName("NEWS");
  USiteSpec sport;
  sport.setName("Sport");
  // An unnamed section passes although the selection is not empty, and "NEWS" matches "News". A
  // named section that was not selected is refused.
  EXPECT_TRUE(site.accept(unnamed));
  EXPECT_TRUE(site.accept(news));
  EXPECT_FALSE(site.accept(sport));
}

}  // namespace
}  // namespace corvia
