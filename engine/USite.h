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
#include "engine/USchedule.h"
#include "engine/USession.h"
#include "engine/USiteSpec.h"
#include "foundation/XStringList.h"
#include "foundation/XTime.h"
#include "platform/SecretStore.h"
#include "transport/CHttpRequest.h"

namespace corvia {

class UCacheMgr;
class XInStream;
class XOutStream;

// Seals and opens the credential values of a record; the platform's secret store unless a
// test installs its own.
struct USiteSealer {
  std::function<platform::ProtectResult(std::string_view plain, std::string& blob)> protect;
  std::function<platform::UnprotectResult(std::string_view blob, std::string& plain)> unprotect;
};

class USite {
 public:
  // The category a record of the oldest form (with a bare "type") is given.
  static constexpr const char* kPersonalCategory = "Personal";

  USite();
  virtual ~USite();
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

  // Busy: a delivery holds the session open.
  bool isBusy() const { return session_.isOpen(); }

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

  // Removes the site's cache through `manager` and forgets its counts and error.
  void emptyCache(UCacheMgr& manager);

  // A section with an empty name is always delivered; another one when its name is among
  // the publications (ignoring case).
  bool accept(const USiteSpec& section) const;

  const RWCString& packageUrl() const { return packageUrl_; }

  // The name the database sorts by: the specification's name.
  const RWCString& name() const { return spec_->name(); }

  USiteSpec& spec() { return *spec_; }

  const USiteSpec& spec() const { return *spec_; }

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
  // The sealed, base64 form of `plain` for the record; the empty text for an empty value.
  static RWCString seal(const RWCString& plain);

  // Reads a sealed value: the opened secret, or `legacy` (the unsealed reading of the
  // value) when it was stored before sealing existed. A sealed value that cannot be opened
  // gives nothing (and `unreadable` is set).
  static RWCString unseal(const RWCString& value,
                          const std::function<RWCString(const RWCString&)>& legacy,
                          bool& unreadable);

  USession session_;
  std::unique_ptr<USiteSpec> spec_;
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
