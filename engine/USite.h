// USite: one subscription (a "package"): the URL of the site's specification, the
// subscriber's settings for it (credentials, selected sections, limits, schedule,
// category), the statistics of its last delivery and its last error. It is stored as one
// record: an attribute line, ended by CR LF, followed by the site specification (lines
// ended by LF). The line's pairs, in this order:
//
//   sponsor=<package URL>  eusername=<base64 user name>  epassword=<base64 sealed password>
//   [error=] [configversion=] [category=] [lastupd="YYYY MM DD hh mm ss" (local time)]
//   updlength= pagesize= maxk= maxpages= maxpagek= pagecount=   (decimal, always)
//   publication=<section>   (once per selected section)
//   [loginmethod= loginurl= logincontent= loginrequest=]   (when a login request is set)
//   [updschedule=<schedule text>]                          (when the kind is not never)
//
// "logincontent" and "loginrequest" hold the URL-escaped body and header text, sealed for
// the current user like the password and written as base64. Older records with unsealed
// values are still read. Values are quoted when they hold a blank or "="; a '"' in a value
// is written as "'", so no value can add a pair.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "classlib/RWCString.h"
#include "engine/UFetchNode.h"
#include "engine/USchedule.h"
#include "engine/USession.h"
#include "engine/USiteSpec.h"
#include "foundation/XStringList.h"
#include "foundation/XTime.h"
#include "platform/SecretStore.h"
#include "transport/CHttpRequest.h"
#include "transport/UCookie.h"
#include "transport/UEventSink.h"
#include "transport/UListener.h"

namespace corvia {

class CHttpSocket;
class UCacheMgr;
class UDialer;
class UFetchRequest;
class ULinkAttrTable;
class UMap;
class XInStream;
class XOutStream;

// What a site needs of the application while it delivers itself. The names and types
// match those the proxy's owner gives, so that one application object serves both.
class USiteOwner {
 public:
  virtual ~USiteOwner() = default;

  // Never null.
  virtual UCacheMgr* cacheManager() = 0;

  virtual ULinkAttrTable& linkAttrTable() = 0;

  // The host name of the program's own pages.
  virtual const RWCString& pseudoHost() = 0;

  // The user agent last seen from the user's browser.
  virtual const RWCString& browserAgent() = 0;

  // The upstream proxy; empty for none.
  virtual const XURL& httpProxy() = 0;

  // The sponsor of the one cache that keeps every specification and form, and the
  // version the product reports.
  virtual RWCString deliveryPatchSponsor() = 0;
  virtual RWCString deliveryVersion() = 0;

  // The dial-up connection deliveries use; null on a local network.
  virtual UDialer* deliveryDialer() = 0;

  // The user directory (no trailing '/'), where the subscriber's own packages live.
  virtual std::string userDirectoryPath() = 0;
};

// Seals and opens the credential values of a record; the platform's secret store unless a
// test installs its own.
struct USiteSealer {
  std::function<platform::ProtectResult(std::string_view plain, std::string& blob)> protect;
  std::function<platform::UnprotectResult(std::string_view blob, std::string& plain)> unprotect;
};

class USite : public UListener, public UEventSink, public USectionFilter {
 public:
  // Delivery events: the specification, the configuration form and the login form were
  // fetched, the login answer is complete, the content phase ended.
  static constexpr int kEventContent = 3000;
  static constexpr int kEventSpecification = 3001;
  static constexpr int kEventConfigurationForm = 3002;
  static constexpr int kEventLoginForm = 3003;
  static constexpr int kEventLoginAnswer = 3004;

  // The user agent of the specification phase and of logins.
  static constexpr const char* kClassicAgent = "Mozilla/1.22 (Windows; I; 32bit)";
  static constexpr const char* kAuthenticatorAgent = "Velko Authenticator/1.0 (Windows; 32bit)";
  static constexpr const char* kPageAccept =
      "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  static constexpr const char* kInlineAccept =
      "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg,*/*";

