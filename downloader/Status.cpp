/*
 * Decides when deliveries run, and keeps the status window and the main window in step with them.
 * After onLoad has read the settings and sent the opening commands, onCommand acts on command
 * texts, while onTick serves a pending show request, follows the running delivery by its title and
 * checks the schedule. Both can reach deliver, which loads the main window when needed;
 * closeAfterDelivery_ then tells followDelivery to close it again. Options for delivery's program
 * leave through start in the order in which they must take effect.
 */
#include "downloader/Status.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <vector>

#include "downloader/Common.h"
#include "downloader/DeliveryLauncher.h"
#include "downloader/DeliveryLink.h"
#include "downloader/DownloaderSettings.h"
#include "downloader/KeshRegistry.h"
#include "downloader/MainWindowPort.h"
#include "platform/Ascii.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/SafeFile.h"

namespace corvia {

namespace {

// The options of the commands that the controller starts.
constexpr std::string_view kNoBrowser = " -bn";
constexpr std::string_view kChooseBrowser = " -bn -bs";
constexpr std::string_view kBrowserToProxy = " -bn -bc";
constexpr std::string_view kBrowserBack = " -bn -bu";
constexpr std::string_view kQuit = " -bn -x";
constexpr std::string_view kOnlineTypeLocal = " -bn -h proxycache=pc_setPrefs&pc_onlinetype=Local";
constexpr std::string_view kTimestampingTop = " -bn -h proxycache=pc_setprefs&pc_timestamping=top";
constexpr std::string_view kOnline = " -bn -h proxycache=pc_setprefs&pc_online=online";
// Ends at "pc_package=", so that the package argument, already escaped, can be appended directly.
constexpr std::string_view kUnsubscribe = " -bn -h proxycache=pc_unsubscribe&pc_package=";

constexpr const char* kNoBrowserText =
    "No browser was specified for offline browsing\n\nPlease Select a browser.";
constexpr const char* kAddingUrl = "Adding URL";

// The largest package page that adoption reads.
constexpr int64_t kPageLimit = int64_t{1} << 20;
// The longest page name that a "|" command may give.
constexpr size_t kPageNameLimit = 64;

std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = platform::asciiToUpper(c);
  }
  return out;
}

// `text` without blanks (0x20 only) at both ends.
std::string_view trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  // A character other than a blank exists here, so the backward search cannot fail: for "  a b "
  // the ends are 2 and 4, which gives 3 characters, "a b".
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         platform::equalNoCase(text.substr(0, prefix.size()), prefix);
}

// The words of a command text, split as the logger's arguments were joined (blanks between
// words, double quotes around a word that holds a blank).
std::vector<std::string> wordsOf(std::string_view text) {
  // The splitter treats the first word as the program name, so a dummy "x" stands there and is
  // removed afterwards.
  std::vector<std::string> words = platform::splitWindowsCommandLine("x " + std::string(text));
  if (!words.empty()) {
    words.erase(words.begin());
  }
  return words;
}

// `text` with every %HH replaced by its byte; other bytes as they are.
std::string urlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two hex digits must follow: "%41b" becomes "Ab", while "%4" at the end and "%zz" stay as
    // they are. The result is not decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && platform::hexValue(text[i + 1]) >= 0 &&
        platform::hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(platform::hexValue(text[i + 1]) * 16 +
                                      platform::hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// True for the names of pages that a recording writes: "qspec", digits, ".htm".
bool isRecordedPageName(std::string_view name) {
  constexpr std::string_view kPrefix = "qspec";
  constexpr std::string_view kSuffix = ".htm";
  // The `<=` asks for at least one character between the two parts: "qspec.htm" (9 characters)
  // fails and "qspec7.htm" passes.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !startsWithNoCase(name, kPrefix) ||
      !platform::equalNoCase(name.substr(name.size() - kSuffix.size()), kSuffix)) {
    return false;
  }
  for (char c : name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size())) {
    if (!platform::asciiIsDigit(c)) {
      return false;
    }
  }
  return true;
}

bool isPageNameCharacter(char c) {
  return platform::asciiIsAlpha(c) || platform::asciiIsDigit(c) || c == '_' || c == '.' || c == '-';
}

}  // namespace

