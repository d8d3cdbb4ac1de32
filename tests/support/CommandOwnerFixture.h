// An application for the command tests: a temporary program directory with a real
// subscription database ("USER/subs.dat") and cache manager, an origin on 127.0.0.1 that
// serves site specifications by path, and an owner that records what the commands ask of the
// application (logger calls, queued and cancelled deliveries, preferences).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/PCSiteDb.h"
#include "engine/USite.h"
#include "proxy/PCCommandOwner.h"
#include "tests/support/DeliveryFixture.h"
#include "tests/support/FakeSiteOwner.h"
#include "tests/support/HttpOrigin.h"
#include "tests/support/SiteSealer.h"

namespace corvia::test {

// The commands' application, which is also the site owner of the subscriptions they make (with
// the patch sponsor "http://127.0.0.1/specs/").
class FakeCommandOwner : public PCCommandOwner, public FakeSiteOwner {
 public:
  FakeCommandOwner(UCacheMgr& manager, std::string userDirectory)
      : FakeSiteOwner(manager, "http://127.0.0.1/specs/", std::move(userDirectory)) {
    db_.setOwner(this);
  }

  // Runs before the members are destroyed, so what the command state still holds in newSites and
  // recordingSite is let go while the database and the lists are alive. Left to the members' own
  // order, state_ would go after db_.
  ~FakeCommandOwner() override {
    state_.newSites.clear();
    state_.recordingSite.reset();
  }

  FakeCommandOwner(const FakeCommandOwner&) = delete;
  FakeCommandOwner& operator=(const FakeCommandOwner&) = delete;

  // PCCommandOwner, as the site owner has them
  UCacheMgr* cacheManager() override { return FakeSiteOwner::cacheManager(); }

  // Both bases declare this function, so the call is qualified to pick the site owner's answer;
  // commands and deliveries then see the same host.
  const RWCString& pseudoHost() override { return FakeSiteOwner::pseudoHost(); }

  PCSiteDb& siteDb() override { return db_; }

  // The object converts to its USiteOwner base, so a subscription made by a command asks this same
  // fake for its cache manager, proxy and patch sponsor.
  USiteOwner* siteOwner() override { return this; }

  PCCommandState& commandState() override { return state_; }

  // A null text is refused before the comparison, so it fails whatever a test has put into token_.
  bool commandTokenMatches(const RWCString& given) override {
    return !given.isNull() && given == token_;
  }

  RWCString commandTokenText() override { return token_; }

  PCSiteList& packageList() override { return packages_; }

  void selectPackages(const std::vector<RWCString>& packages) override {
    // The qualification is needed: inside the class the plain name finds this one-argument member
    // and hides the free function that fills packages_.
    corvia::selectPackages(packages, &db_, active_, packages_);
  }

  PCSiteList& activeDeliveries() override { return active_; }

  // Starts nothing. Each call is recorded but the list takes a site once, so queueing one site
  // twice leaves two entries in queued and one in active_.
  void queueDelivery(USite* site) override {
    queued.push_back(site->packageUrl().str());
    if (!active_.contains(site)) {
      active_.append(site);
    }
  }

  // The request is recorded in either case; with keepRunning set the site stays in active_, as a
  // delivery that has not ended yet.
  void cancelDelivery(USite* site) override {
    cancelled.push_back(site->packageUrl().str());
    if (!keepRunning) {
      active_.remove(site);
    }
  }

  // Takes the site out of both lists, which hold plain pointers and must not keep one to a site
  // that is going away.
  void forgetSite(USite* site) override {
    forgotten.push_back(site->packageUrl().str());
    active_.remove(site);
    packages_.removeAll(site);
  }

  // Joins the parts with single spaces: action "a", code "b" and two selected packages give "a b
  // url1 url2". The packages are those selected at the time of the call, and an empty code still
  // leaves its space.
  void runLogger(const RWCString& action, const RWCString& code, bool withPackages) override {
    std::string line = action.str() + " " + code.str();
    if (withPackages) {
      for (USite* site : packages_) {
        line += " " + site->packageUrl().str();
      }
    }
    logged.push_back(line);
  }

  void runPatcher() override { ++patches; }

  PCScheduleList& schedules() override { return schedules_; }

  OrderedHashDict<RWCString, RWCString>& templateVariables() override { return variables_; }

  void setTimestamping(int32_t where) override { timestamping = where; }

  void setOnline(bool on) override { online = on; }

  void setOnlineType(int32_t type) override { onlineType = type; }

  void setInCacheMarkup(const RWCString& markup) override { inMarkup = markup.str(); }

