/*
 * Renders templates held in memory and compares the resulting page text. The fixture stores a
 * template under its full URL, clears the engine's cache and renders into a string, while the fake
 * context answers the engine's questions about sites, sections, variables and the page request.
 * Most tests are tables of template and expected page. The rows of a table share one context, so a
 * variable set by one row is still there for the next.
 */
#include "proxy/UTemplateEngine.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/UMap.h"
#include "foundation/XMemoryStream.h"
#include "foundation/XOutStream.h"
#include "transport/CHttpRequest.h"

namespace corvia {
namespace {

// Gathers the output in a string. The using declaration keeps the base class's other write
// overloads visible, which the override would otherwise hide.
class StringOut : public XOutStream {
 public:
  using XOutStream::write;

  int32_t write(const char* buffer, int32_t n) override {
    text.append(buffer, static_cast<size_t>(n));
    return n;
  }

  std::string text;
};

struct FakeSite {
  std::string title;
  std::string category;
  std::vector<std::string> sections;
  // The pages of its cache: (referrer, page).
  std::vector<std::pair<std::string, std::string>> pages;
};

// An application with templates in memory, three subscriptions, the categories, two
// schedules and two dial-up entries.
class FakeContext : public UTemplateContext {
 public:
  FakeContext() {
    // Second has an empty category and no sections on purpose: the sitetype filter lets a site
    // without a category through whatever types are asked for, and a repeat over its sections
    // gives nothing.
    sites = {{"First", "Personal", {"news", "sport"}, {}},
             {"Second", "", {}, {}},
             {"Third", "Business", {}, {}}};
    for (const char* name : {"Business", "Computers", "Entertainment", "Health", "Kids", "News",
                             "Personal", "Reference", "Shopping", "Sports"}) {
      categories.emplace_back(name);
    }
  }

  std::unique_ptr<XInStream> openTemplate(const RWCString& url) override {
    // Misses are counted too, since the count goes up before the lookup.
    ++opened;
    auto it = documents.find(url.str());
    if (it == documents.end()) {
      return nullptr;
    }
    auto stream = std::make_unique<XMemoryStream>();
    stream->write(it->second.data(), static_cast<int32_t>(it->second.size()));
    // The engine has to read from the first byte, not from where the write ended.
    stream->rewind();
    return stream;
  }

  bool templateCaching() override { return caching; }

  const RWCString& templateHost() override { return host; }

  OrderedHashDict<RWCString, RWCString>& templateVariables() override { return variables; }

  // The context hands out FakeSite objects disguised as USite pointers, and fake() turns them
  // back. Nothing may use such a pointer as a real USite, and it is valid only while the sites
  // vector is not resized.
  USite* site(int32_t i) { return reinterpret_cast<USite*>(&sites[static_cast<size_t>(i)]); }

  static FakeSite* fake(USite* site) { return reinterpret_cast<FakeSite*>(site); }

  int32_t siteCount() override { return static_cast<int32_t>(sites.size()); }

  USite* siteAt(int32_t i) override { return site(i); }

  RWCString siteCategory(USite* s) override { return RWCString(fake(s)->category); }

  int32_t packageCount() override { return static_cast<int32_t>(packages.size()); }

  // The packages are indexes into sites, so {2, 0} means Third and then First.
  USite* packageAt(int32_t i) override { return site(packages[static_cast<size_t>(i)]); }

  bool sectionSelected(USite* s, const RWCString& name) override {
    for (const std::string& each : fake(s)->sections) {
      if (RWCString(each).isEqualNoCase(name)) {
        return true;
      }
    }
    return false;
  }

  int32_t sectionCount(USite* s) override { return static_cast<int32_t>(fake(s)->sections.size()); }

  USiteSpec* sectionAt(USite* s, int32_t i) override {
    // Here a section pointer is really a std::string inside the FakeSite; variableValue casts it
    // back to that type.
    return reinterpret_cast<USiteSpec*>(&fake(s)->sections[static_cast<size_t>(i)]);
  }

