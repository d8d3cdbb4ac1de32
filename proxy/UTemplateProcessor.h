// The page language of the program's own pages.
//  - UTemplateContext: what rendering reads of the application (templates, user variables,
//    subscriptions, categories, schedules, dial-up entries, page values). The shell
//    implements it; the proxy sits below the shell.
//  - UTemplateHook: handles the brace forms of several words ("include").
//  - UTemplateProcessor: the token level. It keeps or drops tokens by the "if" and "else"
//    tags and replaces every brace form "{?...}" by what it asks for. Values that come from
//    outside (user variables, page values) are HTML-escaped when they enter the page; only
//    page values that are markup by design stay raw. Texts written in the template itself
//    (quoted texts, numbers, words that name nothing) are the page's own and stay as they
//    are.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "classlib/RWCString.h"
#include "classlib/RWHashDictionary.h"
#include "transport/UHtmlTokenSink.h"

namespace corvia {

class CHttpRequest;
class UMap;
class UTemplateProcessor;
class USite;
class USiteSpec;
class XInStream;
class XOutStream;

// Where a value came from, which decides how it is written into a page.
enum class TemplateValue : int {
  kUnresolved = 0,  // the word named nothing and stands unchanged
  kLiteral = 1,     // a text of the template itself (quoted text, number)
  kOutside = 2,     // a value from outside: escaped when written
  kMarkup = 3,      // markup by design (the cache markups of the preferences): raw
};

// The page variables by number: 0x00 to 0x25 have a value, 0x26 to 0x33 a truth in
// conditions. 0x16 has no name.
enum class PageVariable : int32_t {
  kProductName = 0x00,
  kHome = 0x01,
  kErrorUrl = 0x02,
  kCommand = 0x03,
  kSubscriptionCount = 0x04,
  kSubTitle = 0x05,
  kSubTitleShort = 0x06,
  kSubCover = 0x07,
  kSiteType = 0x08,
  kSubConfigUrl = 0x09,
  kSubPrettyConfigUrl = 0x0a,
  kSubActivity = 0x0b,
  kSubLastUpdate = 0x0c,
  kSubLastUpdateLength = 0x0d,
  kSubPublications = 0x0e,
  kPageUrl = 0x0f,
  kPageQUrl = 0x10,
  kPageHitCount = 0x11,
  kPageDate = 0x12,
  kPageTitle = 0x13,
  kSubTotalPageSize = 0x14,
  kSubTotalPageCount = 0x15,
  kSitePagesUnread = 0x17,
  kPackageDesc = 0x18,
  kSubForm = 0x19,
  kSiteLoginForm = 0x1a,
  kSiteLogin = 0x1b,
  kSiteError = 0x1c,
  kSiteErrorShort = 0x1d,
  kSiteScheduleDesc = 0x1e,
  kSiteNextUpdate = 0x1f,
  kCommandError = 0x20,
  kCommandErrorShort = 0x21,
  kSectionName = 0x22,
  kSectionChecked = 0x23,
  kLastNetUrl = 0x24,
  kLastNetQUrl = 0x25,
  kSubEmpty = 0x26,
  kSubLive = 0x27,
  kAnyLive = 0x28,
  kIsPageHit = 0x29,
  kIsPageBinary = 0x2a,
  kNoSites = 0x2b,
  kIsPageMap = 0x2c,
  kIsHelp = 0x2d,
  kIs1stTime = 0x2e,
  kIsSiteConfigurable = 0x2f,
  kIsSiteError = 0x30,
  kIsSiteSectioned = 0x31,
  kIsPackageDesign = 0x32,
  kIsSiteUnauthenticated = 0x33,
};

// One entry of the variable table.
struct PageVariableEntry {
  const char* name;
  PageVariable number;
  bool needsSubscription;  // a value variable that has a value only with a subscription

  constexpr bool isCondition() const { return number >= PageVariable::kSubEmpty; }
};

class UTemplateContext {
 public:
  virtual ~UTemplateContext() = default;

  // The document of a template URL (the patch cache first, then the template directory),
  // or null when there is none.
  virtual std::unique_ptr<XInStream> openTemplate(const RWCString& url) = 0;
  // Whether the product configuration keeps templates in memory (read on every load).
  virtual bool templateCaching() = 0;
  virtual const RWCString& templateHost() = 0;
  // The user variables of the page language (names without "$"), shared by every page.
  virtual OrderedHashDict<RWCString, RWCString>& templateVariables() = 0;

  // The subscriptions in database order, and their category texts.
  virtual int32_t siteCount() { return 0; }

  virtual USite* siteAt(int32_t /*i*/) { return nullptr; }

  virtual RWCString siteCategory(USite* /*site*/) { return RWCString(); }

  // The subscriptions the last command concerned, in order.
  virtual int32_t packageCount() { return 0; }

  virtual USite* packageAt(int32_t /*i*/) { return nullptr; }

  // The subscription a fresh page starts with: the one of the current page request, else
  // the first of the package list, else none.
  virtual USite* pageSubscription() { return packageCount() > 0 ? packageAt(0) : nullptr; }

  // Whether the subscription selected the section `name` (ignoring case).
  virtual bool sectionSelected(USite* /*site*/, const RWCString& /*name*/) { return false; }

