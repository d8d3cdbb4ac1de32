// PCCommand: one parsed proxycache command text. Pages, the proxy's injected login forms, the
// command line ("-h", "-hf"), the front end and the recording relay all speak one language: a
// URL query of name=value pairs joined by "&", in which the pair "proxycache" names a command
// (or "intercept": parameters only) and pairs named by the keywords below carry further
// commands and parameters. Two process-wide keyword tables map the lower-case keywords to
// their codes; they are filled by the first PCCommand and emptied by clearKeywords when the
// program ends.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/RWCString.h"

namespace corvia {

class XAttrList;

class PCCommand {
 public:
  // Command codes. Several keywords share one code; 19 and 20 have none.
  static constexpr int32_t kSubscribe = 1;
  static constexpr int32_t kConfigure = 2;
  static constexpr int32_t kUnsubscribe = 3;
  static constexpr int32_t kEmpty = 4;
  static constexpr int32_t kGetInfo = 5;
  static constexpr int32_t kDeliver = 6;
  static constexpr int32_t kAbort = 7;
  static constexpr int32_t kSetPrefs = 8;
  static constexpr int32_t kGoOnline = 9;
  static constexpr int32_t kGetFresh = 10;
  static constexpr int32_t kUnfresh = 11;
  static constexpr int32_t kBypassCache = 12;
  static constexpr int32_t kSpecBegin = 13;
  static constexpr int32_t kSpecEnd = 14;
  static constexpr int32_t kWatchBegin = 15;
  static constexpr int32_t kWatchEnd = 16;
  static constexpr int32_t kShowMap = 17;
  static constexpr int32_t kSpecify = 18;
  static constexpr int32_t kHelpEnable = 21;
  static constexpr int32_t kHelpDisable = 22;
  static constexpr int32_t kFirstTimeEnable = 23;
  static constexpr int32_t kFirstTimeDisable = 24;
  static constexpr int32_t kGoto = 25;
  static constexpr int32_t kAutoForm = 26;
  static constexpr int32_t kRecordStart = 27;
  static constexpr int32_t kRecordStop = 28;
  static constexpr int32_t kSet = 29;
  static constexpr int32_t kLogin = 30;
  static constexpr int32_t kLoginForm = 31;
  static constexpr int32_t kPatch = 32;
  static constexpr int32_t kSchedCreate = 33;
  static constexpr int32_t kSchedRemove = 34;

  // Parameter codes; 4 and 41 to 45 have no keyword.
  static constexpr int32_t kSiteUserName = 1;
  static constexpr int32_t kSitePassword = 2;
  static constexpr int32_t kSiteSection = 3;
  static constexpr int32_t kPackageType = 5;
  static constexpr int32_t kSiteMaxK = 6;
  static constexpr int32_t kSiteMaxPages = 7;
  static constexpr int32_t kSiteMaxPageK = 8;
  static constexpr int32_t kSiteSchedule = 9;
  static constexpr int32_t kScheduleDay = 10;
  static constexpr int32_t kScheduleHour = 11;
  static constexpr int32_t kScheduleMin = 12;
  static constexpr int32_t kScheduleSec = 13;
  static constexpr int32_t kScheduleAmPm = 14;
  static constexpr int32_t kSchedToRemove = 15;
  static constexpr int32_t kFreqHours = 16;
  static constexpr int32_t kFreqMins = 17;
  static constexpr int32_t kFreqDaily = 18;
  static constexpr int32_t kFreqWeekDaily = 19;
  static constexpr int32_t kFreqWeekly = 20;
  static constexpr int32_t kFreqSet = 21;
  static constexpr int32_t kSpecName = 22;
  static constexpr int32_t kSpecPage = 23;
  static constexpr int32_t kSpecDig = 24;
  static constexpr int32_t kSpecInlineExt = 25;
  static constexpr int32_t kSpecDigExt = 26;
  static constexpr int32_t kSpecEdition = 27;
  static constexpr int32_t kSpecNoCache = 28;
  static constexpr int32_t kSpecBoundary = 29;
  static constexpr int32_t kSpecBoundaryHref = 30;
  static constexpr int32_t kSpecAdjuncts = 31;
  static constexpr int32_t kSpecDigMime = 32;
  static constexpr int32_t kSpecInlineMime = 33;
  static constexpr int32_t kTimestamping = 34;
  static constexpr int32_t kOnline = 35;
  static constexpr int32_t kOnlineType = 36;
  static constexpr int32_t kOutCacheTag = 37;
  static constexpr int32_t kInCacheTag = 38;
  static constexpr int32_t kMaxCache = 39;
  static constexpr int32_t kProxy = 40;
  static constexpr int32_t kConnection = 46;
  static constexpr int32_t kConnectName = 47;
  static constexpr int32_t kConnectPassword = 48;
  static constexpr int32_t kLoginUrl = 49;
  static constexpr int32_t kSsimProbe = 50;
  static constexpr int32_t kPackage = 51;
  static constexpr int32_t kUrl = 52;
  static constexpr int32_t kOnSuccess = 53;
  static constexpr int32_t kOnFailure = 54;