  int32_t categoryCount() override { return static_cast<int32_t>(categories.size()); }

  RWCString categoryAt(int32_t i) override { return categories[static_cast<size_t>(i)]; }

  int32_t scheduleCount() override { return 2; }

  RWCString scheduleText(int32_t i) override { return i == 0 ? "daily" : "weekly"; }

  RWCString scheduleDescription(int32_t i) override { return i == 0 ? "every day" : "every week"; }

  int32_t connectionCount() override { return 2; }

  RWCString connectionAt(int32_t i) override { return i == 0 ? "Office" : "Home line"; }

  TemplateValue variableValue(UTemplateProcessor& processor,
                              PageVariable variable,
                              RWCString& text) override {
    // A template that uses sub_title needs a current site, because the pointer is read without a
    // check. Outside a repeat that is the first package, which is why tests using it there fill
    // packages.
    if (variable == PageVariable::kSubTitle) {
      text = fake(processor.currentSite())->title;
      return TemplateValue::kOutside;
    }
    if (variable == PageVariable::kSectionName && processor.currentSection() != nullptr) {
      text = *reinterpret_cast<std::string*>(processor.currentSection());
      return TemplateValue::kOutside;
    }
    if (variable == PageVariable::kPageUrl) {
      // The repeat over indexpage changes this request while it runs, so the value follows the
      // page being listed.
      text = page.url().text();
      return TemplateValue::kOutside;
    }
    // An unresolved word falls through to the engine, which prints the word itself: {?unknownword}
    // gives unknownword.
    return TemplateValue::kUnresolved;
  }

  TemplateValue namedValue(UTemplateProcessor& /*processor*/,
                           const RWCString& name,
                           RWCString& text) override {
    if (name == "incachetag") {
      // Markup goes into the page as it stands, while values marked kOutside are escaped.
      text = "<b class='in'>";
      return TemplateValue::kMarkup;
    }
    return TemplateValue::kUnresolved;
  }

  bool conditionValue(UTemplateProcessor& /*processor*/, PageVariable variable) override {
    // Only is_help is true, so the tables use it for a condition that holds and "nothing" for one
    // that fails.
    return variable == PageVariable::kIsHelp;
  }

  bool loadSectionMap(USite* s, UMap& map) override {
    if (fake(s)->pages.empty()) {
      return false;
    }
    for (const auto& [parent, child] : fake(s)->pages) {
      map.addChild(parent, child);
    }
    return true;
  }

  CHttpRequest* currentPageRequest() override { return &page; }

  RWCString commandToken() override { return token; }

  std::map<std::string, std::string> documents;
  bool caching = true;
  int opened = 0;
  RWCString host = "corvia.local";
  OrderedHashDict<RWCString, RWCString> variables{64};
  std::vector<FakeSite> sites;
  std::vector<int> packages;
  std::vector<RWCString> categories;
  CHttpRequest page{CHttpRequest::kMethodGet, "http://corvia.local/status.htm"};
  RWCString token;
};

class TemplateTest : public ::testing::Test {
 public:
  // The engine reaches its data through this pointer, so the context has to be set before the
  // first render.
  TemplateTest() { engine.setContext(&app); }

  void put(const std::string& name, const std::string& text) {
    app.documents["http://corvia.local/template/" + name] = text;
  }

  std::string render(const std::string& text) {
    put("page.htm", text);
    // Templates rendered this way share the name page.htm; without clearing the cache, a second
    // call could return the page of the first.
    engine.clearCache();
    return renderName("page.htm");
  }

  std::string renderName(const std::string& name) {
    StringOut out;
    engine.render(out, RWCString(name));
    return out.text;
  }

  std::string variable(const char* name) {
    RWCString* value = app.variables.find(RWCString(name));
    // "(none)" tells a variable that was never set from one that is set but empty.
    return value == nullptr ? "(none)" : value->str();
  }

