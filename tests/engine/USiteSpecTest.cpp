/*
 * Checks that a site specification is read from and written to its tag text without loss. One
 * helper turns a specification into a string and a small stream class feeds text to the parser, so
 * a case can compare exact bytes or write, read back and write again. The inputs range from
 * complete documents and pages with text around the tags to unclosed, deeply nested and hostile
 * ones. Relative addresses, the section list and files on disk are covered too.
 */
#include "engine/USiteSpec.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace corvia {

// The quotes make an empty text or a trailing space visible in a failure message.
inline void PrintTo(const RWCString& s, std::ostream* os) {
  *os << '"' << s.str() << '"';
}

namespace {

// The attributes written after diglevel for an item that sets none of them: defaults are spelled
// out and not left off. Diglevel stays outside because it differs between items.
constexpr const char* kDigTail =
    " boundary=directory linkext=*.* inlineext=*.* adjuncts=no linkmimes=text/*,image/* "
    "inlinemimes=*/*";

// The stream's position stands at the end after writing, so it has to go back to 0 before the
// bytes can be read out.
std::string written(const USiteSpec& site) {
  XMemoryStream out;
  site.write(out, 0, false);
  std::string bytes(static_cast<size_t>(out.size()), '\0');
  out.seek(0);
  out.read(bytes.data(), out.size());
  return bytes;
}

// A stream over `text`, positioned at its start.
class TextStream : public XMemoryStream {
 public:
  explicit TextStream(const std::string& text) {
    write(text.data(), static_cast<int32_t>(text.size()));
    // Without this the parser would start behind the last byte and find nothing.
    seek(0);
  }

