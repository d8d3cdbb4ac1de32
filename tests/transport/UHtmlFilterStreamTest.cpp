/*
 * Writes pages to a UHtmlFilterStream and checks that the sink gets the same tokens, with no byte
 * lost, however the page is cut. The sink is set before the first write; tokens reach it as they
 * become complete, and finish releases whatever is still held. Kind 1 is text, 2 a start tag, 3 an
 * end tag, 5 markup passed on verbatim and 7 script contents. The last test feeds a
 * UHtmlTokenScanner directly, character by character.
 */
#include "transport/UHtmlFilterStream.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "transport/UHtmlTagReader.h"

namespace corvia {
namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

// Records tokens, merging neighbours of the kinds whose cuts may depend on the writes.
class RecordingSink : public UHtmlTokenSink {
 public:
  void handleToken(int kind, const char* text, int length) override {
    std::string t(text, static_cast<size_t>(length));
    // Kinds 2 and 3 stay separate, so "<b><b>" would be recorded as two tokens. Two comments side
    // by side do merge into one entry of kind 5, which expected lists have to allow for.
    bool mergeable = kind == 1 || kind == 5 || kind == 7;
    if (mergeable && !tokens.empty() && tokens.back().first == kind) {
      tokens.back().second += t;
    } else {
      tokens.emplace_back(kind, t);
    }
  }

  std::string rebuilt() const {
    std::string out;
    for (const auto& [kind, text] : tokens) {
      // Start and end tags arrive without their angle brackets, which are put back here: kind 3
      // with "p" becomes "</p>". The other kinds already hold their exact bytes.
      if (kind == 2) {
        out += "<" + text + ">";
      } else if (kind == 3) {
        out += "</" + text + ">";
      } else {
        out += text;
      }
    }
    return out;
  }

