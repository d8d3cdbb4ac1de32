/*
 * Feeds command lines to the shell's parser and checks which effects come out, in which order. A
 * recording object stands in for the application: runCommandLine calls its methods, each call adds
 * one short text, and the test compares the list with the expected one. The remaining tests call
 * free functions directly: the word splitter, the startup flag search and the product names and
 * titles.
 */
#include "shell/PCCommandLine.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/PCDelivery.h"
#include "tests/support/TempDir.h"

namespace corvia {
namespace {

std::string str(const RWCString& s) {
  return std::string(s.data(), s.length());
}

// Records every effect as a short text.
class RecordingActions : public PCCommandLineActions {
 public:
  void runCommandText(const RWCString& text) override { calls.push_back("h:" + str(text)); }

  void endBrowserSession() override { calls.emplace_back("bn"); }

  void setBrowserPath(const RWCString& path) override { calls.push_back("bi:" + str(path)); }

  void startBrowserSession() override { calls.emplace_back("bo"); }

  void restoreAndEndBrowserSession() override { calls.emplace_back("bx"); }

  void chooseBrowser(const std::optional<RWCString>& typeId) override {
    // The marker tells a missing type id from an empty one, which would be recorded as "bs:"
    // alone.
    calls.push_back("bs:" + (typeId ? str(*typeId) : std::string("<stored>")));
  }

  void pointBrowserAtProxy() override { calls.emplace_back("bc"); }

  void restoreBrowser() override { calls.emplace_back("bu"); }

  void renderReport(const RWCString& name, const RWCString& file) override {
    calls.push_back("r:" + str(name) + ">" + str(file));
  }

  void quit() override { calls.emplace_back("x"); }

  std::vector<std::string> calls;
};

TEST(PCCommandLineTest, WordsMatchExactlyAndArgumentsAreExaminedAgain) {
  corvia::test::TempDir dir;
  std::string commands = dir.path() + "/commands.txt";
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // a case reads it. The line break inside the text shows that the file is passed on whole.
  std::ofstream(commands) << "pc_deliver?all\r\nmore";

  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> calls;
  };

  // An argument is used by its option and then scanned as a word of its own: "-h -bn" hands "-bn"
  // to -h and then runs -bn, giving two calls. A type id or path is scanned again too, but matches
  // no word. The report waits until all words are done, so "-r -x" records "x" first.
  const Case cases[] = {
      {"empty", "", {}},
      {"only white space", " \t\r\n\v\f", {}},
      {"-h last does nothing", "-h", {}},
      {"-h runs the next word and it runs again", "-h -bn", {"h:-bn", "bn"}},
      {"-h -x runs the command, then quits", "-h -x", {"h:-x", "x"}},
      {"-bs does not take an option as type", "-bs -bn", {"bs:<stored>", "bn"}},
      {"-bs takes a type id", "-bs MSEXPLOR", {"bs:MSEXPLOR"}},
      {"-bs last opens the stored choice", "-bs", {"bs:<stored>"}},
      {"-bi takes a path", "-bi /usr/bin/browser", {"bi:/usr/bin/browser"}},
      {"-bi without a path", "-bi", {}},
      {"browser words", "-bo -bx -bc -bu", {"bo", "bx", "bc", "bu"}},
      {"-r alone writes report.log", "-r t", {"r:t>report.log"}},
      {"-r with -ro", "-r t -ro out.txt", {"r:t>out.txt"}},
      {"-ro before -r", "-ro out.txt -r t", {"r:t>out.txt"}},
      {"-r renders after every word", "-r -x", {"x", "r:-x>report.log"}},
      {"-r last does nothing", "-x -r", {"x"}},
      {"case matters", "-X -BN -Bs -H x", {}},
      {"no prefix or suffix matches", "x-bn -bnx --x -e", {}},
      {"any white space separates", "\t-bn\r\n\v-x\f", {"bn", "x"}},
      {"-hf runs the whole file", "-hf " + commands, {"h:pc_deliver?all\r\nmore"}},
      {"-hf with a missing file is ignored", "-hf " + dir.path() + "/missing -bn", {"bn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingActions actions;
    runCommandLine(RWCString(c.line), actions);
    EXPECT_EQ(actions.calls, c.calls);
  }
}

TEST(PCCommandLineTest, SplittingKeepsEveryByteThatIsNotWhiteSpace) {
  // The leading blank and the tab followed by a blank produce no empty words, so three words
  // remain. Quotes group nothing, and the byte above 0x7F must not be taken for white space.
  std::vector<RWCString> words = splitCommandWords(RWCString(" a\"b c'd\t \xE9x "));
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(str(words[0]), "a\"b");
  EXPECT_EQ(str(words[1]), "c'd");
  EXPECT_EQ(str(words[2]), "\xE9x");
}

TEST(PCCommandLineTest, TheStartupFlagIsASubstringSearch) {
  struct Case {
    const char* line;
    bool flag;
  };

  // A path such as "/home/u/my-extra/x" counts because "-e" occurs inside it; "- e" does not, as
  // the two characters must be adjacent.
  const Case cases[] = {
      {"-e", true},
      {"-bn -e", true},
      {"/home/u/my-extra/x", true},
      {"-r some-entry.htm", true},
      {"", false},
      {"-E", false},
      {"- e", false},
      {"-x -bn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(hasStartupFlag(RWCString(c.line)), c.flag);
  }
}

// The flag changes the window class name but not the product name.
TEST(PCDeliveryNamesTest, DefaultsAndTitles) {
  EXPECT_EQ(str(defaultProductNames(false).productClass), "VelkoCls");
  EXPECT_EQ(str(defaultProductNames(true).productClass), "VelkoProxyCls");
  EXPECT_EQ(str(defaultProductNames(true).productName), "Velko");
  EXPECT_EQ(str(startingUpTitle("Velko")), "Velko Agent - Starting Up");
  EXPECT_EQ(str(runningTitle("Velko")), "Velko Agent");
}

}  // namespace
}  // namespace corvia
