// PCPreferences: the user's settings of delivery, loaded at start-up from the registry key
// of oem.cfg's registrypath and saved there at shutdown. Every stored value is a value under
// that key (names compared ignoring case):
//   httpProxy text; PatchWinsock, AggCacher long 0/1; OnlineType long;
//   Timestamping "none"/"top"/"bottom"; InCacheMarkup, OutCacheMarkup text;
//   BrowserAgent, Browser, BrowserType, Connection, ConnName text;
//   CacheGlue text: the dial-up password sealed by the per-user secret store, as base64;
//   StatWinLeft, StatWinTop, statwwshow long; Help, FirstTime long 0/1;
//   LastAggCacheNum long; AutoLaunch long 0/1.
// Booleans are stored as longs (true when not 0). A CacheGlue written before protection
// existed is base64 of the password itself; it is read as such and written back sealed.
// The password never leaves this object in the clear except through cacheGlue().
#pragma once

#include <cstdint>

#include "classlib/RWCString.h"
#include "foundation/XPath.h"
#include "transport/CHttpRequest.h"
#include "transport/XURL.h"

namespace corvia {

// Where the freshness banners go: exactly "bottom" 2, exactly "top" 1, anything else 0.
int32_t parseTimestamping(const RWCString& text);

// 1 "top", 2 "bottom", anything else "none".
RWCString timestampingText(int32_t where);

class PCPreferences {
 public:
  // What became of the stored password at the last load.
  enum class PasswordState {
    kNone,        // nothing stored (or no load yet)
    kProtected,   // a sealed value, opened
    kLegacy,      // an unsealed value from before protection; the next save seals it
    kUnreadable,  // a sealed value that cannot be opened; the password is empty and the
                  // stored value is written back unchanged until a new password is set
  };

  // Every default, markups split.
  PCPreferences();

  PCPreferences(const PCPreferences&) = delete;
  PCPreferences& operator=(const PCPreferences&) = delete;
  virtual ~PCPreferences();

  // Reads the stored values from the registry key `key` (an XRegistry address ending in
  // "/"). A missing key changes nothing; a missing value leaves its field, except that a
  // missing or empty httpProxy clears the upstream proxy.
  void load(const RWCString& key);

  // Writes every stored value under `key`, creating it when missing. False when the key
  // cannot be opened or a value cannot be written (the caller reports it). When the
  // password cannot be sealed (no key), CacheGlue is left as it was.
  bool save(const RWCString& key);

  // Store a markup and split it: the opening part is the first tag ("<[^>]*>"), the closing
  // part the next tag after it. A markup without a tag leaves both parts empty.
  void setInCacheMarkup(const RWCString& text);
  void setOutCacheMarkup(const RWCString& text);

  // `which` 2 the opening part, 3 the closing part, any other the two joined.
  RWCString inCacheMarkup(int32_t which) const;
  RWCString outCacheMarkup(int32_t which) const;

  // The markups as given.
  const RWCString& inCacheMarkupText() const { return inCacheMarkup_; }

  const RWCString& outCacheMarkupText() const { return outCacheMarkup_; }

  XURL& httpProxy() { return httpProxy_; }

  bool& patchWinsock() { return patchWinsock_; }

  bool& aggCacher() { return aggCacher_; }

  // 1: no dial-up (local network); anything else: dial before network work.
  int32_t& onlineType() { return onlineType_; }

  // 0 none, 1 top, 2 bottom.
  int32_t& timestamping() { return timestamping_; }

  RWCString& browserAgent() { return browserAgent_; }

  RWCString& browserPath() { return browser_; }

  RWCString& browserType() { return browserType_; }

  RWCString& connection() { return connection_; }

  RWCString& connName() { return connName_; }

  // The dial-up password in the clear. For the dialer only: never put it in a log, a trace
  // or a page.
  RWCString& cacheGlue() { return cacheGlue_; }

  int32_t& statWinLeft() { return statWinLeft_; }

  int32_t& statWinTop() { return statWinTop_; }

  int32_t& statwwshow() { return statwwshow_; }

  bool& help() { return help_; }

  bool& firstTime() { return firstTime_; }

  int32_t& lastAggCacheNum() { return lastAggCacheNum_; }

  bool& autoLaunch() { return autoLaunch_; }

  PasswordState passwordState() const { return passwordState_; }

  // Run-time state, never stored: whether the pages treat the machine as online, and the
  // user and cache directories (set by start-up).
  bool& online() { return online_; }

  // The page request and the network request the proxy saw last, which pages show.
  CHttpRequest& lastPageRequest() { return lastPageRequest_; }

  CHttpRequest& lastNetworkRequest() { return lastNetworkRequest_; }

  // The reply text of the last command the pages ran, which they show.
  RWCString& commandError() { return commandError_; }

  XPath& userDirectory() { return userDirectory_; }

  XPath& cacheDirectory() { return cacheDirectory_; }

 private:
  struct Markup {
    RWCString open;
    RWCString close;
  };

  static Markup split(const RWCString& text);

  static RWCString part(const Markup& m, int32_t which);

  void readPassword(const RWCString& stored);

  XURL httpProxy_;
  bool patchWinsock_ = false;
  bool aggCacher_ = true;
  int32_t onlineType_ = 1;
  int32_t timestamping_ = 1;
  RWCString inCacheMarkup_;
  Markup inCache_;
  RWCString outCacheMarkup_;
  Markup outCache_;
  RWCString browserAgent_;
  RWCString browser_;
  RWCString browserType_;
  RWCString connection_;
  RWCString connName_;
  RWCString cacheGlue_;
  int32_t statWinLeft_ = -1;
  int32_t statWinTop_ = -1;
  int32_t statwwshow_ = 6;
  bool help_ = false;
  bool firstTime_ = false;
  int32_t lastAggCacheNum_ = 0;
  bool autoLaunch_ = true;

  PasswordState passwordState_ = PasswordState::kNone;
  RWCString unreadableGlue_;  // the stored text of an unreadable password, kept as it was

  bool online_ = false;
  XPath userDirectory_;
  XPath cacheDirectory_;
  CHttpRequest lastPageRequest_;
  CHttpRequest lastNetworkRequest_;
  RWCString commandError_;
};

}  // namespace corvia