  Tokens tokens;
};

// Writes the page in one piece and finishes it, which gives the reference result for the split
// tests.
Tokens filterWhole(const std::string& page, std::string* rebuilt = nullptr) {
  RecordingSink sink;
  UHtmlFilterStream f;
  f.setSink(&sink);
  f.write(page.data(), static_cast<int32_t>(page.size()));
  f.finish();
  if (rebuilt != nullptr) {
    *rebuilt = sink.rebuilt();
  }
  return sink.tokens;
}

TEST(UHtmlFilterStreamTest, TokensOfASmallPage) {
  Tokens got = filterWhole(
      "<!DOCTYPE html><p class=\"a>b\">Hi<!-- x > y --></p>"
      "<script>if (a<b) x();</script><img src=x>");
  // A '>' inside a quoted attribute value or a comment does not end the markup, so the p tag and
  // the comment each stay whole.
  const Tokens expected = {
      {5, "<!DOCTYPE html>"},
      {2, "p class=\"a>b\""},
      {1, "Hi"},
      {5, "<!-- x > y -->"},
      {3, "p"},
      {2, "script"},
      {7, "if (a<b) x();"},
      {3, "script"},
      {2, "img src=x"},
  };
  EXPECT_EQ(got, expected);
}

// Inside script and style only the element's own end tag ends the raw text: a '<', a quote
// or another tag inside never hides the tags after it.
TEST(UHtmlFilterStreamTest, ScriptAndStyleEndOnlyAtTheirEndTag) {
  // Script contents come as kind 7, style contents as kind 1. An end tag counts when the name
  // stops there: "</Script >" and "</script/>" end the script, while "</scripts>" does not because
  // its name goes on.
  const struct {
    const char* name;
    const char* page;
    Tokens expected;
  } cases[] = {
      {"quote after <",
       "<script>if (a <b) s = 'x';</script><a href=l>",
       {{2, "script"}, {7, "if (a <b) s = 'x';"}, {3, "script"}, {2, "a href=l"}}},
      {"tags inside",
       "<SCRIPT>a<script>b</p><!-- c</Script >d",
       {{2, "SCRIPT"}, {7, "a<script>b</p><!-- c"}, {3, "Script "}, {1, "d"}}},
      {"look-alike end tags",
       "<script></scripts></scrip></script/>x",
       {{2, "script"}, {7, "</scripts></scrip>"}, {3, "script/"}, {1, "x"}}},
      {"style",
       "<style>a<b{}</script></style><a href=m>",
       {{2, "style"}, {1, "a<b{}</script>"}, {3, "style"}, {2, "a href=m"}}},
      {"unended", "<script>a</scr", {{2, "script"}, {7, "a</scr"}}},
      {"scripted name", "<scripted>a<b>", {{2, "scripted"}, {1, "a"}, {2, "b"}}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rebuilt;
    EXPECT_EQ(filterWhole(c.page, &rebuilt), c.expected);
    EXPECT_EQ(rebuilt, c.page);
  }
}

TEST(UHtmlFilterStreamTest, FinishHandsOnTheLastTag) {
  EXPECT_EQ(filterWhole("x</html>"), (Tokens{{1, "x"}, {3, "html"}}));
  // A tag cut off by the end of the page is handed on as kind 5 with its '<', since it never
  // became a complete start tag.
  EXPECT_EQ(filterWhole("x<img src=\"a"), (Tokens{{1, "x"}, {5, "<img src=\"a"}}));
  // Without finish the tag stays held.
  RecordingSink sink;
  UHtmlFilterStream f;
  f.setSink(&sink);
  f.write(RWCString("<b>"));
  EXPECT_TRUE(sink.tokens.empty());
  // Further input releases the held tag just as finish would, and the text follows in the same
  // write.
  f.write(RWCString("t"));
  EXPECT_EQ(sink.tokens, (Tokens{{2, "b"}, {1, "t"}}));
}

TEST(UHtmlFilterStreamTest, LongTagGoesOnInRawPieces) {
  // The tag has 10 + 3000 + 2 = 3012 bytes. Although complete, it arrives as kind 5 with its
  // brackets instead of as kind 2, and the sink joins its pieces, hence two tokens in all.
  std::string tag = "<img alt=\"" + std::string(3000, 'x') + "\">";
  std::string rebuilt;
  Tokens got = filterWhole(tag + "after", &rebuilt);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 5);
  EXPECT_EQ(got[0].second, tag);
  EXPECT_EQ(got[1], (std::pair<int, std::string>{1, "after"}));
}

// The tokens (text merged) and the rebuilt bytes are the same however the page is cut.
TEST(UHtmlFilterStreamTest, SameTokensForEverySplit) {
  // Mixes the cases where a cut could do harm: a comment with inner dashes, a script with a quoted
  // end tag, a quoted '>', a tag with over 2200 bytes and a NUL. The NUL is added as a counted
  // string because inside a literal it would end the text.
  std::string page =
      "<!DOCTYPE html>\n<html><head><title>T</title><!-- a -- b -->"
      "<script type='x'>var s = \"</p>\"; if (a < b) {}</script></head>"
      "<body bgcolor=#fff><a href=\"x>y\" title='q'>link</a><!---->" +
      std::string("<p data=\"") + std::string(2200, 'z') + "\">" + std::string(1, '\0') +
      "<br/><img src=a.gif>";
  std::string rebuilt;
  Tokens whole = filterWhole(page, &rebuilt);
  EXPECT_EQ(rebuilt, page);
  // Runs from 0 up to and including the page size, so an empty first write and an empty second
  // write are covered too.
  for (size_t split = 0; split <= page.size(); ++split) {
    RecordingSink sink;
    UHtmlFilterStream f;
    f.setSink(&sink);
    f.write(page.data(), static_cast<int32_t>(split));
    f.write(page.data() + split, static_cast<int32_t>(page.size() - split));
    f.finish();
    ASSERT_EQ(sink.tokens, whole) << split;
  }
  RecordingSink sink;
  UHtmlFilterStream f;
  f.setSink(&sink);
  // Writing single bytes makes the stream carry its state across many calls in a row, which a cut
  // into two pieces cannot show.
  for (char c : page) {
    f.write(&c, 1);
  }
  f.finish();
  EXPECT_EQ(sink.tokens, whole);
  EXPECT_EQ(sink.rebuilt(), page);
}

TEST(UHtmlTokenScannerTest, ReadsTextOrATag) {
  const struct {
    const char* in;
    int kind;
    int count;
  } cases[] = {
      {"abc<d>", kTokenText, 3},
      {"<a b='>'>x", kTokenStartTag, 9},
      {"</a>", kTokenEndTag, 4},
      {"<!-- > -->", kTokenComment, 10},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    UHtmlTokenScanner s;
    EXPECT_EQ(s.tokenKind(), 0);
    // Stops at the end of the token or of the input. The count is the token's length: "abc<d>"
    // gives 3, without the '<' that ends the text, while "<a b='>'>x" gives 9 with both brackets.
    for (const char* p = c.in; *p != '\0' && s.feed(*p) != kScanDone; ++p) {
    }
    EXPECT_EQ(s.tokenKind(), c.kind);
    EXPECT_EQ(s.count(), c.count);
  }
}

}  // namespace
}  // namespace corvia
