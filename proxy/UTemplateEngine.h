// The block level of the page language: finding a template (kept in memory when the product
// configuration says so), expanding its "repeat" blocks once per item and its "include"
// forms, and handing every other token to the page processor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "classlib/RWCString.h"
#include "foundation/XSubStream.h"
#include "proxy/UTemplateProcessor.h"
#include "transport/UHtmlScanner.h"

namespace corvia {

class UMap;
class XMemoryStream;

// One "repeat" block inside a template stream, read again from its start for every item.
class UTemplateBlockStream : public XSubStream {
 public:
  using XSubStream::XSubStream;
};

// Finds tags in a template stream with the HTML scanner, handing the tokens before them to a
// sink. Tokens are handed on whole, however long.
class UTemplateTagReader {
 public:
  // Reads up to the start tag `name` (kind kTokenStartTag) or up to the end tag `name` that
  // matches (kind kTokenEndTag; start and end tags of that name in between are counted). The
  // found tag is not handed on; every other token goes to `sink` when there is one (tags
  // without their "<", "</" and ">"). False at the end of the stream.
  bool findTag(XInStream& in, int kind, const char* name, UHtmlTokenSink* sink);

  // The text of the tag just found.
  const RWCString& currentTag() const { return text_; }

 private:
  UHtmlScanner scanner_;
  RWCString text_;
};

class UTemplateEngine : public UTemplateHook {
 public:
  // Includes nested deeper than this end with an error text in the page.
  static constexpr int32_t kMaxIncludeDepth = 16;

  UTemplateEngine();
  UTemplateEngine(const UTemplateEngine&) = delete;
  UTemplateEngine& operator=(const UTemplateEngine&) = delete;
  ~UTemplateEngine() override;

  // The application that rendering reads; borrowed, set once at start-up.
  void setContext(UTemplateContext* context) { context_ = context; }

  // Renders the template `name` (a plain name in the template directory, or a whole URL)
  // into `out` with a fresh processor. False when the template cannot be read.
  bool render(XOutStream& out, const RWCString& name);
  bool load(XOutStream& out, UTemplateProcessor& processor, const RWCString& name);
  // True when the template `name` can be read (with caching on it is kept in memory now).
  bool exists(const RWCString& name);
  // Expands a template or block stream from its start.
  void expand(XOutStream& out, UTemplateProcessor& processor, XInStream& in);
  void expandRepeat(XOutStream& out,
                    UTemplateProcessor& processor,
                    const RWCString& tagText,
                    XInStream& block);
  // The nested list of the item "indexpage": the block once per page of `map`, "<UL>" and
  // "</UL>" around the deeper levels, with the current page request moved to each page and
  // put back afterwards.
  void sectionList(XOutStream& out, UTemplateProcessor& processor, UMap& map, XInStream& block);
  void include(UTemplateProcessor& processor,
               const char* text,
               int32_t length,
               XOutStream& out) override;
  void clearCache();

  // A name that may come from a request: letters, digits, '.', '_' and '-', not beginning
  // with '.'.
  static bool isPlainTemplateName(const RWCString& name);

 private:
  // Expands the block once for each of `count` subscriptions, each as the current one.
  void repeatOverSites(XOutStream& out,
                       UTemplateProcessor& processor,
                       XInStream& block,
                       const RWCString& filter,
                       int32_t count,
                       USite* (UTemplateContext::*site)(int32_t));

  // The template's URL for the context.
  RWCString templateUrl(const RWCString& name) const;
  // The cached copy of the template, read now when it is not cached yet; null when the
  // template cannot be read.
  XMemoryStream* cached(const RWCString& name);

  UTemplateContext* context_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<XMemoryStream>> cache_;
  int32_t depth_ = 0;
};

}  // namespace corvia