  // Told once when a delivery ends; it may delete the site.
  using Callback = std::function<void(USite*)>;

  // The category a record of the oldest form (with a bare "type") is given.
  static constexpr const char* kPersonalCategory = "Personal";

  USite();
  ~USite() override;
  USite(const USite&) = delete;
  USite& operator=(const USite&) = delete;

  // Stores the package URL and category of a new subscription.
  void init(const RWCString& packageUrl, const RWCString& category);

  // Back to a new subscription's state: the delivery objects are deleted, the counts,
  // limits, texts and credentials emptied, and the specification replaced by an empty one.
  void reset();

  // Writes the record (see the top of this file).
  void write(XOutStream& out) const;

  // Reads one record from `in`, left just behind its specification. Empty lines before the
  // record are skipped. False when the stream ends before the line or right after it, or
  // when the specification does not parse; the fields read from the line stay then.
  bool read(XInStream& in);

  // The application the site delivers for (borrowed; null until set).
  void setOwner(USiteOwner* owner) { owner_ = owner; }

  USiteOwner* owner() const { return owner_; }

  // Starts a delivery: the specification, then its configuration and login forms, then
  // (with `full`) the stored login request and the content. `callback` is told exactly
  // once when it ends, possibly before deliver returns; nothing of the site is touched
  // after it. False (and nobody is told) when the site is busy, has no owner, or its
  // session cannot be opened (the error text says why).
  bool deliver(bool full, Callback callback);

  // Aborts a running delivery; it ends with the "User canceled" text. Nothing when idle.
  void abort();

  // Fills `options` with the fetch options of this site's deliveries.
  void defaultRequest(UFetchRequest& options);

  // UListener: the delivery events above (value: the fetch result or the tree's result).
  void notify(int event, int value) override;

  // UEventSink: the end of the login request becomes kEventLoginAnswer.
  void notify(CHttpSocket* source, int event, int code) override;

  const UCookieList& cookies() const { return cookies_; }

  // True for the subscriber's own packages: directory "/USER/" (ignoring case).
  bool isUserPackage() const;

  // Rewrites the specification into its file in the user directory. Only packages of the
  // program's own host in "/USER/" have such a file, and only a plain page name
  // ("name.htm", letters, digits, '_', '.', '-') is written; false otherwise and when the
  // file cannot be replaced.
  bool writeSpecFile() const;

  // Busy: a delivery holds the session open, a login runs or the fetch tree exists.
  bool isBusy() const {
    return session_.isOpen() || loginSocket_ != nullptr || fetchTree_ != nullptr;
  }

  // Not busy and the schedule is due.
  bool isDue() const { return !isBusy() && schedule_.isDue(); }

  // Hands the site to `queue` (the delivery queue), then advances the schedule.
  void deliverScheduled(const std::function<void(USite*)>& queue);

  // Copies the schedule's anchor, kind and next due time.
  void setSchedule(const USchedule& schedule) { schedule_ = schedule; }

  const USchedule& schedule() const { return schedule_; }

  // Ends a running delivery without calling anyone back: the session is aborted and
  // closed. Nothing when the site is idle.
  void stopDelivery();

  // Fills `map` with the tree of the pages in the site's cache (UCache::loadMap); false
  // when the site has no cache.
  bool loadSectionMap(UCacheMgr& manager, UMap& map) const;

  // Removes the site's cache through `manager` and forgets its counts and error.
  void emptyCache(UCacheMgr& manager);

  // USectionFilter: a section with an empty name is always delivered; another one when its
  // name is among the publications (ignoring case).
  bool accept(const USiteSpec& section) override;

  const RWCString& packageUrl() const { return packageUrl_; }

  // The name the database sorts by: the specification's name.
  const RWCString& name() const { return description_->name(); }

  USiteSpec& description() { return *description_; }

  const USiteSpec& description() const { return *description_; }

  const RWCString& category() const { return category_; }

  void setCategory(const RWCString& category) { category_ = category; }

