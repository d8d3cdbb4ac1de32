/*
 * Reads HTML from a stream token by token: nextToken returns a kind and fills in the text, until
 * it returns 0 at the end of the input. The same scanner has to be used for a whole page, because
 * a script or style start tag changes how the next call reads. Here kind 2 also covers comments
 * and declarations, and raw script text is plain kind 1. The other tests look up and walk
 * attributes within a tag's text, and check that scanStream leaves the stream right behind what it
 * took.
 */
#include "transport/UHtmlScanner.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/XMemoryStream.h"
#include "transport/UHtmlTagReader.h"

namespace corvia {
namespace {

void fill(XMemoryStream& s, const std::string& text) {
  s.write(text.data(), static_cast<int32_t>(text.size()));
  // Reading shares the position that writing moved, so without this the scanner would start at the
  // end and find nothing.
  s.rewind();
}

using Tokens = std::vector<std::pair<int, std::string>>;

// Reads `page` with one scanner and checks each token against `expected`.
void expectTokens(const std::string& page, const Tokens& expected) {
  XMemoryStream in;
  fill(in, page);
  UHtmlScanner scanner;
  for (const auto& [kind, text] : expected) {
    RWCString t;
    EXPECT_EQ(scanner.nextToken(in, t), kind) << text;
    EXPECT_EQ(t.str(), text);
  }
}

TEST(UHtmlScannerTest, NextTokenTable) {
  // Tags come back without their brackets, so "<!-- c > d -->" is kind 2 with "!-- c > d --". The
  // unended "<img" gives kind 0 but still hands over "img"; the call after it gives 0 with empty
  // text.
  expectTokens(
      "hi <a href=\"x>y\">t</a ><!-- c > d --><!DOCTYPE html>"
      "<!---->x<p a='1' b=2=3><img",
      {
          {1, "hi "},
          {2, "a href=\"x>y\""},
          {1, "t"},
          {3, "a "},
          {2, "!-- c > d --"},
          {2, "!DOCTYPE html"},
          {2, "!----"},
          {1, "x"},
          {2, "p a='1' b=2=3"},
          {0, "img"},
          {0, ""},
      });
}

// The links after a script that holds '<' (and quotes, and look-alike tags) are found; the
// script's contents come back as one text token, whatever the block size of the reads.
TEST(UHtmlScannerTest, ScriptAndStyleContentsAreRawText) {
  // Ends in "</scrip" directly before the real "</SCRIPT >", so a failed match has to become text
  // again and matching has to restart at the next '<'.
  std::string script =
      "if (a<b && c>d) { s = \"<a href='no'>\"; } </scripts" + std::string(600, ' ') + "</scrip";
  // The last script is never closed: its contents up to the end of the input, "</sc" included,
  // come back as text before the final 0.
  std::string page = "<a href=1><script type=x>" + script + "</SCRIPT ><a href=2>" +
                     "<style>p<q{}</style><a href=3><script>open</sc";
  expectTokens(page, {
                         {2, "a href=1"},
                         {2, "script type=x"},
                         {1, script},
                         {3, "SCRIPT "},
                         {2, "a href=2"},
                         {2, "style"},
                         {1, "p<q{}"},
                         {3, "style"},
                         {2, "a href=3"},
                         {2, "script"},
                         {1, "open</sc"},
                         {0, ""},
                     });
  // With an output stream the raw text is copied there like any text.
  XMemoryStream in;
  fill(in, "<script>x<y</script>z");
  XMemoryStream out;
  UHtmlScanner copier;
  RWCString t;
  EXPECT_EQ(copier.nextToken(in, t, &out), 2);
  // Given an output stream, nextToken copies text there and goes on to the next tag. This call
  // passes over x<y and returns the end tag, and the last one copies z before it returns 0.
  EXPECT_EQ(copier.nextToken(in, t, &out), 3);
  EXPECT_EQ(t, "script");
  EXPECT_EQ(copier.nextToken(in, t, &out), 0);
  out.rewind();
  RWCString copied;
  out.readString(copied, 100);
  EXPECT_EQ(copied.str(), "x<yz");
}

TEST(UHtmlScannerTest, NextTokenCopiesTextToTheOutputAndPassesNul) {
  XMemoryStream in;
  // The length 11 is passed because the NUL would otherwise cut the string short. The NUL has to
  // reach the output as ordinary text, giving the five bytes a, c, NUL, d, f.
  fill(in, std::string("a<b>c\0d<e>f", 11));
  XMemoryStream out;
  RWCString t;
  UHtmlScanner scanner;
  EXPECT_EQ(scanner.nextToken(in, t, &out), 2);
  EXPECT_EQ(t, "b");
  EXPECT_EQ(scanner.nextToken(in, t, &out), 2);
  EXPECT_EQ(t, "e");
  EXPECT_EQ(scanner.nextToken(in, t, &out), 0);
  out.rewind();
  RWCString copied;
  out.readString(copied, 100);
  EXPECT_EQ(copied.str(), std::string("ac\0df", 5));
}

TEST(UHtmlScannerTest, AttributesTable) {
  // Names match without regard to case, and the first word of the tag counts as an attribute with
  // an empty value, so "a" is found in "a name". An unquoted value runs on past '=' and '&', as in
  // a.cgi?x=1&y=2.
  const struct {
    const char* tag;
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"a HREF=x", "href", true, "x"},
      {"a href=\"q r\"", "HREF", true, "q r"},
      {"a href='s>t'", "href", true, "s>t"},
      {"img src=a.cgi?x=1&y=2 alt", "src", true, "a.cgi?x=1&y=2"},
      {"img src = b alt", "alt", true, ""},
      {"img src = b", "src", true, "b"},
      {"a name", "a", true, ""},
      {"a x\"y\"=1", "x\"y\"", true, "1"},
      {"a \"q\" b=2", "b", true, "2"},
      {"a href=\"open", "href", true, "open"},
      {"a b=", "b", true, ""},
      {"a b=> c=1", "c", true, "1"},
      {"a > b=2", "b", true, "2"},
      {"a", "b", false, ""},
      {"", "a", false, ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    RWCString v("unchanged");
    EXPECT_EQ(UHtmlScanner::getAttribute(c.tag, c.name, v), c.found);
    if (c.found) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(UHtmlScannerTest, NextAttributeWalksInOrder) {
  std::string tag = "input type=text\tname = \"q\" checked value='a b'";
  UHtmlAttrScanner s;
  s.setText(tag.data(), static_cast<int32_t>(tag.size()));
  std::vector<std::pair<std::string, std::string>> got;
  XTextSpan n;
  XTextSpan v;
  while (s.nextAttribute(n, v)) {
    // A span is a pointer with a length into the tag text, so the strings are built from both
    // instead of relying on a terminator.
    got.emplace_back(std::string(n.text, static_cast<size_t>(n.length)),
                     std::string(v.text, static_cast<size_t>(v.length)));
    XTextSpan found;
    EXPECT_TRUE(s.findAttribute("NAME", found));  // keeps the walk's position
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"input", ""}, {"type", "text"}, {"name", "q"}, {"checked", ""}, {"value", "a b"}};
  EXPECT_EQ(got, expected);
}

TEST(UHtmlScannerTest, TagHelpers) {
  // The result is the length of the matched name, or 0. "scriptx" gives 0 because the name goes on
  // after the match, and "scr" because it is too short.
  EXPECT_EQ(UHtmlScanner::isTag("scriptx", "script"), 0);
  EXPECT_EQ(UHtmlScanner::isTag("script src=x", "script"), 6);
  EXPECT_EQ(UHtmlScanner::isTag("SCRIPT", "script"), 6);
  EXPECT_EQ(UHtmlScanner::isTag("scr", "script"), 0);
  // The second argument is the length of the text. The name ends before the '=', here after 4
  // characters, or fills the whole length when there is none.
  EXPECT_EQ(UHtmlScanner::attrNameLength("href=x", 6), 4);
  EXPECT_EQ(UHtmlScanner::attrNameLength("alt", 3), 3);
  XMemoryStream out;
  // writeToken is the reverse of nextToken: it puts the brackets back around kinds 2 and 3 and
  // writes text as it is.
  UHtmlScanner::writeToken(1, "t", out);
  UHtmlScanner::writeToken(2, "a b=1", out);
  UHtmlScanner::writeToken(3, "a", out);
  out.rewind();
  RWCString s;
  out.readString(s, 100);
  EXPECT_EQ(s, "t<a b=1></a>");
}

TEST(UHtmlScannerTest, ScanStreamPushesBackWhatItDidNotTake) {
  XMemoryStream in;
  fill(in, std::string(600, 'x') + " rest");
  UDelimiterScanner word(" ");
  char buffer[100];
  int32_t n = 0;
  EXPECT_EQ(UCharScanner::scanStream(word, in, buffer, n, 100), kScanDone);
  // The buffer caps what is stored but not what is scanned: 100 characters are kept while the
  // count reaches 600. The stream stands at 600, so the space that ended the word is still to be
  // read.
  EXPECT_EQ(n, 100);
  EXPECT_EQ(word.count(), 600);
  EXPECT_EQ(in.position(), 600);
  UQuoteScanner quote('\'');
  XMemoryStream in2;
  fill(in2, "'a b'c");
  EXPECT_EQ(UCharScanner::scanStream(quote, in2, buffer, n, 100), kScanDone);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "'a b'");
  // Unlike the delimiter above, the closing quote belongs to the token. All five characters are
  // taken and the c is next.
  EXPECT_EQ(in2.position(), 5);
}

}  // namespace
}  // namespace corvia
