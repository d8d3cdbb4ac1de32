/*
 * Answers what the page language asks by forwarding each question to the application object, so
 * pages see the live state rather than copies kept here. Lists are read as a count followed by
 * access by index, and no index is checked here: callers keep i from 0 to the count minus 1. The
 * only state of its own is the token flag, which TokenWithheld sets and puts back.
 */
#include "shell/PCTemplateContext.h"

#include "engine/USite.h"
#include "foundation/XInStream.h"
#include "shell/PCApplication.h"
#include "shell/PCOemConfig.h"
#include "transport/XURL.h"

namespace corvia {

// A text that does not parse as an address gives null without reaching the cache manager.
std::unique_ptr<XInStream> PCTemplateContext::openTemplate(const RWCString& url) {
  XURL address;
  if (!address.set(url, XURL::kSetText)) {
    return nullptr;
  }
  return app_.cacheManager()->openDocument(address, false);
}

// Without a configuration, caching counts as on; the null test must stay first, since the second
// half dereferences the pointer.
bool PCTemplateContext::templateCaching() {
  return app_.config() == nullptr || app_.config()->templateCaching();
}

const RWCString& PCTemplateContext::templateHost() {
  return app_.pseudoHost();
}

OrderedHashDict<RWCString, RWCString>& PCTemplateContext::templateVariables() {
  return app_.templateVariables();
}

// Reports 0 when there is no subscription index; this is what keeps a counting loop away from
// siteAt(), which dereferences the index unchecked.
int32_t PCTemplateContext::siteCount() {
  return app_.subscriptions() == nullptr ? 0 : app_.subscriptions()->siteCount();
}

USite* PCTemplateContext::siteAt(int32_t i) {
  return app_.subscriptions()->siteAt(i);
}

int32_t PCTemplateContext::packageCount() {
  return static_cast<int32_t>(app_.packageList().entries());
}

USite* PCTemplateContext::packageAt(int32_t i) {
  return app_.packageList()[static_cast<size_t>(i)];
}

int32_t PCTemplateContext::categoryCount() {
  return app_.categories().entries();
}

RWCString PCTemplateContext::categoryAt(int32_t i) {
  return app_.categories().at(i);
}

int32_t PCTemplateContext::scheduleCount() {
  return static_cast<int32_t>(app_.schedules().entries());
}

RWCString PCTemplateContext::scheduleText(int32_t i) {
  return app_.schedules()[static_cast<size_t>(i)].text();
}

RWCString PCTemplateContext::scheduleDescription(int32_t i) {
  return app_.schedules()[static_cast<size_t>(i)].description();
}

int32_t PCTemplateContext::connectionCount() {
  return app_.connections().entries();
}

RWCString PCTemplateContext::connectionAt(int32_t i) {
  return app_.connections().at(i);
}

// May return null, when nothing matches and the package list is empty.
USite* PCTemplateContext::pageSubscription() {
  const XURL& url = app_.preferences().lastPageRequest().url();
  const PCSiteIndex* sites = app_.subscriptions();
  if (url.scheme() != 0 && sites != nullptr) {
    for (const RWCString& packageUrl :
         {url.text(), url.text(XURL::kFormNoQuery), app_.cacheManager()->cacheNameFor(url)}) {
      if (USite* site = packageUrl.isNull() ? nullptr : sites->findSite(packageUrl)) {
        return site;
      }
    }
  }
  return packageCount() > 0 ? packageAt(0) : nullptr;
}

RWCString PCTemplateContext::siteCategory(USite* site) {
  return site->category();
}

// A find() result of 0 is a hit on the first entry, so the test is >= 0.
bool PCTemplateContext::sectionSelected(USite* site, const RWCString& name) {
  return site->publications().find(name) >= 0;
}

int32_t PCTemplateContext::sectionCount(USite* site) {
  return static_cast<int32_t>(site->description().sections().size());
}

// The section stays owned by the site's description; callers must not delete it.
USiteSpec* PCTemplateContext::sectionAt(USite* site, int32_t i) {
  return site->description().sections()[static_cast<size_t>(i)].get();
}

bool PCTemplateContext::loadSectionMap(USite* site, UMap& map) {
  return site->loadSectionMap(*app_.cacheManager(), map);
}

CHttpRequest* PCTemplateContext::currentPageRequest() {
  return &app_.preferences().lastPageRequest();
}

// Nested TokenWithheld guards each restore the flag they found, so the token returns only when the
// outermost ends.
RWCString PCTemplateContext::commandToken() {
  return tokenWithheld_ ? RWCString() : app_.commandToken().text();
}

}  // namespace corvia