  const RWCString& userName() const { return userName_; }

  const RWCString& password() const { return password_; }

  // Stores the credentials as the user gave them.
  void setCredentials(const RWCString& userName, const RWCString& password);

  XStringList& publications() { return publications_; }

  const XStringList& publications() const { return publications_; }

  CHttpRequest& loginRequest() { return loginRequest_; }

  // True when the stored login request has a method and a URL.
  bool hasLoginRequest() const;

  const RWCString& error() const { return error_; }

  void setError(const RWCString& text) { error_ = text; }

  const RWCString& configVersion() const { return configVersion_; }

  void setConfigVersion(const RWCString& text) { configVersion_ = text; }

  XTime lastUpdate() const { return lastUpdate_; }

  void setLastUpdate(XTime time) { lastUpdate_ = time; }

  XTimeSpan updateLength() const { return updateLength_; }

  void setUpdateLength(XTimeSpan span) { updateLength_ = span; }

  int32_t pageCount() const { return pageCount_; }

  int32_t pageSize() const { return pageSize_; }

  int32_t maxPages() const { return maxPages_; }

  int32_t maxKB() const { return maxKB_; }

  int32_t maxPageKB() const { return maxPageKB_; }

  void setCounts(int32_t pageCount, int32_t pageSize) {
    pageCount_ = pageCount;
    pageSize_ = pageSize;
  }

  void setLimits(int32_t maxPages, int32_t maxKB, int32_t maxPageKB) {
    maxPages_ = maxPages;
    maxKB_ = maxKB;
    maxPageKB_ = maxPageKB;
  }

  USession& session() { return session_; }

  // Test seam: replaces how credential values are sealed and opened (empty functions put
  // the platform's secret store back).
  static void setSealer(USiteSealer sealer);

 private:
  void onSpecification(int result);
  void onForm(int event, int result);
  void loginOrCrawl();
  void login();
  void onLoginAnswer();
  void crawl();
  void endOfDelivery(int value);
  void request(const XURL& url, int event);

  // The next step of the first phase after the site document or a form: the next form, the
  // login and content with a full delivery, else the end.
  void afterSpecificationStep(bool formsDone, bool loginFormDone);

  // Ends the delivery with `error`: the session is closed and the callback told. The last
  // thing the caller does.
  void finish(const RWCString& error);

  // The sealed, base64 form of `plain` for the record; the empty text for an empty value.
  static RWCString seal(const RWCString& plain);

  // Reads a sealed value: the opened secret, or `legacy` (the unsealed reading of the
  // value) when it was stored before sealing existed. A sealed value that cannot be opened
  // gives nothing (and `unreadable` is set).
  static RWCString unseal(const RWCString& value,
                          const std::function<RWCString(const RWCString&)>& legacy,
                          bool& unreadable);

  USiteOwner* owner_ = nullptr;
  Callback callback_;
  bool full_ = false;
  bool aborted_ = false;
  std::unique_ptr<UFetchNode> fetchTree_;
  std::unique_ptr<CHttpSocket> loginSocket_;
  std::unique_ptr<XOutStream> loginSink_;  // discards the login answer's body
  UCookieList cookies_;
  USession session_;
  std::unique_ptr<USiteSpec> description_;
  CHttpRequest loginRequest_;
  RWCString packageUrl_;
  RWCString category_;
  RWCString userName_;
  RWCString password_;
  // The record's sealed password when it could not be opened (another user's key, a lost
  // key file): written back unchanged until a new password is set, so that it is not lost.
  RWCString unreadablePassword_;
  XStringList publications_;
  int32_t pageCount_ = 0;
  int32_t pageSize_ = 0;
  int32_t maxPages_ = 0;
  int32_t maxKB_ = 0;
  int32_t maxPageKB_ = 0;
  RWCString error_;
  RWCString configVersion_;
  XTime lastUpdate_;
  XTimeSpan updateLength_;
  USchedule schedule_;
};

}  // namespace corvia