  // Returns what the parser left unread and consumes it, so a second call gives an empty string.
  std::string rest() {
    std::string out(static_cast<size_t>(size() - position()), '\0');
    read(out.data(), static_cast<int32_t>(out.size()));
    return out;
  }
};

std::unique_ptr<UDigSpec> item(const USiteSpec& owner, const char* keywords) {
  auto dig = std::make_unique<UDigSpec>();
  dig->setHref(owner.href());
  EXPECT_TRUE(dig->parse(keywords));
  return dig;
}

TEST(USiteSpecTest, ANewSpecIsWrittenAsTwoLines) {
  // Unset attributes such as name and href are left out, while the two with defaults are written.
  // The double space after the tag name is part of the expected format.
  EXPECT_EQ(written(USiteSpec()), "<cachesite  ssimprobe=fine login=optional>\n</cachesite>\n");
}

TEST(USiteSpecTest, WritesSitesSectionsItemsAndQuotingExactly) {
  USiteSpec site;
  site.setName("My Site");
  site.setHref("site.example/dir/");
  site.setVersion("2");
  site.setCategory("News & Reference");
  // Written back in quotes because of its query part, while the plain path of the next item stays
  // unquoted.
  site.addItem(item(site, "href=\"list.cgi?a=1&b=2\" diglevel=1"));
  site.addItem(item(site, "href=page.htm"));
  site.addExclusion(item(site, "href=private/"));
  auto section = std::make_unique<USiteSpec>();
  section->setName("Sport");
  section->setHref("http://sport.example/");
  section->setLogin("required");
  section->addItem(item(*section, "href=scores.htm"));
  // The section moves into the site, which owns it from here. In the output it follows the items
  // and exclusions, one tab deeper, and closes with its own tag name.
  site.addChild(std::move(section));

  const std::string expected =
      "<cachesite  name=\"My Site\" href=http://site.example/dir/ version=2 "
      "category=\"News & Reference\" ssimprobe=fine login=optional>\n"
      "\t<cacheitem href=\"http://site.example/dir/list.cgi?a=1&b=2\" diglevel=1" +
      std::string(kDigTail) +
      ">\n"
      "\t<cacheitem href=http://site.example/dir/page.htm diglevel=0" +
      kDigTail +
      ">\n"
      "\t<nocache href=http://site.example/dir/private/ diglevel=0" +
      kDigTail +
      ">\n"
      "\t<cachesection  name=Sport href=http://sport.example/ ssimprobe=fine "
      "login=required>\n"
      "\t\t<cacheitem href=http://sport.example/scores.htm diglevel=0" +
      kDigTail +
      ">\n"
      "\t</cachesection>\n"
      "</cachesite>\n";
  EXPECT_EQ(written(site), expected);

  // What was written reads back into the same document.
  TextStream in(expected);
  USiteSpec back;
  ASSERT_TRUE(back.parse(in));
  // Equal bytes after a second pass show that reading neither loses an attribute nor adds one,
  // defaults included.
  EXPECT_EQ(written(back), expected);
  EXPECT_EQ(back.name(), "My Site");
  EXPECT_EQ(back.category(), "News & Reference");
  ASSERT_EQ(back.items().size(), 2u);
  EXPECT_EQ(back.items()[0]->href().text(), "http://site.example/dir/list.cgi?a=1&b=2");
  ASSERT_EQ(back.sections().size(), 1u);
  // Compared by address: a section points back to the very object that read it.
  EXPECT_EQ(back.sections()[0]->parent(), &back);
  EXPECT_EQ(back.sections()[0]->login(), "required");
}

TEST(USiteSpecTest, ReadsADocumentInsideAPage) {
  // The first cachesite tag has no name and is passed over, so the site begins at the second. Tag
  // and attribute names match in any case, and foreign tags such as <b> are skipped. The first
  // closing tag ends the section Local and the second ends the site, although their names are
  // swapped.
  const std::string page =
      "<html><head><title>x</title></head><body>\n"
      "<p>Some text <cachesite href=http://skipped.example/> without a name\n"
      "<cachesite NAME=\"Daily Paper\" Href=paper.example/today/ form=forms/cfg.htm "
      "loginformhref=http://login.example/f.htm contact=\"ed@paper.example\">\n"
      "<b>ignored</b><cacheitem href=front.htm diglevel=2 boundary=deepdirectory>\n"
      "<cacheitem diglevel=3>\n"  // neither href nor dir: dropped
      "<nocache dir=ads>\n"
      "<cachesection name=Local href=local.example/news/>\n"
      "  <CacheItem href=city.htm>\n"
      "</cachesite>\n"  // either name closes either kind
      "</CACHESECTION>trailing";
  TextStream in(page);
  USiteSpec site;
  ASSERT_TRUE(site.parse(in));
  EXPECT_EQ(in.rest(), "trailing") << "the stream stands right behind the closing tag";
  EXPECT_EQ(site.name(), "Daily Paper");
  EXPECT_EQ(site.href().text(), "http://paper.example/today/");
  EXPECT_EQ(site.form().text(), "forms/cfg.htm") << "taken as it stands";
  EXPECT_EQ(site.loginFormHref().text(), "http://login.example/f.htm");
  EXPECT_EQ(site.contact(), "ed@paper.example");
  EXPECT_EQ(site.login(), "optional");
  EXPECT_EQ(site.ssimprobe(), "fine");
  ASSERT_EQ(site.items().size(), 1u);
  EXPECT_EQ(site.items()[0]->href().text(), "http://paper.example/today/front.htm");
  EXPECT_EQ(site.items()[0]->digLevel(), 2);
  ASSERT_EQ(site.exclusions().size(), 1u);
  EXPECT_EQ(site.exclusions()[0]->href().text(), "http://paper.example/today/ads/*");
  ASSERT_EQ(site.sections().size(), 1u);
  const USiteSpec& local = *site.sections()[0];
  // "local.example/news/" is taken as a host and not joined to the site's address, unlike a
  // setHref on a section that is already attached.
  EXPECT_EQ(local.href().text(), "http://local.example/news/") << "read like a top-level href";
  ASSERT_EQ(local.items().size(), 1u);
  EXPECT_EQ(local.items()[0]->href().text(), "http://local.example/news/city.htm");
}

TEST(USiteSpecTest, AnUnclosedSectionIsDroppedAndTheSiteFails) {
  TextStream in(
      "<cachesite name=S href=http://s.example/>"
      "<cacheitem href=a.htm>"
      "<cachesection name=Open href=http://o.example/><cacheitem href=b.htm>");
  USiteSpec site;
  EXPECT_FALSE(site.parse(in));
  EXPECT_EQ(site.name(), "S");
  // A failed parse may leave the object partly filled. A caller that wants to keep the old
  // contents has to parse into a separate object.
  EXPECT_EQ(site.items().size(), 1u) << "what was read stays";
  EXPECT_TRUE(site.sections().empty());

  // The input ends before the item's closing bracket, and half a tag does not make an item.
  TextStream cut("<cachesite name=S><cacheitem href=http://s.example/a.htm");
  USiteSpec inTag;
  EXPECT_FALSE(inTag.parse(cut));
  EXPECT_TRUE(inTag.items().empty());
}

TEST(USiteSpecTest, AnUnnamedSectionInsideASiteIsStillASection) {
  // A nested section counts without a name. Were it passed over like a nameless site, its closing
  // tag would end the site and b.htm would be lost.
  const std::string doc =
      "<cachesite name=S><cachesection href=http://x.example/><cacheitem href=a.htm>"
      "</cachesection><cacheitem href=http://s.example/b.htm></cachesite>";
  TextStream in(doc);
  USiteSpec site;
  ASSERT_TRUE(site.parse(in));
  ASSERT_EQ(site.sections().size(), 1u);
  EXPECT_EQ(site.sections()[0]->name(), "");
  EXPECT_EQ(site.sections()[0]->items().size(), 1u);
  ASSERT_EQ(site.items().size(), 1u) << "the section's closing tag closed only the section";
  // As written it reads back the same.
  TextStream again(written(site));
  USiteSpec back;
  ASSERT_TRUE(back.parse(again));
  EXPECT_EQ(written(back), written(site));
}

TEST(USiteSpecTest, SectionsNestedTooDeepDoNotParse) {
  std::string doc;
  // All hundred sections are named and properly closed, so a missing end cannot be the reason for
  // the failure.
  for (int i = 0; i < 100; ++i) {
    doc += "<cachesection name=n" + std::to_string(i) + ">";
  }
  for (int i = 0; i < 100; ++i) {
    doc += "</cachesection>";
  }
  TextStream in(doc);
  USiteSpec site;
  EXPECT_FALSE(site.parse(in));
}

TEST(USiteSpecTest, TwoRecordsBackToBackInOneStream) {
  // The first parse must stop right behind its closing tag and not read ahead, or the second would
  // miss its start. Text in front of each record is skipped.
  TextStream in(
      "record one\n<cachesite name=A href=http://a.example/></cachesite>"
      "record two\n<cachesite name=B href=http://b.example/><cacheitem href=x.htm>"
      "</cachesite>\nend");
  USiteSpec a;
  ASSERT_TRUE(a.parse(in));
  USiteSpec b;
  ASSERT_TRUE(b.parse(in));
  EXPECT_EQ(a.name(), "A");
  EXPECT_EQ(b.name(), "B");
  ASSERT_EQ(b.items().size(), 1u);
  EXPECT_EQ(b.items()[0]->href().text(), "http://b.example/x.htm");
  EXPECT_EQ(in.rest(), "\nend");
}

TEST(USiteSpecTest, HostileTextsCannotAddItemsOrMoveTheSite) {
  USiteSpec site;
  site.setHref("http://site.example/");
  // Written as it stands, the quote would end the name's value and the rest would become an href
  // and an item of its own.
  site.setName(
      "Title\" href=http://evil.example/ ><cacheitem href=http://evil.example/ diglevel=9>");
  site.setVersion("1\r\n<nocache dir=http://site.example/>");
  site.setContact("'ed@site.example");  // a leading quote must not swallow the tag's end
  // Characters that could end the value or the tag are percent-encoded in an address: the quote
  // becomes %22, < becomes %3C and > becomes %3E.
  site.setHref("http://site.example/a\"b<c>d");
  site.setForm(XURL());
  const std::string doc = written(site);
  TextStream in(doc);
  USiteSpec back;
  ASSERT_TRUE(back.parse(in)) << doc;
  EXPECT_TRUE(back.items().empty()) << doc;
  EXPECT_TRUE(back.exclusions().empty()) << doc;
  EXPECT_EQ(back.href().text(), "http://site.example/a%22b%3Cc%3Ed") << doc;
  // The name is already cleaned when it is set, so what the site holds and what is read back
  // agree, and neither has a quote in it.
  EXPECT_EQ(back.name(), site.name());
  EXPECT_EQ(back.name().first('"'), RWCString::kNpos);
  EXPECT_EQ(written(back), doc);
}

TEST(USiteSpecTest, AnEmptyLoginOrProbeKeepsItsDefaultAndReadsBackTheSame) {
  // A bare or emptied value is never written; were it kept, the default would come back
  // in its place the next time the document is read.
  for (const char* attrs : {"login ssimprobe", "login=\"<>\" ssimprobe=\"\""}) {
    // The second variant's login consists of angle brackets only. They are dropped on reading,
    // which leaves it empty as well.
    const std::string doc = std::string("<cachesite name=S ") + attrs + ">\n</cachesite>\n";
    TextStream in(doc);
    USiteSpec site;
    ASSERT_TRUE(site.parse(in)) << doc;
    EXPECT_EQ(site.login(), "optional") << doc;
    EXPECT_EQ(site.ssimprobe(), "fine") << doc;
    const std::string first = written(site);
    TextStream again(first);
    USiteSpec back;
    ASSERT_TRUE(back.parse(again));
    EXPECT_EQ(written(back), first);
  }
}

TEST(USiteSpecTest, HrefsOfAttachedSectionsResolveAgainstTheParent) {
  USiteSpec site;
  site.setHref("www.example.com/mag/");
  EXPECT_EQ(site.href().text(), "http://www.example.com/mag/");
  auto section = std::make_unique<USiteSpec>();
  // The plain pointer stays usable after ownership has moved to the site. The section has to be
  // attached before its href is set: with no parent to resolve against, "sport/" would not become
  // an address under "/mag/".
  USiteSpec* s = section.get();
  site.addChild(std::move(section));
  s->setHref("sport/");
  EXPECT_EQ(s->href().text(), "http://www.example.com/mag/sport/");
}

TEST(USiteSpecTest, RemoveChildShiftsAndIgnoresBadIndexes) {
  USiteSpec site;
  for (const char* name : {"a", "b", "c"}) {
    auto s = std::make_unique<USiteSpec>();
    s->setName(name);
    site.addChild(std::move(s));
  }
  // Valid indexes run from 0 to 2 here, so -1 and 3 change nothing. Removing 1 takes out "b", and
  // "c" moves from 2 to 1.
  site.removeChild(-1);
  site.removeChild(3);
  site.removeChild(1);
  ASSERT_EQ(site.sections().size(), 2u);
  EXPECT_EQ(site.sections()[1]->name(), "c");
  site.clear();
  EXPECT_TRUE(site.sections().empty());
}

TEST(USiteSpecTest, SaveAndLoadAFile) {
  test::TempDir dir;
  const std::string file = dir.path() + "/package.htm";
  USiteSpec site;
  site.setName("Saved");
  site.setHref("http://saved.example/");
  site.addItem(item(site, "href=index.htm diglevel=1"));
  ASSERT_TRUE(site.save(file));
  // The file holds exactly the bytes that `write` produces, with nothing added around them.
  EXPECT_EQ(test::readFileBytes(file), written(site));
  USiteSpec back;
  ASSERT_TRUE(back.load(file));
  EXPECT_EQ(written(back), written(site));
  EXPECT_FALSE(back.load(dir.path() + "/missing.htm"));
  // Missing directories are not created; the save reports failure.
  EXPECT_FALSE(site.save(dir.path() + "/no/such/dir/package.htm"));
}

}  // namespace
}  // namespace corvia
