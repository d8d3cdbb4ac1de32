// PCTemplateContext: what the page language reads of the application: the templates through
// the cache manager (the patch cache first, then the template directory), the user
// variables, the subscriptions, the package list, the categories, the schedules and the
// dial-up entries.
#pragma once

#include <cstdint>
#include <memory>

#include "proxy/UTemplateProcessor.h"

namespace corvia {

class PCApplication;

class PCTemplateContext : public UTemplateContext {
 public:
  explicit PCTemplateContext(PCApplication& app) : app_(app) {}

  std::unique_ptr<XInStream> openTemplate(const RWCString& url) override;
  bool templateCaching() override;
  const RWCString& templateHost() override;
  OrderedHashDict<RWCString, RWCString>& templateVariables() override;
  int32_t siteCount() override;
  USite* siteAt(int32_t i) override;
  int32_t packageCount() override;
  USite* packageAt(int32_t i) override;
  int32_t categoryCount() override;
  RWCString categoryAt(int32_t i) override;
  int32_t scheduleCount() override;
  RWCString scheduleText(int32_t i) override;
  RWCString scheduleDescription(int32_t i) override;
  int32_t connectionCount() override;
  RWCString connectionAt(int32_t i) override;

 private:
  PCApplication& app_;
};

}  // namespace corvia