Status::Status(DownloaderPaths paths,
               DownloaderSettings& settings,
               KeshRegistry& registry,
               DeliveryLauncher& launcher,
               DeliveryLink& link,
               Clock clock,
               MainWindowPort& mainWindow,
               StatusWindow& window)
    : paths_(std::move(paths)),
      settings_(settings),
      registry_(registry),
      launcher_(launcher),
      link_(link),
      clock_(std::move(clock)),
      mainWindow_(mainWindow),
      window_(window) {}

void Status::onLoad() {
  window_.placeLowerRight();
  // Written before the first start below, so that the program started there can already find it.
  writeLoggerCommand();
  browseThroughProxy_ = registry_.number("Internet", "UseLocal") != 0;
  // Unlike the daily mark, the weekly one starts empty, so a weekly delivery can still come today
  // with the next chosen hour.
  lastWeekly_.reset();
  settings_.load(paths_.settingsFile());
  // The hour current at load counts as served.
  lastDaily_ = now();

  start(kNoBrowser);
  link_.hideWindow();
  if (settings_.browser != 0) {
    window_.messageBox(kNoBrowserText);
    // Stored as 0 once the user has been told, so that the next load skips the message if the save
    // succeeded.
    settings_.browser = 0;
    (void)settings_.saveBrowser();
    start(kChooseBrowser);
  }
  // delivery never dials for the front end: the machine counts as online, and the front
  // end brings the line up itself before a delivery.
  start(kOnlineTypeLocal);
  if (browseThroughProxy_) {
    start(kBrowserToProxy);
    start(kOnline);
    start(kTimestampingTop);
  } else {
    start(kBrowserBack);
    start(kTimestampingTop);
  }
}

void Status::writeLoggerCommand() {
  const std::string program = paths_.corviarun();
  if (contains(program, "\"")) {
    // The value is written in double quotes, which a quote in the path would break.
    std::cerr << "CorviaDownloader: the program directory holds a double quote; delivery "
                 "cannot be told where to report.\n";
    return;
  }
  (void)platform::writeProfileString(paths_.oemConfig(), "CorviaDownloader", "loggercommandline",
                                     "\"" + program + "\"");
}

void Status::onCommand(const std::string& text) {
  if (text == kIdleCommand) {
    return;
  }
  // The rules match this trimmed upper-case copy. adopt also gets the original text, because the
  // page name and the package URL must keep their case.
  const std::string c(trimBlanks(upperAscii(text)));
  // A logger report is adopted or ignored; its words (a category among them) never reach
  // the other rules.
  const std::vector<std::string> words = wordsOf(c);
  const bool report = !words.empty() && words.front() == "-A";
  // The text is used up here even when it is no report: without "-A" in front it is dropped.
  if (contains(c, "-PCAT") && contains(c, "PC_SPECIFY")) {
    if (report) {
      adopt(c, text);
    }
    return;
  }
  if (report) {
    return;
  }
  // A text with a comma is decided here, whether it says START or not, and so never reaches the
  // "|" rule. For "START,1" the part after the comma gives the kind.
  if (const size_t comma = c.find(','); comma != std::string::npos) {
    if (trimBlanks(std::string_view(c).substr(0, comma)) == "START") {
      deliver(Common::numberValue(std::string_view(c).substr(comma + 1)), std::string());
    }
  } else if (contains(c, "|")) {
    if (std::optional<std::string> page = pageNameOf(c)) {
      deliver(5, *page);
    }
  } else if (c == "OFF") {
    browseThroughProxy_ = false;
    start(kBrowserBack);
    start(kTimestampingTop);
  } else if (c == "ON") {
    window_.showSplash();
    browseThroughProxy_ = true;
    start(kBrowserToProxy);
    start(kTimestampingTop);
    start(kOnline);
    window_.closeSplash();
  } else if (c == "EXIT") {
    // Closing the window saves its lists. onClose then asks for its commands before the program is
    // told to end, as they go out through the launcher.
    if (mainWindow_.isLoaded()) {
      mainWindow_.close();
    }
    onClose();
    window_.endProgram();
  } else if (c == "SHOW") {
    // Only noted here; the next onTick shows the window, so several requests before it count as
    // one.
    showRequest_ = true;
  }
}

