// PCTemplateContext: what the page language reads of the application: the templates through
// the cache manager (the patch cache first, then the template directory), the user
// variables, the subscriptions, the package list, the categories, the schedules, the
// dial-up entries, the section trees of the caches, and the values of the page variables
// (PCPageVariables.cpp). Stored passwords are never given: the pages get
// PCCommand::kSecretPlaceholder.
#pragma once

#include <cstdint>
#include <memory>

#include "proxy/UTemplateProcessor.h"

namespace corvia {

class PCApplication;

class PCTemplateContext : public UTemplateContext {
 public:
  explicit PCTemplateContext(PCApplication& app) : app_(app) {}

  // While it lives, the context gives no command token (commandToken() is empty), so that what
  // is rendered then carries none: not in its links, its forms or the "commandtoken" value.
  class TokenWithheld {
   public:
    explicit TokenWithheld(PCTemplateContext& context)
        : context_(context), before_(context.tokenWithheld_) {
      context_.tokenWithheld_ = true;
    }

    ~TokenWithheld() { context_.tokenWithheld_ = before_; }

    TokenWithheld(const TokenWithheld&) = delete;
    TokenWithheld& operator=(const TokenWithheld&) = delete;

   private:
    PCTemplateContext& context_;
    const bool before_;
  };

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

  // The subscription of the current page request: the one whose package URL is the page
  // URL, or that URL without query and fragment, or the sponsor of the cache holding it;
  // else the first of the package list.
  USite* pageSubscription() override;
  RWCString siteCategory(USite* site) override;
  bool sectionSelected(USite* site, const RWCString& name) override;
  int32_t sectionCount(USite* site) override;
  USiteSpec* sectionAt(USite* site, int32_t i) override;
  bool loadSectionMap(USite* site, UMap& map) override;
  CHttpRequest* currentPageRequest() override;
  TemplateValue variableValue(UTemplateProcessor& processor,
                              PageVariable variable,
                              RWCString& text) override;
  TemplateValue namedValue(UTemplateProcessor& processor,
                           const RWCString& name,
                           RWCString& text) override;
  bool conditionValue(UTemplateProcessor& processor, PageVariable variable) override;
  RWCString commandToken() override;

 private:
  // The dial-up and preference words of the named values; kUnresolved for other names.
  TemplateValue preferenceValue(const RWCString& name, RWCString& text);
  // The words of the subscription's record, site description and first dig.
  TemplateValue subscriptionValue(USite& site, const RWCString& name, RWCString& text);

  PCApplication& app_;
  bool tokenWithheld_ = false;
};

}  // namespace corvia
