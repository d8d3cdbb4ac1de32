/*
 * Splits a line at white space and turns the option words into calls on a PCCommandLineActions.
 * The calls are made in word order while the line is scanned, except the report, which waits until
 * the scan is over. Unknown words, and options that lack their argument, are skipped without an
 * error.
 */
#include "shell/PCCommandLine.h"

#include <string_view>

#include "foundation/XFileStream.h"

namespace corvia {

namespace {

bool isWordSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The whole content of `name`, or nothing when it cannot be opened or read.
std::optional<RWCString> readWholeFile(const RWCString& name) {
  XFileStream file;
  if (!file.open(name, XFileStream::kRead)) {
    return std::nullopt;
  }
  int32_t size = file.size();
  if (size < 0) {
    return std::nullopt;
  }
  std::string content(static_cast<size_t>(size), '\0');
  // An empty file is valid and gives an empty text; a short read discards everything.
  if (size > 0 && file.readRaw(content.data(), size) != size) {
    return std::nullopt;
  }
  return RWCString(std::move(content));
}

}  // namespace

std::vector<RWCString> splitCommandWords(const RWCString& text) {
  std::vector<RWCString> words;
  const char* p = text.data();
  size_t n = text.length();
  size_t i = 0;
  while (i < n) {
    while (i < n && isWordSpace(p[i])) {
      ++i;
    }
    size_t start = i;
    while (i < n && !isWordSpace(p[i])) {
      ++i;
    }
    // False only when trailing white space ended the text, so no empty word is stored.
    if (i > start) {
      words.emplace_back(p + start, i - start);
    }
  }
  return words;
}

void runCommandLine(const RWCString& text, PCCommandLineActions& actions) {
  std::vector<RWCString> words = splitCommandWords(text);
  std::optional<RWCString> reportTemplate;
  RWCString reportFile = kDefaultReportFile;
  // The index never skips an argument: "-h -x" runs "-x" as a command text and then quits.
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view word(words[i].data(), words[i].length());
    bool hasNext = i + 1 < words.size();
    const RWCString* next = hasNext ? &words[i + 1] : nullptr;
    if (word == "-h" && hasNext) {
      actions.runCommandText(*next);
    } else if (word == "-hf" && hasNext) {
      if (std::optional<RWCString> content = readWholeFile(*next)) {
        actions.runCommandText(*content);
      }
    } else if (word == "-bn") {
      actions.endBrowserSession();
    } else if (word == "-bi" && hasNext) {
      actions.setBrowserPath(*next);
    } else if (word == "-bo") {
      actions.startBrowserSession();
    } else if (word == "-bx") {
      actions.restoreAndEndBrowserSession();
    } else if (word == "-bs") {
      std::optional<RWCString> typeId;
      // A following option is not taken as a type: "-bs -bo" opens the choice without one, then
      // starts a session.
      if (hasNext && next->length() > 0 && next->data()[0] != '-') {
        typeId = *next;
      }
      actions.chooseBrowser(typeId);
    } else if (word == "-bc") {
      actions.pointBrowserAtProxy();
    } else if (word == "-bu") {
      actions.restoreBrowser();
    } else if (word == "-r" && hasNext) {
      // Only remembered, so "-ro" may come before or after "-r"; if either is repeated, the last
      // one counts.
      reportTemplate = *next;
    } else if (word == "-ro" && hasNext) {
      reportFile = *next;
    } else if (word == "-x") {
      actions.quit();
    }
  }
  if (reportTemplate) {
    actions.renderReport(*reportTemplate, reportFile);
  }
}

bool hasStartupFlag(const RWCString& line) {
  return std::string_view(line.data(), line.length()).find("-e") != std::string_view::npos;
}

}  // namespace corvia