// The name is what stands before the first "|", and the rest is ignored: "A.HTM | B" gives
// "A.HTM". One bad character rejects the whole name rather than being left out.
std::optional<std::string> Status::pageNameOf(std::string_view command) {
  const size_t bar = command.find('|');
  if (bar == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view name = trimBlanks(command.substr(0, bar));
  if (name.empty() || name.size() > kPageNameLimit) {
    return std::nullopt;
  }
  for (char c : name) {
    if (!isPageNameCharacter(c)) {
      return std::nullopt;
    }
  }
  return std::string(name);
}

std::optional<Status::Adoption> Status::adoptionOf(std::string_view report,
                                                   std::string_view pseudoHost) {
  const std::vector<std::string> words = wordsOf(report);
  if (words.size() < 2 || !platform::equalNoCase(words[0], "-a") ||
      !platform::equalNoCase(words[1], "pc_specify")) {
    return std::nullopt;
  }
  // The bound makes sure that a word follows "-p", so one at the very end is passed over. The
  // first "-p" with a word decides: if its URL does not fit, no later one is tried.
  for (size_t i = 2; i + 1 < words.size(); ++i) {
    if (!platform::equalNoCase(words[i], "-p")) {
      continue;
    }
    const std::string url = urlUnescape(words[i + 1]);
    const std::string prefix = "http://" + std::string(pseudoHost) + "/USER/";
    if (!startsWithNoCase(url, prefix)) {
      return std::nullopt;
    }
    const std::string name = url.substr(prefix.size());
    if (!isRecordedPageName(name)) {
      return std::nullopt;
    }
    // The name comes from the unescaped URL and serves to find the file; the argument stays
    // escaped, as the unsubscribe command needs it.
    return Adoption{name, words[i + 1]};
  }
  return std::nullopt;
}

std::string Status::firstItemUrl(std::string_view page) {
  // The page's first line as the system has always read it: up to the first CR. delivery
  // writes its pages with LF alone, so this is usually the whole page.
  const std::string_view line = page.substr(0, page.find('\r'));
  // The lower-case copy is only for finding the tag. It has the same length as `line`, so the
  // position found fits both, and the value is cut from `line` with its case kept.
  const std::string lower = [&] {
    std::string s(line);
    for (char& ch : s) {
      ch = platform::asciiToLower(ch);
    }
    return s;
  }();
  const size_t item = lower.find("cacheitem");
  if (item == std::string::npos) {
    return std::string();
  }
  const size_t equals = line.find('=', item);
  if (equals == std::string_view::npos) {
    return std::string();
  }
  std::string_view value = line.substr(equals + 1);
  // When only blanks follow the "=", the search gives npos; the min turns this into the full
  // length, so the value becomes empty instead of the cut running past its end.
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  if (!value.empty() && value.front() == '"') {
    value.remove_prefix(1);
    return std::string(value.substr(0, value.find('"')));
  }
  // The value ends at the tag's end as well as at a blank, as the page's reader sees it.
  return std::string(value.substr(0, value.find_first_of(" \t\r\n>")));
}

// Turns a recorded page into an entry of one of the lists, then drops the recording. The page must
// be read before it is removed at the end, because the entry's URL is taken from it.
void Status::adopt(const std::string& upper, std::string_view text) {
  const std::optional<Adoption> adoption = adoptionOf(text, kPseudoHost);
  if (!adoption) {
    return;
  }
  const std::optional<std::string> file =
      platform::joinContained(paths_.userDir(), adoption->pageName);
  std::string url;
  std::string page;
  if (file && platform::readWholeFile(*file, page, kPageLimit) == platform::ReadResult::kOk) {
    url = firstItemUrl(page);
  }
  window_.setProgress(kAddingUrl);
  window_.show();
  // Stays -1 for a category that is none of the three. Then, as when no URL was found, no entry is
  // added, but the package is still unsubscribed and its page removed.
  int list = -1;
  if (contains(upper, "-PCAT ONCE")) {
    list = 0;
  } else if (contains(upper, "-PCAT DAILY")) {
    list = 1;
  } else if (contains(upper, "-PCAT WEEKLY")) {
    list = 2;
  }
  if (!url.empty() && list >= 0) {
    withMainWindow([&] { mainWindow_.dropUrl(list, url); });
  }
  // The package argument is the URL as delivery stored it, escaped as the command needs.
  start(std::string(kUnsubscribe) + adoption->packageArgument);
  if (file) {
    (void)platform::removeFile(*file);
  }
  window_.setProgress(std::string());
}

// A window loaded just for the action is closed at once, which saves what the action changed. One
// that was loaded already stays open.
void Status::withMainWindow(const std::function<void()>& action) {
  if (mainWindow_.isLoaded()) {
    action();
    return;
  }
  mainWindow_.load();
  action();
  mainWindow_.close();
}

void Status::deliver(int kind, const std::string& pageName) {
  // Only a window loaded here is marked for closing; one already in use is left alone. A further
  // delivery while the mark is set restarts the grace, so that the window does not close before
  // that delivery has shown itself.
  if (!mainWindow_.isLoaded()) {
    mainWindow_.load();
    closeAfterDelivery_ = true;
    closeGrace_ = kCloseGraceTicks;
  } else if (closeAfterDelivery_) {
    closeGrace_ = kCloseGraceTicks;
  }
  mainWindow_.deliver(kind, pageName);
}

void Status::onTick() {
  if (showRequest_) {
    showRequest_ = false;
    // The window is now wanted for itself, so the end of a delivery must no longer close it.
    closeAfterDelivery_ = false;
    if (!mainWindow_.isLoaded()) {
      mainWindow_.load();
    }
    mainWindow_.show();
  }
  // Comes before runSchedule, so that a delivery started in this tick is first counted down in the
  // next one and has its full grace.
  followDelivery();
  runSchedule();
}

void Status::followDelivery() {
  const std::optional<std::string> title = link_.title();
  if (title) {
    link_.hideWindow();
    const std::string_view shown = std::string_view(*title).substr(0, kTitleLimit);
    // Only a title with a "-" among its first kTitleLimit characters counts as a delivery in
    // progress: "X-Daily" shows "Daily". A title without one is handled below like no title at
    // all.
    if (const size_t dash = shown.find('-'); dash != std::string_view::npos) {
      const std::string text(shown.substr(dash + 1));
      if (window_.progress() != text) {
        window_.setProgress(text);
      }
      window_.show();
      if (mainWindow_.isLoaded()) {
        mainWindow_.setDeliverButtonStop(true);
      }
      // The delivery was seen: the window loaded for it closes as soon as it ends.
      closeGrace_ = 0;
      return;
    }
  }
  window_.hide();
  if (mainWindow_.isLoaded()) {
    mainWindow_.setDeliverButtonStop(false);
  }
  if (closeAfterDelivery_) {
    // Gives a delivery time to show its title. With 2 left and no title seen, two ticks count down
    // and the third closes the window; once a title was seen, the first tick without it closes.
    if (closeGrace_ > 0) {
      --closeGrace_;
    } else {
      closeAfterDelivery_ = false;
      if (mainWindow_.isLoaded()) {
        mainWindow_.close();
      }
    }
  }
}

void Status::runSchedule() {
  const Moment m = now();
  const auto sameDate = [](const Moment& a, const Moment& b) {
    return a.year == b.year && a.yearDay == b.yearDay;
  };
  // One daily run per clock hour: the mark holds date and hour, so later ticks of the same hour
  // end here.
  if (lastDaily_ && sameDate(*lastDaily_, m) && lastDaily_->hour == m.hour) {
    return;
  }
  // Hours run from 1 to 24 and are stored from index 0, so 9 o'clock is entry 8 and midnight entry
  // 23.
  if (!settings_.hours[static_cast<size_t>(m.hour - 1)]) {
    return;
  }
  // Marked before delivering, so that a tick coming in while deliver runs would find the hour
  // served.
  lastDaily_ = m;
  deliver(1, std::string());
  // Weekly runs only along with a daily run, and once per date. With hours 9 and 17 chosen on a
  // chosen day, a program running since the day before delivers Daily twice but Weekly only at 9.
  if (settings_.days[static_cast<size_t>(m.weekDay)] &&
      !(lastWeekly_ && sameDate(*lastWeekly_, m))) {
    lastWeekly_ = m;
    deliver(2, std::string());
  }
}

Status::Moment Status::now() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock_());
  std::tm tm{};
  localtime_r(&t, &tm);
  Moment m;
  m.year = tm.tm_year + 1900;
  m.yearDay = tm.tm_yday;
  // Midnight becomes hour 24 but keeps the date of the day that begins: 00:30 on 5 March is hour
  // 24 of 5 March.
  m.hour = tm.tm_hour == 0 ? 24 : tm.tm_hour;
  m.weekDay = tm.tm_wday;
  return m;
}

void Status::onClose() {
  // Must come before the quit, since the launcher keeps the order and the browser setting has to
  // be put back while delivery can still do it.
  start(kBrowserBack);
  start(kQuit);
}

void Status::start(std::string_view options) {
  launcher_.start(options);
}

}  // namespace corvia