  // Declared before the engine, so it is constructed first and destroyed last, and the engine's
  // pointer to it does not dangle.
  FakeContext app;
  UTemplateEngine engine;
};

struct Case {
  const char* in;
  const char* out;
};

// Renders each template and compares the page.
void expectTable(TemplateTest& test, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(test.render(c.in), c.out) << "template: " << c.in;
  }
}

TEST_F(TemplateTest, PlainMarkupComesOutByteForByte) {
  const std::string longRun(5000, 'x');
  // The text holds a tag inside a comment, a ">" inside a quoted attribute and comparisons inside
  // a script. None of these may upset the split into tags and text, and the long run must arrive
  // uncut.
  const std::string text =
      "<!DOCTYPE html>\n<html><!-- a <b> comment -->\n<a title=\"1 > 0\" "
      "href='x'>link</a>\n<p>" +
      longRun + "</p>\n<script>if (a < b && c > d) {}</script>\n</html>\n";
  EXPECT_EQ(render(text), text);
}

TEST_F(TemplateTest, IfAndElseKeepAndDropTokens) {
  // A dropped outer block also swallows the inner if and its else, so the fifth row prints only
  // "v". An if without a condition keeps its content, words after the condition are ignored, and a
  // stray </else> is plain text.
  expectTable(*this, {
                         {"a<if is_help>b<else>c</if>d", "abd"},
                         {"a<if nothing>b<else>c</if>d", "acd"},
                         {"<if is_help more words>kept</if>", "kept"},
                         {"<if>no condition keeps</if>", "no condition keeps"},
                         {"<if nothing>x<if is_help>y<else>z</if>w<else>v</if>", "v"},
                         {"<if is_help>x<if nothing>y<else>z</if>w</if>", "xzw"},
                         {"<IF !is_help>x<ELSE>y</IF>", "y"},
                         {"<if is_help>a</else>b</if>", "a</else>b"},
                     });
}

TEST_F(TemplateTest, BraceFormsAreReplaced) {
  app.variables.insertKeyAndValue("name", "Ann");
  // A bare $name comes out with quotes around the value, here escaped as &quot;, while display
  // leaves them off. A tag inside the braces is taken apart: its brackets come out first and its
  // letter joins the word, giving "<>pageb_url". Braces that are never closed stay as text.
  expectTable(*this, {
                         {"[{?unknownword}]", "[unknownword]"},
                         {"[{?  }]", "[]"},
                         {"[{?$name}]", "[&quot;Ann&quot;]"},
                         {"[{?display $name}]", "[Ann]"},
                         {"[{?display \"quoted\"}]", "[quoted]"},
                         {"[{?if is_help ? yes : no}]", "[yes]"},
                         {"[{?if nothing ? yes : no}]", "[no]"},
                         {"[{?if nothing ? yes}]", "[]"},
                         {"[{?if nothing yes}]", "[]"},
                         {"[{?set $n:=\"v\"}{?display $n}]", "[v]"},
                         {"[{?set $m := \"w\"}{?display $m}]", "[]"},
                         {"[{?embed \"a b+c's\"}]", "[a%20b%2Bc%27s]"},
                         {"<a href=\"{?display $name}\">", "<a href=\"Ann\">"},
                         {"a {?page<b>_url} z", "a <>pageb_url z"},
                         {"[{?incachetag}]", "[<b class='in'>]"},
                         {"[{?other words here}]", "[]"},
                         {"[{?unclosed", "[{?unclosed"},
                     });
  // With blanks around ":=" the name keeps its blank and the value its inner quote.
  EXPECT_EQ(variable("m "), " \"w");
}

TEST_F(TemplateTest, ConditionOperators) {
  app.variables.insertKeyAndValue("answer", "Yes");
  app.variables.insertKeyAndValue("list", "a, b, c");
  app.packages = {0};
  // Comparison and contains ignore case, so "yes" equals Yes and B is found in the list. An
  // assignment used as a condition takes effect but counts as false: with "!" in front the row
  // gives T and then 1, without it F and then 2. A variable on its own is false even when it has a
  // value. The current site is First, through packages.
  expectTable(*this, {
                         {"{?if $answer=\"yes\" ?T:F}", "T"},
                         {"{?if !$answer=\"yes\" ?T:F}", "F"},
                         {"{?if $answer=\"no\" ?T:F}", "F"},
                         {"{?if $list.contains(B) ?T:F}", "T"},
                         {"{?if $list.contains(\"d\") ?T:F}", "F"},
                         {"{?if currentsite.sectionselected(\"NEWS\") ?T:F}", "T"},
                         {"{?if currentsite.sectionselected(weather) ?T:F}", "F"},
                         {"{?if IS_HELP ?T:F}", "T"},
                         {"{?if $answer ?T:F}", "F"},
                         {"{?if !$x:=\"1\" ?T:F}{?display $x}", "T1"},
                         {"{?if $x:=\"2\" ?T:F}{?display $x}", "F2"},
                         {"{?if 12 ?T:F}", "F"},
                     });
}

TEST_F(TemplateTest, EntitiesDecodeOnlyWhenWellFormed) {
  // Decoding happens once, so &amp;lt; becomes &lt; and not "<". An entity that is not known, such
  // as &nbsp;, and one without its semicolon stay as written.
  expectTable(*this, {
                         {"{?display \"&lt;b&gt;\"}", "<b>"},
                         {"{?display \"&amp;lt;\"}", "&lt;"},
                         {"{?display \"&lt;b;c\"}", "<b;c"},
                         {"{?display \"a & b; c\"}", "a & b; c"},
                         {"{?display \"&nbsp;x\"}", "&nbsp;x"},
                         {"{?display \"&#65;&quot;b\"}", "A\"b"},
                         {"{?display \"cut &lt\"}", "cut &lt"},
                     });
}

TEST_F(TemplateTest, OutsideValuesAreEscaped) {
  app.sites[0].title = "<script>alert('x')</script>";
  app.packages = {0};
  app.variables.insertKeyAndValue("v", "\"><img src=x>");
  // The title comes from the site and $v from a variable; both are escaped, inside the attribute
  // and in the text alike, so neither can close the quote or open a tag.
  EXPECT_EQ(render("<a title=\"{?sub_title}\">{?display $v}</a>"),
            "<a title=\"&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;\">&quot;&gt;&lt;img "
            "src=x&gt;</a>");
  // The error message repeats the requested name, so the name has to be escaped as well.
  EXPECT_EQ(renderName("<script>.htm"), "Unable to find template:&lt;script&gt;.htm");
}

TEST_F(TemplateTest, RepeatOverEveryItemKind) {
  app.packages = {2, 0};
  // A site passes the sitetype filter when its category occurs in the given text, so "Personal
  // Finance" still takes First; a variable that is not set filters nothing. After a repeat over
  // selectpublications the current site is the first package again, here Third. The "#" in
  // var="#line" is not part of the variable's name. A repeat that is never closed drops the rest
  // of the page, while a stray </repeat> stays as text.
  expectTable(
      *this,
      {
          {"<repeat item=site>[{?sub_title}]</repeat>", "[First][Second][Third]"},
          {"<repeat item=\"SITE\" sitetype=\"Personal,Business\">{?sub_title};</repeat>",
           "First;Second;Third;"},
          {"<repeat item=site sitetype='\"Business\"'>{?sub_title};</repeat>", "Second;Third;"},
          {"<repeat item=site sitetype=\"$nothing\">{?sub_title};</repeat>", "First;Second;Third;"},
          {"<repeat item=site sitetype=\"Personal Finance\">{?sub_title};</repeat>",
           "First;Second;"},
          {"<repeat item=selectpublications>{?sub_title};</repeat>{?sub_title}",
           "Third;First;Third"},
          {"<repeat item=schedule>{?display $schedule}={?display $scheduledesc};"
           "</repeat>",
           "daily=every day;weekly=every week;"},
          {"<repeat item=connection var=\"#line\">{?display $line};</repeat>", "Office;Home line;"},
          {"<repeat item=site><repeat item=section>{?sub_title}/{?sectionname};"
           "</repeat></repeat>",
           "First/news;First/sport;"},
          {"<repeat item=unknown>x</repeat>y", "y"},
          {"<repeat>x</repeat>y", "y"},
          {"a<repeat item=site>never closed", "a"},
          {"a</repeat>b", "a</repeat>b"},
          {"<repeat item=site>{?sub_title}<repeat item=connection>.</repeat>|</repeat>",
           "First..|Second..|Third..|"},
      });
}

TEST_F(TemplateTest, CategoryBlockSetsItsVariableEvenWhenDropped) {
  std::string expected;
  for (const RWCString& name : app.categories) {
    expected += name.str() + ",";
  }
  EXPECT_EQ(render("<repeat item=category>{?display $category},</repeat>"), expected);
  // The loop leaves its variable at the last item.
  EXPECT_EQ(variable("category"), "Sports");
  // Emptying the variable first means that "Sports" can only come from the second render, whose
  // block is dropped.
  app.variables.insertKeyAndValue("category", "");
  EXPECT_EQ(render("<if nothing><repeat item=category>{?display $category}</repeat></if>."), ".");
  EXPECT_EQ(variable("category"), "Sports");
}

TEST_F(TemplateTest, IncludeFindsTemplatesAndStopsNesting) {
  put("inner.htm", "(inner {?display $who})");
  // This template includes itself, so only the depth limit ends the rendering.
  put("self.htm", "<{?include self.htm}>");
  app.variables.insertKeyAndValue("who", "me");
  app.variables.insertKeyAndValue("file", "inner.htm");
  // The name is taken literally once outer quotes are removed. A variable brings its value with
  // quotes, which become part of the name, so $file finds nothing. A full URL is not found here
  // either, although render itself accepts one.
  expectTable(*this, {
                         {"a{?include inner.htm}b", "a(inner me)b"},
                         {"a{?include \"inner.htm\"}b", "a(inner me)b"},
                         {"a{?INCLUDE inner.htm}b", "a(inner me)b"},
                         {"a{?include missing.htm}b", "aUnable to find template:missing.htmb"},
                         {"a{?include $file}b", "aUnable to find template:&quot;inner.htm&quot;b"},
                         {"a{?include http://corvia.local/template/inner.htm}b",
                          "aUnable to find template:http://corvia.local/template/inner.htmb"},
                     });
  // Each level that is rendered adds one "<" before and one ">" after the message. With a limit of
  // two the page would be "<<", the message and ">>".
  std::string nested;
  for (int i = 0; i < UTemplateEngine::kMaxIncludeDepth; ++i) {
    nested += "<";
  }
  nested += "Templates nested too deeply:self.htm";
  for (int i = 0; i < UTemplateEngine::kMaxIncludeDepth; ++i) {
    nested += ">";
  }
  EXPECT_EQ(renderName("self.htm"), nested);
  // With caching off, a missing template leaves no message in the page.
  app.caching = false;
  EXPECT_EQ(render("a{?include missing.htm}b"), "ab");
}

TEST_F(TemplateTest, MissingTemplateAndCaching) {
  StringOut out;
  // The result is false even though the message has been written, so a caller cannot judge success
  // by the output being empty.
  EXPECT_FALSE(engine.render(out, "none.htm"));
  EXPECT_EQ(out.text, "Unable to find template:none.htm");
  app.caching = false;
  StringOut quiet;
  EXPECT_FALSE(engine.render(quiet, "none.htm"));
  EXPECT_EQ(quiet.text, "");

  app.caching = true;
  put("c.htm", "old");
  EXPECT_EQ(renderName("c.htm"), "old");
  put("c.htm", "new");
  // The changed document stays unseen, because the page comes from the copy kept by the first
  // render.
  EXPECT_EQ(renderName("c.htm"), "old");
  engine.clearCache();
  EXPECT_EQ(renderName("c.htm"), "new");
  put("c.htm", "newer");
  // The cache still holds "new" at this point; with caching off the document is read again all the
  // same.
  app.caching = false;
  EXPECT_EQ(renderName("c.htm"), "newer");
  EXPECT_EQ(renderName("http://corvia.local/template/c.htm"), "newer");
}

// The pages of a cache as a nested list: one line per page (an anchor of the page just
// listed is skipped), relative names resolved against the node before, even a skipped one,
// and the page request put back afterwards.
TEST_F(TemplateTest, SectionListNestsThePagesOfTheCache) {
  const std::string a = "http://s.test/a.htm";
  const std::string b = "http://s.test/b.htm";
  // The pairs are added out of order on purpose: z comes first but is listed last, and c is added
  // before its parent b#x has been placed under a.
  app.sites[0].pages = {
      {"", "http://s.test/z.htm"}, {b + "#x", "c.htm"}, {a, b + "#x"}, {a, b}, {"", a}};
  app.packages = {0};
  // Tree order a, b, b#x, c (below b#x), z; list depths 1, 2, 2, 3, 1.
  EXPECT_EQ(render("<repeat item=indexpage>[{?page_url}]</repeat>|{?page_url}"),
            "<UL>[http://s.test/a.htm]<UL>[http://s.test/b.htm]<UL>[http://s.test/c.htm]</UL>"
            "</UL>[http://s.test/z.htm]</UL>|http://corvia.local/status.htm");
  // No cache, or no subscription: nothing.
  app.packages = {1};
  // Second has no pages, so loadSectionMap returns false and the block prints nothing.
  EXPECT_EQ(render("<repeat item=indexpage>x</repeat>."), ".");
  app.packages = {};
  EXPECT_EQ(render("<repeat item=indexpage>x</repeat>."), ".");
}

// With a command token, the pages' command links carry it and their forms a hidden field with
// it; other links stay as they are.
TEST_F(TemplateTest, CommandLinksAndFormsCarryTheToken) {
  app.token = "t0k";
  const std::string field = "<input type=\"hidden\" name=\"pc_token\" value=\"t0k\">";
  // The token goes behind the query but before a fragment, so "#top" stays last. Quote style and
  // letter case are kept, and an address produced by display is treated too. The abbr row shows
  // that the tag name has to match as a whole and not just begin with "a". The string behind the
  // last row's c_str() is a temporary that lives until expectTable returns.
  expectTable(*this, {
                         {"<a href=\"/x?proxycache=pc_deliver\">",
                          "<a href=\"/x?proxycache=pc_deliver&amp;pc_token=t0k\">"},
                         {"<A class=c HREF='/?proxycache=pc_abort#top'>",
                          "<A class=c HREF='/?proxycache=pc_abort&amp;pc_token=t0k#top'>"},
                         {"<a href={?display \"/?proxycache=pc_x\"}>",
                          "<a href=/?proxycache=pc_x&amp;pc_token=t0k>"},
                         {"<a href=\"/status.htm\">", "<a href=\"/status.htm\">"},
                         {"<abbr title=\"?proxycache=\">", "<abbr title=\"?proxycache=\">"},
                         {"<form action=/ method=get></form>",
                          ("<form action=/ method=get>" + field + "</form>").c_str()},
                     });
}

TEST(TemplateNames, OnlyPlainNamesComeFromRequests) {
  for (const char* ok : {"home.htm", "Status-2_b.HTM"}) {
    EXPECT_TRUE(UTemplateEngine::isPlainTemplateName(ok)) << ok;
  }
  // An empty name, a leading dot, slashes of both kinds and a blank are refused, so a request
  // cannot use "../" to name something elsewhere.
  for (const char* bad : {"", ".hidden", "../oem.cfg", "a/b.htm", "a\\b", "x://y", "a b"}) {
    EXPECT_FALSE(UTemplateEngine::isPlainTemplateName(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvia
