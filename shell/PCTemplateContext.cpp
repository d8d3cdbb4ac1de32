#include "shell/PCTemplateContext.h"

#include "foundation/XInStream.h"
#include "shell/PCApplication.h"
#include "shell/PCOemConfig.h"
#include "transport/XURL.h"

namespace corvia {

std::unique_ptr<XInStream> PCTemplateContext::openTemplate(const RWCString& url) {
  XURL address;
  if (!address.set(url, XURL::kSetText)) {
    return nullptr;
  }
  return app_.cacheManager()->openDocument(address, false);
}

bool PCTemplateContext::templateCaching() {
  return app_.config() == nullptr || app_.config()->templateCaching();
}

const RWCString& PCTemplateContext::templateHost() {
  return app_.pseudoHost();
}

OrderedHashDict<RWCString, RWCString>& PCTemplateContext::templateVariables() {
  return app_.templateVariables();
}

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

}  // namespace corvia
