/*
 * Renders a page template by finding its document, expanding "repeat" blocks once per item and
 * passing the other tokens to a page processor. Control runs from render through load to expand;
 * expand hands a block to expandRepeat, which calls expand again on that block, so blocks nest by
 * recursion. An include form comes back from the processor into include and from there into
 * render, and depth_ bounds that loop. The context has to be set first: render and exists test it,
 * while load and what it calls use it directly.
 */
#include "proxy/UTemplateEngine.h"

#include <utility>

#include "engine/UMap.h"
#include "foundation/XBufferedReader.h"
#include "foundation/XMemoryStream.h"
#include "transport/CHttpRequest.h"

namespace corvia {

namespace {

// Keeps the include depth of an engine for the time of one rendering.
class DepthGuard {
 public:
  // Counting up here and down in the destructor keeps the depth right on each way out of the
  // scope, early returns and exceptions included.
  explicit DepthGuard(int32_t& depth) : depth_(depth) { ++depth_; }

  // A copy would count down a second time for a single count up.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

  ~DepthGuard() { --depth_; }

 private:
  int32_t& depth_;
};

void writeText(XOutStream& out, const RWCString& text) {
  out.write(text.data(), static_cast<int32_t>(text.length()));
}

// The name of the user variable that the attribute of a "repeat" tag names (its first
// character, the "$", removed), or of `fallback` without the attribute.
RWCString variableName(const RWCString& tagText, const char* attribute, const char* fallback) {
  RWCString name;
  if (!UHtmlScanner::getAttribute(tagText, attribute, name)) {
    name = fallback;
  }
  // With var="$item" the result is "item", the key under which the processor's value() looks a
  // variable up after dropping the same "$". An empty attribute has no first character to drop and
  // is returned as it is.
  return name.isNull() ? name : name(1, name.length() - 1);
}

}  // namespace

// Pulls tokens from the scanner until the wanted tag turns up. When an end tag is wanted, depth
// counts the start tags of the same name passed on the way, so for "repeat, repeat, end, end"
// after an opening tag the first two ends bring depth from 2 to 0 and the next end is the match.
bool UTemplateTagReader::findTag(XInStream& in, int kind, const char* name, UHtmlTokenSink* sink) {
  int32_t depth = 0;
  for (;;) {
    const int got = scanner_.nextToken(in, text_);
    const auto length = static_cast<int>(text_.length());
    if (got == 0) {
      // A tag cut off by the end of the template is kept as text.
      if (sink != nullptr && !text_.isNull()) {
        // The scanner's tag text comes without its "<", which is put back so that the fragment
        // reads as it did in the template.
        const RWCString rest = "<" + text_;
        sink->handleToken(kTokenText, rest.data(), static_cast<int>(rest.length()));
      }
      return false;
    }
    if (got == kTokenStartTag && UHtmlScanner::isTag(text_, name) > 0) {
      if (kind == kTokenStartTag) {
        return true;
      }
      ++depth;
    } else if (got == kTokenEndTag && UHtmlScanner::isTag(text_, name) > 0) {
      if (kind == kTokenEndTag && depth == 0) {
        return true;
      }
      --depth;
    }
    if (sink != nullptr) {
      sink->handleToken(got, text_.data(), length);
    }
  }
}

UTemplateEngine::UTemplateEngine() = default;

UTemplateEngine::~UTemplateEngine() {
  clearCache();
}

// Slashes, colons, blanks and percent signs all fail the test, so a passing name is a single path
// segment. An empty name fails too.
bool UTemplateEngine::isPlainTemplateName(const RWCString& name) {
  if (name.isNull() || name[0] == '.') {
    return false;
  }
  for (char c : name.view()) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// Each call works with its own processor, so open "if" levels and half-read forms of an including
// page do not leak into the included one. Template variables live in the context and are shared
// between them.
bool UTemplateEngine::render(XOutStream& out, const RWCString& name) {
  if (context_ == nullptr) {
    return false;
  }
  // The test comes before the guard counts up, so depths 0 to 15 render and a sixteenth nested
  // include gets the error text. This is what ends a template that includes itself.
  if (depth_ >= kMaxIncludeDepth) {
    writeText(out, "Templates nested too deeply:" + UTemplateProcessor::escapeForPage(name.view()));
    return false;
  }
  const DepthGuard guard(depth_);
  UTemplateProcessor processor(*context_, nullptr, this);
  const bool found = load(out, processor, name);
  // expand leaves the processor without an output, so it is set once more for finish(), which may
  // still have the start of an unclosed form to write.
  processor.setOutput(&out);
  processor.finish();
  processor.clearOutput();
  return found;
}

RWCString UTemplateEngine::templateUrl(const RWCString& name) const {
  return name.contains("://") ? name : "http://" + context_->templateHost() + "/template/" + name;
}

// The returned stream belongs to cache_ and stays valid until clearCache(), even when later
// insertions rehash the map, because the map holds pointers. A failed read is not remembered, so
// the next call tries again.
XMemoryStream* UTemplateEngine::cached(const RWCString& name) {
  auto it = cache_.find(name.str());
  if (it == cache_.end()) {
    std::unique_ptr<XInStream> document = context_->openTemplate(templateUrl(name));
    if (document == nullptr) {
      return nullptr;
    }
    auto copy = std::make_unique<XMemoryStream>();
    document->copyTo(*copy);
    it = cache_.emplace(name.str(), std::move(copy)).first;
  }
  return it->second.get();
}

bool UTemplateEngine::exists(const RWCString& name) {
  if (context_ == nullptr) {
    return false;
  }
  if (context_->templateCaching()) {
    return cached(name) != nullptr;
  }
  return context_->openTemplate(templateUrl(name)) != nullptr;
}

bool UTemplateEngine::load(XOutStream& out, UTemplateProcessor& processor, const RWCString& name) {
  if (context_->templateCaching()) {
    XMemoryStream* copy = cached(name);
    if (copy == nullptr) {
      writeText(out, "Unable to find template:" + UTemplateProcessor::escapeForPage(name.view()));
      return false;
    }
    // Every rendering reads the cached copy through its own position, so a template that
    // is included while it is being expanded does not disturb the outer expansion.
    XSubStream view(*copy, 0, copy->size());
    expand(out, processor, view);
    return true;
  }
  std::unique_ptr<XInStream> document = context_->openTemplate(templateUrl(name));
  if (document == nullptr) {
    return false;
  }
  XBufferedReader reader(*document, 2048);
  expand(out, processor, reader);
  return true;
}

// Alternates between two searches: tokens up to a "repeat" start tag go to the processor, then the
// matching end tag is sought with no sink, which only measures the block. Needs a stream that can
// seek, as a block is read again for each item.
void UTemplateEngine::expand(XOutStream& out, UTemplateProcessor& processor, XInStream& in) {
  in.rewind();
  processor.setOutput(&out);
  UTemplateTagReader reader;
  while (reader.findTag(in, kTokenStartTag, "repeat", &processor)) {
    // A copy is needed, because the next findTag overwrites the reader's text.
    const RWCString tagText = reader.currentTag();
    const int32_t start = in.position();
    // Without a matching end tag the expansion stops here, and what followed the start tag is not
    // written.
    if (!reader.findTag(in, kTokenEndTag, "repeat", nullptr)) {
      break;
    }
    const int32_t after = in.position();
    // The position is just past the end tag, whose text lacks "</" and ">", hence the 3. With
    // "repeat" (6 characters) ending at 100, the block ends at 100 - 6 - 3 = 91.
    const int32_t end = after - static_cast<int32_t>(reader.currentTag().length()) - 3;
    UTemplateBlockStream block(in, start, end - start);
    processor.clearOutput();
    expandRepeat(out, processor, tagText, block);
    // The block reads through the same stream and has moved its position, so reading has to resume
    // explicitly behind the end tag.
    in.seek(after);
    processor.setOutput(&out);
  }
  processor.clearOutput();
}

// The member pointer picks the list, siteAt or packageAt, so both kinds of items share one loop.
// The former current subscription is put back after each round.
void UTemplateEngine::repeatOverSites(XOutStream& out,
                                      UTemplateProcessor& processor,
                                      XInStream& block,
                                      const RWCString& filter,
                                      int32_t count,
                                      USite* (UTemplateContext::*site)(int32_t)) {
  USite* const saved = processor.currentSite();
  for (int32_t i = 0; i < count; ++i) {
    USite* const each = (context_->*site)(i);
    // The test is a substring search of the category within the filter, so a filter can name
    // several categories, as in "news,sports". A null filter lets each item pass.
    if (!filter.isNull() && !filter.contains(context_->siteCategory(each))) {
      continue;
    }
    processor.setCurrentSite(each);
    expand(out, processor, block);
    processor.setCurrentSite(saved);
  }
}

void UTemplateEngine::expandRepeat(XOutStream& out,
                                   UTemplateProcessor& processor,
                                   const RWCString& tagText,
                                   XInStream& block) {
  RWCString item;
  if (!UHtmlScanner::getAttribute(tagText, "item", item)) {
    return;
  }
  // Item names are compared in lower case, so "IndexPage" works as well. An unknown item produces
  // nothing.
  item.toLower();
  OrderedHashDict<RWCString, RWCString>& variables = context_->templateVariables();
  if (item == "site") {
    RWCString filter;
    UHtmlScanner::getAttribute(tagText, "sitetype", filter);
    if (!filter.isNull()) {
      // The attribute may be a variable or a quoted literal; value() can return it in quotes,
      // which would otherwise become part of the filter.
      processor.value(filter);
      UTemplateProcessor::stripQuotes(filter);
    }
    repeatOverSites(out, processor, block, filter, context_->siteCount(),
                    &UTemplateContext::siteAt);
  } else if (item == "selectpublications") {
    repeatOverSites(out, processor, block, RWCString(), context_->packageCount(),
                    &UTemplateContext::packageAt);
  } else if (item == "category" || item == "connection") {
    const bool category = item == "category";
    const RWCString name = variableName(tagText, "var", category ? "$category" : "$connection");
    const int32_t count = category ? context_->categoryCount() : context_->connectionCount();
    for (int32_t i = 0; i < count; ++i) {
      // The block reads the item through this variable. It is not removed after the loop, so later
      // parts of the page can still see it.
      variables.insertKeyAndValue(name,
                                  category ? context_->categoryAt(i) : context_->connectionAt(i));
      expand(out, processor, block);
    }
  } else if (item == "schedule") {
    const RWCString name = variableName(tagText, "var", "$schedule");
    const RWCString desc = variableName(tagText, "descvar", "$scheduledesc");
    for (int32_t i = 0; i < context_->scheduleCount(); ++i) {
      variables.insertKeyAndValue(name, context_->scheduleText(i));
      variables.insertKeyAndValue(desc, context_->scheduleDescription(i));
      expand(out, processor, block);
    }
  } else if (item == "indexpage") {
    USite* const site = processor.currentSite();
    UMap map;
    if (site != nullptr && context_->loadSectionMap(site, map)) {
      sectionList(out, processor, map, block);
    }
  } else if (item == "section") {
    USite* const site = processor.currentSite();
    if (site == nullptr) {
      return;
    }
    // Sections are set on the processor, not in a variable, so the previous one is restored for
    // the text behind the block.
    USiteSpec* const saved = processor.currentSection();
    for (int32_t i = 0; i < context_->sectionCount(site); ++i) {
      processor.setCurrentSection(context_->sectionAt(site, i));
      expand(out, processor, block);
    }
    processor.setCurrentSection(saved);
  }
}

void UTemplateEngine::sectionList(XOutStream& out,
                                  UTemplateProcessor& processor,
                                  UMap& map,
                                  XInStream& block) {
  CHttpRequest* const current = context_->currentPageRequest();
  // The page request is moved from node to node and put back afterwards, so that what
  // follows the list (and later pages) still sees the page it was rendered for.
  const CHttpRequest saved = current != nullptr ? *current : CHttpRequest();
  int32_t level = 0;
  XURL url;
  RWCString writtenUrl;
  int32_t writtenDepth = -1;
  for (size_t i = 0; i < map.entries(); ++i) {
    // Map depths are taken one lower, so entries of depth 1 stand at level 0, outside any "<UL>"
    // of this list.
    const auto depth = static_cast<int32_t>(map.depth(i)) - 1;
    const RWCString& name = map.name(i);
    // url still holds the previous entry's address, against which a relative name is resolved. The
    // first entry, or one that fails to resolve, is taken as a full address.
    if (url.isEmpty() || !url.set(name, XURL::kSetResolve)) {
      url.set(name, XURL::kSetText);
    }
    const RWCString withoutFragment = url.text(XURL::kFormNoFragment);
    if (i > 0 && depth == writtenDepth && withoutFragment == writtenUrl) {
      continue;  // another anchor of the page just listed
    }
    // One of these two loops runs at most. For depths 0, 2, 1 the output is block, two "<UL>",
    // block, one "</UL>", block, and the loop after the entries closes the last level.
    for (; level > depth; --level) {
      writeText(out, "</UL>");
    }
    for (; level < depth; ++level) {
      writeText(out, "<UL>");
    }
    if (current != nullptr) {
      *current = CHttpRequest(CHttpRequest::kMethodGet, url.text());
    }
    expand(out, processor, block);
    writtenUrl = withoutFragment;
    writtenDepth = depth;
  }
  for (; level > 0; --level) {
    writeText(out, "</UL>");
  }
  if (current != nullptr) {
    *current = saved;
  }
}

// Called by the processor for a form of several words that it does not know itself. Takes the
// second word as the template name and ignores words after it; a form not starting with "include"
// writes nothing.
void UTemplateEngine::include(UTemplateProcessor& processor,
                              const char* text,
                              int32_t length,
                              XOutStream& out) {
  const std::string_view form(text, static_cast<size_t>(length < 0 ? 0 : length));
  const size_t first = form.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return;
  }
  const size_t firstEnd = form.find(' ', first);
  if (!RWCString(form.substr(first, firstEnd - first)).isEqualNoCase("include") ||
      firstEnd == std::string_view::npos) {
    return;
  }
  const size_t second = form.find_first_not_of(' ', firstEnd);
  if (second == std::string_view::npos) {
    return;
  }
  // When no blank follows the name, find gives npos and the count is huge; substr cuts it to the
  // end of the form.
  RWCString name(form.substr(second, form.find(' ', second) - second));
  // Resolution comes before the name test, so it is the resulting name that is checked. A name
  // that resolves to nothing stays as written.
  processor.value(name);
  if (!isPlainTemplateName(name)) {
    // Only plain names of the template directory are included: a name made of a page
    // value never reaches another document or directory.
    writeText(out, "Unable to find template:" + UTemplateProcessor::escapeForPage(name.view()));
    return;
  }
  render(out, name);
}

// Must not run while a rendering still reads a cached copy, since the streams are destroyed here.
void UTemplateEngine::clearCache() {
  cache_.clear();
}

}  // namespace corvia
