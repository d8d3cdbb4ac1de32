/*
 * Turns the text of a phone book into entries and runs the command texts that entries carry.
 * readPhoneBook finds the path, loads the text and hands it to parsePhoneBook, which touches no
 * file and so works on any string. runDialUpCommand stands apart: it splits one command text into
 * arguments, runs it and maps how the process ended onto an outcome. Nothing is kept between
 * calls, so an edited phone book counts from the next read on.
 */
#include "platform/DialUp.h"

#include "platform/Ascii.h"
#include "platform/Process.h"
#include "platform/SafeFile.h"
#include "platform/UserDirs.h"

namespace platform {

namespace {

// A phone book far larger than this holds no dial-up entries: it is not read.
constexpr int64_t kPhoneBookLimit = int64_t{1} << 20;

// The longest error text an entry's command gives.
constexpr size_t kFirstLineLimit = 100;

// The carriage return counts as a blank, so a phone book with CRLF line ends parses like one with
// LF. Text made only of blanks gives an empty string.
std::string trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r')) {
    ++begin;
  }
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) {
    --end;
  }
  return text.substr(begin, end - begin);
}

bool sameKey(const std::string& key, const char* name) {
  return equalNoCase(key, name);
}

}  // namespace

std::string phoneBookPath() {
  const std::string chosen = environmentPath("CORVIA_PHONEBOOK");
  return chosen.empty() ? userConfigDirectory() + "/phonebook" : chosen;
}

std::vector<DialUpEntry> parsePhoneBook(const std::string& text) {
  std::vector<DialUpEntry> entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // A last line without a newline still counts; start then lands past the end and the loop
      // stops.
      end = text.size();
    }
    const std::string line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') {
      continue;
    }
    // One character cannot be both brackets, so the line has at least two and size() - 2 cannot
    // wrap. A repeated name adds a second entry rather than merging with the first.
    if (line.front() == '[' && line.back() == ']') {
      entries.push_back(DialUpEntry{trimmed(line.substr(1, line.size() - 2)), {}, {}, {}, {}});
      continue;
    }
    const size_t equals = line.find('=');
    // Keys above the first header belong to no entry; skipping them also keeps entries.back()
    // valid.
    if (entries.empty() || equals == std::string::npos) {
      continue;
    }
    // The first '=' splits the line, so a value may hold more of them: "up=/bin/dial a=b" gives
    // the key "up" and the value "/bin/dial a=b".
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = trimmed(line.substr(equals + 1));
    DialUpEntry& entry = entries.back();
    if (sameKey(key, "up")) {
      // A key given twice in one entry keeps its last value.
      entry.up = value;
    } else if (sameKey(key, "down")) {
      entry.down = value;
    } else if (sameKey(key, "status")) {
      entry.status = value;
    } else if (sameKey(key, "user")) {
      entry.user = value;
    }
  }
  return entries;
}

std::optional<std::vector<DialUpEntry>> readPhoneBook(std::string* error) {
  const std::string path = phoneBookPath();
  std::string text;
  switch (readWholeFile(path, text, kPhoneBookLimit)) {
    case ReadResult::kOk:
      return parsePhoneBook(text);
    case ReadResult::kMissing:
      return std::vector<DialUpEntry>{};
    case ReadResult::kTooLarge:
      *error = "The phone book " + path + " is too large to be one.";
      return std::nullopt;
    case ReadResult::kError:
      break;
  }
  *error = "The phone book " + path + " cannot be read.";
  return std::nullopt;
}

DialUpCommandResult runDialUpCommand(const std::string& command,
                                     const std::string& input,
                                     std::chrono::milliseconds timeLimit) {
  DialUpCommandResult result;
  const std::vector<std::string> argv = splitWindowsCommandLine(command);
  if (argv.empty() || argv.front().empty()) {
    // The defaults stand here: kNoCommand and an exit status of -1.
    return result;
  }
  const RunResult run = runProcess(argv.front(), argv, input, timeLimit, kFirstLineLimit + 1);
  // Without a newline find gives npos, and substr then takes the whole output; "busy\nretry" gives
  // "busy".
  result.firstLine = run.output.substr(0, run.output.find('\n'));
  if (result.firstLine.size() > kFirstLineLimit) {
    result.firstLine.resize(kFirstLineLimit);
  }
  switch (run.outcome) {
    case RunResult::Outcome::kExited:
      result.exitStatus = run.exitStatus;
      result.outcome = run.exitStatus == 0 ? DialUpCommandResult::Outcome::kSucceeded
                                           : DialUpCommandResult::Outcome::kFailed;
      break;
    case RunResult::Outcome::kKilled:
      result.outcome = DialUpCommandResult::Outcome::kFailed;
      break;
    case RunResult::Outcome::kTimedOut:
      result.outcome = DialUpCommandResult::Outcome::kTimedOut;
      break;
    case RunResult::Outcome::kNotStarted:
      result.outcome = DialUpCommandResult::Outcome::kNotStarted;
      break;
  }
  return result;
}

}  // namespace platform
