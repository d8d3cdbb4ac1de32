/*
 * Tests a UDigSpec both as text and as a rule. The text tests fill a specification by parse or by
 * setters, write it, and compare the whole string, so keyword order and spacing count; several
 * read the result back to see that it is stable. The rule tests ask accepts whether a URL passes
 * for links or for inline items, where extension lists apply to both but the boundary applies to
 * links only. Tests that parse relative addresses set an href first, because these are resolved
 * against it.
 */
#include "engine/UDigSpec.h"

#include <string>

#include <gtest/gtest.h>

#include "transport/XURL.h"

namespace corvia {
namespace {

XURL url(const char* text) {
  XURL u;
  u.set(text, XURL::kSetText);
  return u;
}

// Returns a copy of the written text, so the result does not depend on the local buffer.
std::string written(const UDigSpec& dig) {
  RWCString out;
  dig.write(out);
  return out.str();
}

TEST(UDigSpecTest, DefaultsWriteTheGoldenText) {
  UDigSpec dig;
  // An unset href is still written, as an empty value, whereas an unset boundaryhref is left out
  // altogether.
  EXPECT_EQ(written(dig),
            "href= diglevel=0 boundary=directory linkext=*.* inlineext=*.* adjuncts=no "
            "linkmimes=text/*,image/* inlinemimes=*/*");
  dig.setHref(url("http://www.example.com/news/index.htm"));
  EXPECT_EQ(written(dig),
            "href=http://www.example.com/news/index.htm diglevel=0 boundary=directory "
            "linkext=*.* inlineext=*.* adjuncts=no linkmimes=text/*,image/* inlinemimes=*/*");
}

// Each text is parsed into a new specification whose href is already set; the result is
// written, and the written text must parse into a specification that writes the same.
TEST(UDigSpecTest, ParseWriteRoundTrips) {
  // The expected text stops before the MIME lists, which no row changes; kTail supplies them for
  // the comparison.
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };

  const char* const kTail = " linkmimes=text/*,image/* inlinemimes=*/*";
  // Relative values resolve against /a/index.htm, so b/c.htm becomes /a/b/c.htm. An href wins over
  // a dir, even when dir comes first. exitmachine alone gives none, exitparentdir gives domain
  // even beside it, and boundary beats exitparentdir. A bare extension htm is stored as *.htm,
  // .html stays as it is, and an empty list becomes "*.". In the last row diglevel=99 lies inside
  // a quoted value, so the level stays 0 and the list keeps just *.a.
  const Case cases[] = {
      {"relative href resolves", "href=b/c.htm diglevel=2",
       "href=http://h.example/a/b/c.htm diglevel=2 boundary=directory linkext=*.* "
       "inlineext=*.* adjuncts=no"},
      {"dir", "dir=http://other.example/docs",
       "href=http://other.example/docs/* diglevel=0 boundary=directory linkext=*.* "
       "inlineext=*.* adjuncts=no"},
      {"href before dir", "dir=/x HREF=/y.htm",
       "href=http://h.example/y.htm diglevel=0 boundary=directory linkext=*.* "
       "inlineext=*.* adjuncts=no"},
      {"boundaryhref against the new href", "href=/s/p.htm boundaryhref=../",
       "href=http://h.example/s/p.htm boundaryhref=http://h.example/ diglevel=0 "
       "boundary=directory linkext=*.* inlineext=*.* adjuncts=no"},
      {"each boundary word: none", "href=p.htm boundary=none",
       "href=http://h.example/a/p.htm diglevel=0 boundary=none linkext=*.* inlineext=*.* "
       "adjuncts=no"},
      {"deepdirectory in capitals", "href=p.htm boundary=DeepDirectory",
       "href=http://h.example/a/p.htm diglevel=0 boundary=deepdirectory linkext=*.* "
       "inlineext=*.* adjuncts=no"},
      {"domain", "href=p.htm boundary=domain",
       "href=http://h.example/a/p.htm diglevel=0 boundary=domain linkext=*.* inlineext=*.* "
       "adjuncts=no"},
      {"an unknown word is directory", "href=p.htm boundary=planet",
       "href=http://h.example/a/p.htm diglevel=0 boundary=directory linkext=*.* "
       "inlineext=*.* adjuncts=no"},
      {"exitmachine", "href=p.htm exitmachine=YES",
       "href=http://h.example/a/p.htm diglevel=0 boundary=none linkext=*.* inlineext=*.* "
       "adjuncts=no"},
      {"exitparentdir after exitmachine", "href=p.htm exitmachine=yes exitparentdir=yes",
       "href=http://h.example/a/p.htm diglevel=0 boundary=domain linkext=*.* inlineext=*.* "
       "adjuncts=no"},
      {"boundary overrides both", "href=p.htm exitparentdir=yes boundary=none",
       "href=http://h.example/a/p.htm diglevel=0 boundary=none linkext=*.* inlineext=*.* "
       "adjuncts=no"},
      {"signed diglevel with blanks", "href=p.htm diglevel=\" -3\"",
       "href=http://h.example/a/p.htm diglevel=-3 boundary=directory linkext=*.* "
       "inlineext=*.* adjuncts=no"},
      {"diglevel without digits", "href=p.htm diglevel=x",
       "href=http://h.example/a/p.htm diglevel=0 boundary=directory linkext=*.* "
       "inlineext=*.* adjuncts=no"},
      {"extensions get their star", "href=p.htm linkext=htm,.html,*.gif inlineext=",
       "href=http://h.example/a/p.htm diglevel=0 boundary=directory "
       "linkext=*.htm,.html,*.gif inlineext=*. adjuncts=no"},
      {"adjuncts only for yes", "href=p.htm adjuncts=Yes",
       "href=http://h.example/a/p.htm diglevel=0 boundary=directory linkext=*.* "
       "inlineext=*.* adjuncts=yes"},
      {"a query with = is quoted", "href=\"/q?a=1&b=2\"",
       "href=\"http://h.example/q?a=1&b=2\" diglevel=0 boundary=directory linkext=*.* "
       "inlineext=*.* adjuncts=no"},
      {"blanks in an href are encoded", "href=\"/my page.htm\"",
       "href=http://h.example/my%20page.htm diglevel=0 boundary=directory linkext=*.* "
       "inlineext=*.* adjuncts=no"},
      {"a quote in an extension is dropped", "href=p.htm linkext=\"a\"\" diglevel=99 x\"",
       "href=http://h.example/a/p.htm diglevel=0 boundary=directory linkext=*.a "
       "inlineext=*.* adjuncts=no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UDigSpec dig;
    // This is the base for the relative addresses in the rows; parse then replaces it with the
    // resolved one.
    dig.setHref(url("http://h.example/a/index.htm"));
    ASSERT_TRUE(dig.parse(c.text));
    const std::string text = written(dig);
    EXPECT_EQ(text, std::string(c.expected) + kTail);
    // No base is set this time: the written href is absolute, so the text must be readable by
    // itself.
    UDigSpec again;
    ASSERT_TRUE(again.parse(text.c_str()));
    EXPECT_EQ(written(again), text);
  }
}

TEST(UDigSpecTest, MimeListsReplaceTheDefaultsAndEmptyOnesAreNotWritten) {
  UDigSpec dig;
  // Entries without a slash are dropped. For links text/html remains and replaces both defaults;
  // for inline items nothing remains, so the keyword inlinemimes disappears from the text instead
  // of being written with an empty value.
  ASSERT_TRUE(dig.parse("href=http://h.example/ linkmimes=text/html,bogus inlinemimes=x"));
  EXPECT_EQ(written(dig),
            "href=http://h.example/ diglevel=0 boundary=directory linkext=*.* inlineext=*.* "
            "adjuncts=no linkmimes=text/html");
}

TEST(UDigSpecTest, ParseWithoutAnHrefChangesNothing) {
  UDigSpec dig;
  dig.setHref(url("http://h.example/a/"));
  // An href set earlier does not stand in for one in the text. The call fails as a whole, so the
  // level stays 0 and the boundary stays directory, although both keywords were readable.
  EXPECT_FALSE(dig.parse("diglevel=4 boundary=none"));
  EXPECT_FALSE(dig.parse(""));
  EXPECT_EQ(dig.digLevel(), 0);
  EXPECT_EQ(dig.boundary(), UDigSpec::kBoundaryDirectory);
  UDigSpec empty;
  EXPECT_FALSE(empty.parse("href= diglevel=4")) << "an empty first href cannot be set";
}

// A crafted value cannot smuggle a keyword into the text that is stored and read back.
TEST(UDigSpecTest, WrittenValuesNeverReadBackAsOtherKeywords) {
  UDigSpec dig;
  // Quotes and keywords are planted in an href, an extension list and a MIME list, here through
  // the setters, so that write has to cope with them without any help from parse.
  dig.setHref(url("http://h.example/a\" diglevel=99 boundary=none x=\"/"));
  dig.setExtensions(UDigSpec::kLinks, "a\" diglevel=99 x");
  dig.mimes(UDigSpec::kInline).add("text/\"html diglevel=99\"");
  const std::string text = written(dig);
  UDigSpec again;
  ASSERT_TRUE(again.parse(text.c_str())) << text;
  // If a planted quote ended its value early, the reader would find diglevel=99 or boundary=none
  // behind it and these two checks would fail.
  EXPECT_EQ(again.digLevel(), 0) << text;
  EXPECT_EQ(again.boundary(), UDigSpec::kBoundaryDirectory) << text;
  // Writing what was read gives the same text, so one pass is enough to reach a stable form.
  EXPECT_EQ(written(again), text);
}

TEST(UDigSpecTest, ExtensionLists) {
  struct Case {
    const char* name;
    const char* extensions;  // null: the list is cleared
    const char* url;
    bool accepted;
  };

  // An entry *.* passes everything wherever it stands in the list. The bare entry htm acts as
  // *.htm and ignores case, so PAGE.HTM passes. The entry .html has no star and matches only a
  // file named exactly .html. An empty string acts as "*." and passes names without an extension,
  // including a URL that ends in a slash.
  const Case cases[] = {
      {"star dot star takes all", "*.*,*.htm", "http://h.example/a/x.gif", true},
      {"star dot star first only", "*.htm,*.*", "http://h.example/a/x.gif", true},
      {"bare name gets its star", "htm", "http://h.example/a/PAGE.HTM", true},
      {"other extension", "htm,.html", "http://h.example/a/x.gif", false},
      {"dot entry is a whole name", ".html", "http://h.example/a/x.html", false},
      {"dot entry whole", ".html", "http://h.example/a/.html", true},
      {"no extension with star dot", "", "http://h.example/a/readme", true},
      {"directory with star dot", "", "http://h.example/a/", true},
      {"extension against star dot", "", "http://h.example/a/x.htm", false},
      {"cleared list passes nothing", nullptr, "http://h.example/a/x.htm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UDigSpec dig;
    // All rows lie in /a/ like this page, so the default directory boundary never decides the
    // result for links.
    dig.setHref(url("http://h.example/a/index.htm"));
    for (int index : {UDigSpec::kLinks, UDigSpec::kInline}) {
      // Clearing differs from setting an empty string: a cleared list refuses everything, while
      // the empty string still passes names without an extension.
      if (c.extensions == nullptr) {
        dig.clearExtensions(index);
      } else {
        dig.setExtensions(index, c.extensions);
      }
      EXPECT_EQ(dig.accepts(index, url(c.url)), c.accepted) << "index " << index;
    }
  }
}

TEST(UDigSpecTest, BoundariesPerMode) {
  struct Case {
    const char* url;
    bool none, directory, deep, domain;
  };

  // Start page http://www.example.com/a/index.htm.
  const Case cases[] = {
      {"http://www.example.com/a/other.htm", true, true, true, true},
      {"http://WWW.Example.com/a/other.htm", true, true, true, true},
      {"http://www.example.com/a/sub/x.htm", true, false, true, true},
      {"http://www.example.com/x.htm", true, false, false, true},
      {"http://www.example.com/x/a/y.htm", true, false, false, true},
      {"http://www.example.com/ab/y.htm", true, false, false, true},
      {"http://www.example.com:8080/a/y.htm", true, false, false, true},
      {"http://news.example.com/a/y.htm", true, false, false, true},
      {"http://www.other.org/a/y.htm", true, false, false, false},
  };
  // The order must match that of expected below, since both are read with the same index.
  const int modes[] = {UDigSpec::kBoundaryNone, UDigSpec::kBoundaryDirectory,
                       UDigSpec::kBoundaryDeepDirectory, UDigSpec::kBoundaryDomain};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const bool expected[] = {c.none, c.directory, c.deep, c.domain};
    for (int i = 0; i < 4; ++i) {
      // A new specification per mode, so that no setting carries over from the mode before.
      UDigSpec dig;
      dig.setHref(url("http://www.example.com/a/index.htm"));
      dig.setBoundary(modes[i]);
      EXPECT_EQ(dig.accepts(UDigSpec::kLinks, url(c.url)), expected[i]) << "mode " << modes[i];
      // Inline items pass in every mode, even from the other domain, because the boundary does not
      // limit them.
      EXPECT_TRUE(dig.accepts(UDigSpec::kInline, url(c.url))) << "inline, mode " << modes[i];
    }
  }
}

TEST(UDigSpecTest, TheBoundaryHrefIsTheBaseWhenSet) {
  UDigSpec dig;
  // Against /a/b/index.htm the value ../ resolves to /a/, and that directory becomes the base
  // instead of /a/b/.
  ASSERT_TRUE(
      dig.parse("href=http://h.example/a/b/index.htm boundaryhref=../ "
                "boundary=deepdirectory"));
  // This URL would be outside if the start page's own directory /a/b/ were the base.
  EXPECT_TRUE(dig.accepts(UDigSpec::kLinks, url("http://h.example/a/c/x.htm")));
  // One level above the base is still refused, so the boundary has moved up to /a/ and not to the
  // whole host.
  EXPECT_FALSE(dig.accepts(UDigSpec::kLinks, url("http://h.example/x.htm")));
}

}  // namespace
}  // namespace corvia
