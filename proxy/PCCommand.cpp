/*
 * Turns the text of a proxycache command, a list of name=value pairs joined by "&", into numeric
 * command and parameter codes with their values. Two keyword tables shared by every PCCommand map
 * names to codes; they are filled on demand, so a look-up works even after clearKeywords. parse
 * splits the text, decodes each pair, finds the pair that names the command, and only then sorts
 * the pairs into commands, parameters, the token and a remainder for the caller. Entries add up
 * over several calls of parse, as nothing here empties them.
 */
#include "proxy/PCCommand.h"

#include <unordered_map>

#include "foundation/XAttrList.h"
#include "platform/Ascii.h"
#include "transport/HttpUtil.h"

namespace corvia {

namespace {

// `text` must be lower case, because lookUp lowers the searched keyword but not the table's.
// `code` must not be 0, which stands for "unknown".
struct Keyword {
  const char* text;
  int32_t code;
};

// "pc_getinfo" is entered twice with the same code, as the table always had it.
constexpr Keyword kCommandKeywords[] = {
    {"pc_subscribe", PCCommand::kSubscribe},
    {"pc_subscribesite", PCCommand::kSubscribe},
    {"pc_configure", PCCommand::kConfigure},
    {"pc_configuresite", PCCommand::kConfigure},
    {"pc_unsubscribe", PCCommand::kUnsubscribe},
    {"pc_deletesite", PCCommand::kUnsubscribe},
    {"pc_empty", PCCommand::kEmpty},
    {"pc_emptysite", PCCommand::kEmpty},
    {"pc_getinfo", PCCommand::kGetInfo},
    {"pc_getinfo", PCCommand::kGetInfo},
    {"pc_deliver", PCCommand::kDeliver},
    {"pc_deliversite", PCCommand::kDeliver},
    {"pc_abort", PCCommand::kAbort},
    {"pc_abortsite", PCCommand::kAbort},
    {"pc_setprefs", PCCommand::kSetPrefs},
    {"pc_goonline", PCCommand::kGoOnline},
    {"pc_getfresh", PCCommand::kGetFresh},
    {"pc_sitefresh", PCCommand::kGetFresh},
    {"pc_unfresh", PCCommand::kUnfresh},
    {"pc_unfreshsite", PCCommand::kUnfresh},
    {"pc_bypasscache", PCCommand::kBypassCache},
    {"pc_specbegin", PCCommand::kSpecBegin},
    {"pc_specend", PCCommand::kSpecEnd},
    {"pc_watchbegin", PCCommand::kWatchBegin},
    {"pc_watchend", PCCommand::kWatchEnd},
    {"pc_showmap", PCCommand::kShowMap},
    {"pc_siteindex", PCCommand::kShowMap},
    {"pc_specify", PCCommand::kSpecify},
    {"pc_helpenable", PCCommand::kHelpEnable},
    {"pc_helpdisable", PCCommand::kHelpDisable},
    {"pc_1sttimeenable", PCCommand::kFirstTimeEnable},
    {"pc_1sttimedisable", PCCommand::kFirstTimeDisable},
    {"pc_goto", PCCommand::kGoto},
    {"pc_autoform", PCCommand::kAutoForm},
    {"pc_recordstart", PCCommand::kRecordStart},
    {"pc_recordstop", PCCommand::kRecordStop},
    {"pc_set", PCCommand::kSet},
    {"pc_login", PCCommand::kLogin},
    {"pc_loginform", PCCommand::kLoginForm},
    {"pc_patch", PCCommand::kPatch},
    {"pc_schedcreate", PCCommand::kSchedCreate},
    {"pc_schedremove", PCCommand::kSchedRemove},
};

// A name that is also in the command table would never be reached here, since parse asks for a
// command code first.
constexpr Keyword kParamKeywords[] = {
    {"pc_siteusername", PCCommand::kSiteUserName},
    {"pc_sitepassword", PCCommand::kSitePassword},
    {"pc_sitesection", PCCommand::kSiteSection},
    {"pc_packagetype", PCCommand::kPackageType},
    {"pc_sitemaxk", PCCommand::kSiteMaxK},
    {"pc_sitemaxpages", PCCommand::kSiteMaxPages},
    {"pc_sitemaxpagek", PCCommand::kSiteMaxPageK},
    {"pc_siteschedule", PCCommand::kSiteSchedule},
    {"pc_scheduleday", PCCommand::kScheduleDay},
    {"pc_schedulehour", PCCommand::kScheduleHour},
    {"pc_schedulemin", PCCommand::kScheduleMin},
    {"pc_schedulesec", PCCommand::kScheduleSec},
    {"pc_scheduleampm", PCCommand::kScheduleAmPm},
    {"pc_schedtoremove", PCCommand::kSchedToRemove},
    {"pc_freqhours", PCCommand::kFreqHours},
    {"pc_freqmins", PCCommand::kFreqMins},
    {"pc_freqdaily", PCCommand::kFreqDaily},
    {"pc_freqweekdaily", PCCommand::kFreqWeekDaily},
    {"pc_freqweekly", PCCommand::kFreqWeekly},
    {"pc_freqset", PCCommand::kFreqSet},
    {"pc_specname", PCCommand::kSpecName},
    {"pc_specpage", PCCommand::kSpecPage},
    {"pc_specdig", PCCommand::kSpecDig},
    {"pc_specinlineext", PCCommand::kSpecInlineExt},
    {"pc_specdigext", PCCommand::kSpecDigExt},
    {"pc_specedition", PCCommand::kSpecEdition},
    {"pc_specnocache", PCCommand::kSpecNoCache},
    {"pc_specboundary", PCCommand::kSpecBoundary},
    {"pc_specboundaryhref", PCCommand::kSpecBoundaryHref},
    {"pc_specadjuncts", PCCommand::kSpecAdjuncts},
    {"pc_specdigmime", PCCommand::kSpecDigMime},
    {"pc_specinlinemime", PCCommand::kSpecInlineMime},
    {"pc_timestamping", PCCommand::kTimestamping},
    {"pc_online", PCCommand::kOnline},
    {"pc_onlinetype", PCCommand::kOnlineType},
    {"pc_outcachetag", PCCommand::kOutCacheTag},
    {"pc_incachetag", PCCommand::kInCacheTag},
    {"pc_maxcache", PCCommand::kMaxCache},
    {"pc_proxy", PCCommand::kProxy},
    {"pc_connection", PCCommand::kConnection},
    {"pc_connectname", PCCommand::kConnectName},
    {"pc_connectpassword", PCCommand::kConnectPassword},
    {"pc_loginurl", PCCommand::kLoginUrl},
    {"pc_ssimprobe", PCCommand::kSsimProbe},
    {"pc_package", PCCommand::kPackage},
    {"pc_url", PCCommand::kUrl},
    {"pc_onsuccess", PCCommand::kOnSuccess},
    {"pc_onfailure", PCCommand::kOnFailure},
};

// The order of the tables never reaches an output: look-ups only.
using KeywordTable = std::unordered_map<RWCString, int32_t>;

// Static inside the function, so the table exists from the first call on, whatever the order in
// which other files' globals are built.
KeywordTable& commandTable() {
  static KeywordTable table;
  return table;
}

KeywordTable& paramTable() {
  static KeywordTable table;
  return table;
}

// The command table alone tells whether both are loaded: they are filled together here and emptied
// together in clearKeywords. emplace keeps the first entry of a repeated name, so a duplicate
// changes nothing.
void fillTables() {
  if (!commandTable().empty()) {
    return;
  }
  for (const Keyword& k : kCommandKeywords) {
    commandTable().emplace(k.text, k.code);
  }
  for (const Keyword& k : kParamKeywords) {
    paramTable().emplace(k.text, k.code);
  }
}

int32_t lookUp(const KeywordTable& table, const RWCString& keyword) {
  // Refills the very table that `table` refers to, so the search below sees the entries even when
  // the caller passed it empty.
  fillTables();
  const auto it = table.find(toLower(keyword));
  return it == table.end() ? 0 : it->second;
}

// True when every "%" of `text` is followed by two hex digits.
bool escapesAreWhole(const RWCString& text) {
  for (size_t i = 0; i < text.length(); ++i) {
    if (text[i] != '%') {
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the "%" is at 1 and 1 + 2 reaches the length
    // 3, so it fails, while "%41" passes.
    if (i + 2 >= text.length() || platform::hexValue(text[i + 1]) < 0 ||
        platform::hexValue(text[i + 2]) < 0) {
      return false;
    }
    i += 2;
  }
  return true;
}

// Takes its argument by value because urlUnescape works in place; the caller's raw text stays as
// it was.
RWCString decoded(RWCString text) {
  urlUnescape(text);
  return text;
}

RWCString escaped(RWCString text) {
  urlEscape(text);
  return text;
}

bool isKeyword(const RWCString& name) {
  return PCCommand::commandCode(name) != 0 || PCCommand::paramCode(name) != 0;
}

}  // namespace

PCCommand::PCCommand() {
  commands_.reserve(64);
  params_.reserve(64);
  fillTables();
}

int32_t PCCommand::commandCode(const RWCString& keyword) {
  return lookUp(commandTable(), keyword);
}

int32_t PCCommand::paramCode(const RWCString& keyword) {
  return lookUp(paramTable(), keyword);
}

// Existing PCCommand objects keep working, since their entries hold codes and values, not
// references into the tables.
void PCCommand::clearKeywords() {
  commandTable().clear();
  paramTable().clear();
}

// Only looks and never loads: false after clearKeywords until the next look-up or constructor
// fills the tables.
bool PCCommand::keywordsLoaded() {
  return !commandTable().empty();
}

// On false, no command, parameter or token has been added, because every failing check comes
// before the first push_back. error_ is set only when a command pair was found.
bool PCCommand::parse(const RWCString& text, XAttrList* others) {
  // Split before decoding, so that an escaped "&" (%26) inside a value does not start a new pair.
  XAttrList raw(text, "&");

  struct Pair {
    RWCString name;
    RWCString value;
  };

  std::vector<Pair> pairs;
  bool whole = true;
  RWCString rawName;
  RWCString rawValue;
  for (int32_t i = 0; raw.get(i, rawName, rawValue); ++i) {
    // Remembered rather than reported at once: a text without a command pair must return false
    // without an error, and that is known only after the loop.
    whole = whole && escapesAreWhole(rawName) && escapesAreWhole(rawValue);
    Pair pair{decoded(rawName), decoded(rawValue)};
    if (pair.name.endsWith(".x")) {
      // An image button: its keyword is the name without ".x", the value may ride in the
      // name behind a "/".
      RWCString cut = pair.name(0, pair.name.length() - 2);
      // For example "pc_deliver/news.x=12" is cut to "pc_deliver/news", then to the name
      // "pc_deliver" with the value "news"; the 12 is dropped. Without a "/" the pair's own value
      // stays.
      const size_t slash = cut.first('/');
      RWCString value = pair.value;
      if (slash != RWCString::kNpos) {
        value = cut(slash + 1, cut.length() - slash - 1);
        cut = cut(0, slash);
      }
      // Other names that end in ".x" stay whole, so an ordinary form field of that shape reaches
      // `others` unchanged.
      if (isKeyword(cut)) {
        pair = Pair{cut, value};
      }
    }
    pairs.push_back(std::move(pair));
  }

  // Points into `pairs`, which must not grow from here on. The first match decides; later pairs of
  // that name are skipped in the last loop.
  const Pair* command = nullptr;
  for (const Pair& pair : pairs) {
    if (pair.name == kCommandName) {
      command = &pair;
      break;
    }
  }
  if (command == nullptr) {
    return false;
  }
  if (!whole) {
    error_ = "The command text holds a broken escape.";
    return false;
  }
  // "pc_specify" here with "pc_packagetype=News" behind it gives the command kSpecify with value
  // "1" and the parameter kPackageType with value "News". The kIntercept value adds no command
  // itself, yet the remaining pairs are still read.
  const int32_t code = commandCode(command->value);
  if (code != 0) {
    commands_.push_back(Entry{code, "1"});
  } else if (!command->value.isEqualNoCase(kIntercept)) {
    error_ = "Unknown command \"" + command->value + "\".";
    return false;
  }

  for (const Pair& pair : pairs) {
    if (pair.name.isEqualNoCase(kCommandName)) {
      continue;
    }
    // Further commands may follow as names of their own; they are stored in text order, behind the
    // one pushed above.
    if (const int32_t c = commandCode(pair.name); c != 0) {
      commands_.push_back(Entry{c, pair.value});
    } else if (const int32_t p = paramCode(pair.name); p != 0) {
      params_.push_back(Entry{p, pair.value});
    } else if (pair.name.isEqualNoCase(kTokenName)) {
      // The first token that is not null stays, including one from an earlier parse.
      if (token_.isNull()) {
        token_ = pair.value;
      }
    } else if (others != nullptr) {
      // Escaped again because the pairs were decoded above: a "&" or "=" within a value must not
      // read as a separator in the list. With no list given, unknown pairs are dropped.
      others->append(escaped(pair.name), escaped(pair.value));
    }
  }
  return true;
}

// The first entry wins when a parameter was given twice. `value` is left untouched on false, so a
// caller can preset a default.
bool PCCommand::getParam(int32_t code, RWCString& value) const {
  for (const Entry& e : params_) {
    if (e.code == code) {
      value = e.value;
      return true;
    }
  }
  return false;
}

// A parameter given with an empty value counts as present.
bool PCCommand::hasParam(int32_t code) const {
  RWCString ignored;
  return getParam(code, ignored);
}

}  // namespace corvia