  // The child sections of the subscription's site description, in order.
  virtual int32_t sectionCount(USite* /*site*/) { return 0; }

  virtual USiteSpec* sectionAt(USite* /*site*/, int32_t /*i*/) { return nullptr; }

  virtual int32_t categoryCount() { return 0; }

  virtual RWCString categoryAt(int32_t /*i*/) { return RWCString(); }

  // A schedule's keyword text and its English description.
  virtual int32_t scheduleCount() { return 0; }

  virtual RWCString scheduleText(int32_t /*i*/) { return RWCString(); }

  virtual RWCString scheduleDescription(int32_t /*i*/) { return RWCString(); }

  virtual int32_t connectionCount() { return 0; }

  virtual RWCString connectionAt(int32_t /*i*/) { return RWCString(); }

  // The subscription's section tree, read from its cache; false when it has none.
  virtual bool loadSectionMap(USite* /*site*/, UMap& /*map*/) { return false; }

  // The current page request that the page variables read and a section list moves from
  // node to node (null: there is none).
  virtual CHttpRequest* currentPageRequest() { return nullptr; }

  // The value of the value variable `variable` for the processor's current subscription
  // and section: its text and where it came from. The processor asks for a variable that
  // needs a subscription only when it has one. kUnresolved leaves the word as it stands.
  virtual TemplateValue variableValue(UTemplateProcessor& /*processor*/,
                                      PageVariable /*variable*/,
                                      RWCString& /*text*/) {
    return TemplateValue::kUnresolved;
  }

  // A named value outside the variable table (preferences, dial-up, the subscription's
  // record, site description and first dig): its text and where it came from; kUnresolved
  // when `name` is none of them or what it needs is missing.
  virtual TemplateValue namedValue(UTemplateProcessor& /*processor*/,
                                   const RWCString& /*name*/,
                                   RWCString& /*text*/) {
    return TemplateValue::kUnresolved;
  }

  // The truth of a condition variable.
  virtual bool conditionValue(UTemplateProcessor& /*processor*/, PageVariable /*variable*/) {
    return false;
  }

  // The command token of this run, which the pages put into their command links and forms
  // (empty: none is added).
  virtual RWCString commandToken() { return RWCString(); }
};

class UTemplateHook {
 public:
  virtual ~UTemplateHook() = default;
  // A brace form of several words, whole, from its first word on.
  virtual void include(UTemplateProcessor& processor,
                       const char* text,
                       int32_t length,
                       XOutStream& out) = 0;
};

class UTemplateProcessor : public UHtmlTokenSink {
 public:
  // Without `site`, the current subscription is the context's page subscription.
  UTemplateProcessor(UTemplateContext& context, USite* site, UTemplateHook* hook);
  UTemplateProcessor(const UTemplateProcessor&) = delete;
  UTemplateProcessor& operator=(const UTemplateProcessor&) = delete;
  ~UTemplateProcessor() override = default;

  void handleToken(int kind, const char* text, int length) override;

  // Writes `text` to the output with its brace forms replaced.
  void expand(std::string_view text);
  // Writes the value of one word (trimmed of blanks) when it is not empty.
  bool variable(std::string_view text);
  // Replaces the word `text` by its value and says where the value came from.
  TemplateValue value(RWCString& text);
  // Evaluates a condition; performs an assignment ":=".
  bool condition(std::string_view text);
  // Splits "object.method(argument)": `text` becomes the object. False when it does not
  // split.
  static bool methodCall(RWCString& text, RWCString& method, RWCString& argument);
  // Decodes the well-formed entities "&lt;", "&gt;", "&amp;", "&quot;" and "&#N;" (N below
  // 128) in one pass from left to right; anything else stays as it is.
  static RWCString decodeEntities(std::string_view text);
  // The entry of the variable table named `name` (exact case), or null.
  static const PageVariableEntry* variableTable(std::string_view name);
  // Removes one double quote at the start and one at the end, where they stand.
  static void stripQuotes(RWCString& text);
  // A value from outside as it may stand in a page, also inside a quoted attribute.
  static RWCString escapeForPage(std::string_view text);

  void setOutput(XOutStream* out) { output_ = out; }

  void clearOutput() { output_ = nullptr; }

  // A brace form still open at the end of a rendering is written as it stands, so that an
  // authoring slip does not empty the rest of the page.
  void finish();

  UTemplateContext& context() { return context_; }

  USite* currentSite() const { return site_; }

  void setCurrentSite(USite* site) { site_ = site; }

  USiteSpec* currentSection() const { return section_; }

  void setCurrentSection(USiteSpec* section) { section_ = section; }

 private:
  void write(std::string_view text);
  void writeValue(const RWCString& text, TemplateValue from);
  // Writes a start tag; a command link gets the command token in its "href", and a form a
  // hidden field with it.
  void writeStartTag(std::string_view text);
  void expandForm(std::string_view inner);

  bool kept() const { return suppressLevel_ == 0; }

  UTemplateContext& context_;
  USite* site_ = nullptr;
  USiteSpec* section_ = nullptr;
  UTemplateHook* hook_ = nullptr;
  XOutStream* output_ = nullptr;
  RWCString pending_;
  int32_t ifLevel_ = 0;
  int32_t suppressLevel_ = 0;
};

}  // namespace corvia