  // The name of the command pair and the value that marks a text without a command of its own.
  static constexpr const char* kCommandName = "proxycache";
  static constexpr const char* kIntercept = "intercept";

  // The pair that carries the per-run command token of the program's own pages. It is kept
  // apart (token()) and never reaches the other pairs, so it is not sent on with a recorded
  // login form nor taken for a user variable.
  static constexpr const char* kTokenName = "pc_token";

  // What the pages show in place of a stored password. A command that gives it back for a
  // password keeps the stored one.
  static constexpr const char* kSecretPlaceholder = "********";

  // One command or parameter found: its code and its decoded value.
  struct Entry {
    int32_t code = 0;
    RWCString value;
  };

  // Empty lists; fills both keyword tables when they are empty.
  PCCommand();

  // Parses `text` and appends what it names to the lists. True when the text is a command:
  // its first pair named exactly "proxycache" names a command keyword (that command comes
  // first, with the value "1") or "intercept". Then every pair in order: pairs named
  // "proxycache" in any case are skipped, command keywords are appended to the commands,
  // parameter keywords to the parameters, the token pair is kept as token(), and every other
  // pair is appended to `others` (borrowed, may be null) with name and value URL-escaped
  // again. Keywords are compared ignoring case.
  //
  // Names and values are URL-decoded. An image button sends "name.x" and "name.y": a name
  // that ends in ".x" is read without it, and when the rest holds "/" the keyword is the text
  // before the first "/" and the value the text after it (a button named "pc_package/" and a
  // package URL sends that URL); such a name counts only when it gives a keyword, otherwise
  // the pair keeps its whole name.
  //
  // False when the text is no command. A text that has a "proxycache" pair but cannot be
  // read (a "%" not followed by two hex digits, a command name that is neither a keyword nor
  // "intercept") is also false, and error() says why.
  bool parse(const RWCString& text, XAttrList* others);

  // The value of the first parameter with `code`; false (value untouched) when none.
  bool getParam(int32_t code, RWCString& value) const;

  // True when a parameter with `code` was given.
  bool hasParam(int32_t code) const;

  // The code of `keyword` (ignoring case) in the command table, or 0.
  static int32_t commandCode(const RWCString& keyword);

  // The code of `keyword` (ignoring case) in the parameter table, or 0.
  static int32_t paramCode(const RWCString& keyword);

  // Empties both keyword tables (the end of the program).
  static void clearKeywords();

  // True while the keyword tables are filled.
  static bool keywordsLoaded();

  const std::vector<Entry>& commands() const { return commands_; }

  const std::vector<Entry>& params() const { return params_; }

  // The value of the token pair, empty when the text had none.
  const RWCString& token() const { return token_; }

  // Why a text with a "proxycache" pair was refused; empty otherwise.
  const RWCString& error() const { return error_; }

 private:
  std::vector<Entry> commands_;
  std::vector<Entry> params_;
  RWCString token_;
  RWCString error_;
};

}  // namespace corvia