  void setOutCacheMarkup(const RWCString& markup) override { outMarkup = markup.str(); }

  void setConnection(const RWCString& entry) override { connection = entry.str(); }

  void setConnName(const RWCString& user) override { connName = user.str(); }

  void setConnPassword(const RWCString& password) override { connPassword = password.str(); }

  // Passes the proxy to the site owner's setter, which is not virtual, so that httpProxy() hands
  // later deliveries what a command has set.
  void setHttpProxy(const XURL& proxy) override { FakeSiteOwner::setHttpProxy(proxy); }

  // Stored as 1 or 0 because help starts at -1, which lets a test tell "switched off" from "never
  // called".
  void setHelp(bool on) override { help = on ? 1 : 0; }

  void setFirstTime(bool on) override { firstTime = on ? 1 : 0; }

  void releaseForBrowser() override { ++released; }

  void setCommandError(const RWCString& text) override { commandError = text.str(); }

  const CHttpRequest& currentRequest() override { return current_; }

  void setCurrentRequest(const CHttpRequest& request) override { current_ = request; }

  void recordLastNetworkRequest(const CHttpRequest& request) override { network_ = request; }

  const CHttpRequest& networkRequest() const { return network_; }

  RWCString token_ = "0123456789abcdef0123456789abcdef";
  std::vector<std::string> logged;
  std::vector<std::string> queued;
  std::vector<std::string> cancelled;
  std::vector<std::string> forgotten;
  bool keepRunning = false;  // cancelDelivery leaves running entries in the list
  int patches = 0;
  int32_t timestamping = -1;
  bool online = false;
  int32_t onlineType = -1;
  // The marker differs from an empty text, so a test can see whether a command set an empty value
  // or left the setting alone.
  std::string inMarkup = "<unset>";
  std::string outMarkup = "<unset>";
  std::string connection = "<unset>";
  std::string connName = "<unset>";
  std::string connPassword = "<unset>";
  int help = -1;
  int firstTime = -1;
  int released = 0;
  std::string commandError;

 private:
  PCCommandState state_;
  PCSiteList packages_;
  PCSiteList active_;
  PCScheduleList schedules_;
  OrderedHashDict<RWCString, RWCString> variables_{64};
  CHttpRequest current_;
  CHttpRequest network_;

 public:
  // Declared last: its subscriptions go before the state and lists above.
  PCSiteDb db_;
};

// A program directory with USER and CACHE, the owner above over it and an
// origin that answers by path (404 for anything else).
class CommandOwnerFixture : public DeliveryFixture {
 protected:
  CommandOwnerFixture() {
    // USER has to exist before the database is opened on it below; the base fixture has already
    // made the root and CACHE.
    std::filesystem::create_directories(root() + "/USER");
    origin_.setRouter([this](const HttpOrigin::Request& r) { return route(r); });
    owner_.db_.openUserDirectory(root() + "/USER");
  }

  HttpOrigin::Script route(const HttpOrigin::Request& request) {
    // Guards pages_ against serveHtml; the reply is copied out while the lock is held.
    std::lock_guard<std::mutex> lock(mutex_);
    // The whole target must match: with only "/a" served, a request for "/a/" gets the 404.
    auto it = pages_.find(request.target);
    if (it == pages_.end()) {
      return HttpOrigin::Script::reply(404, "Not Found", "gone");
    }
    return it->second;
  }

  void serveHtml(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Assigning replaces an earlier page of the same path, so a test can change the content
    // between two deliveries.
    pages_[path] = HttpOrigin::Script::reply(200, "OK", body, {{"Content-Type", "text/html"}});
  }

  std::string url(const std::string& path) const { return origin_.url(path); }

  // A subscription stored in the database, with no delivery.
  USite* addSite(const std::string& packageUrl, const std::string& category = "News") {
    auto site = std::make_unique<USite>();
    site->init(packageUrl, category);
    site->description().setName("Site");
    // Taken before the move, which leaves site empty. The database owns the subscription, so
    // callers must not delete the returned pointer.
    USite* raw = site.get();
    owner_.db_.insert(std::move(site), true);
    return raw;
  }

  FakeSealer sealer_;
  HttpOrigin origin_;
  std::mutex mutex_;
  std::map<std::string, HttpOrigin::Script> pages_;
  // Declared last, so it is destroyed first, ahead of the origin; manager_ belongs to the base
  // fixture and outlives it.
  FakeCommandOwner owner_{manager_, root() + "/USER"};
};

}  // namespace corvia::test
