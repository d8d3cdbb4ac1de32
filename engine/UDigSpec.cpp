/*
 * Holds the rules of a dig, converts them to and from keyword text, and tests URLs against them.
 * write and parse share the separators and the boundary names. parse lays the given values over
 * those already held, so several texts can refine one specification in turn. accepts applies the
 * result: the extension patterns first, then, for links, the boundary around boundaryHref_, or
 * around href_ when that is empty.
 */
#include "engine/UDigSpec.h"

#include <cassert>
#include <cstdint>

#include "foundation/XAttrList.h"
#include "foundation/XTextHelpers.h"

namespace corvia {
namespace {

constexpr const char* kSeparators = " \r\n\t";
// Indexed by the kBoundary constants, so the order must follow their values 0 to 3.
constexpr std::array<const char*, 4> kBoundaryNames = {"none", "directory", "deepdirectory",
                                                       "domain"};

// A URL's text with the characters that would need quoting percent-encoded.
RWCString urlValue(const XURL& url) {
  RWCString out;
  const RWCString text = url.text();
  for (const char c : text.view()) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case ' ':
        out += "%20";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\t':
        out += "%09";
        break;
      default:
        // A "%" passes unchanged, so text that is already encoded, such as "%20", is not encoded
        // twice.
        out += c;
    }
  }
  return out;
}

// A list's entries joined with ",", each without blanks and quotes (no extension or MIME
// type holds them).
RWCString listValue(const XStringList& list) {
  RWCString out;
  bool first = true;
  for (const RWCString& entry : list) {
    if (!first) {
      out += ',';
    }
    first = false;
    for (const char c : entry.view()) {
      if (c != '"' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        out += c;
      }
    }
  }
  return out;
}

bool hostsEqual(const XURL& a, const XURL& b) {
  return equalsNoCase(a.text(XURL::kFormHost), b.text(XURL::kFormHost)) && a.port() == b.port();
}

}  // namespace

UDigSpec::UDigSpec() {
  extensions_[kLinks].insert("*.*");
  extensions_[kInline].insert("*.*");
  mimes_[kLinks].add("text/*,image/*");
  mimes_[kInline].add("*/*");
}

size_t UDigSpec::checked(int index) {
  assert(index == kLinks || index == kInline);
  // With asserts compiled out, an index other than kInline selects the link list, so the result
  // stays within the two-element arrays.
  return index == kInline ? 1 : 0;
}

void UDigSpec::clearExtensions(int index) {
  extensions_[checked(index)].clear();
}

void UDigSpec::setExtensions(int index, const RWCString& text) {
  XStringList& list = extensions_[checked(index)];
  list.split(text);
  for (int32_t i = 0; i < list.entries(); ++i) {
    // "htm,*.gif" gives "*.htm" and "*.gif": an entry that has a dot anywhere is left as it is.
    if (list[i].first('.') == RWCString::kNpos) {
      list[i].prepend("*.");
    }
  }
}

RWCString UDigSpec::extensionsText(int index) const {
  return extensions_[checked(index)].join();
}

RWCString UDigSpec::boundaryName() const {
  // setBoundary stores its value unchecked, so the range is tested before the mode serves as an
  // index.
  if (boundary_ < 0 || boundary_ >= static_cast<int32_t>(kBoundaryNames.size())) {
    return RWCString();
  }
  return kBoundaryNames[static_cast<size_t>(boundary_)];
}

// The comparison is case-sensitive; parse lowers the text before it calls this.
int32_t UDigSpec::parseBoundary(const RWCString& text) {
  if (text == "none") {
    return kBoundaryNone;
  }
  if (text == "domain") {
    return kBoundaryDomain;
  }
  if (text == "deepdirectory") {
    return kBoundaryDeepDirectory;
  }
  return kBoundaryDirectory;
}

void UDigSpec::write(RWCString& out) const {
  out.clear();
  XAttrList list("", kSeparators);
  list.append("href", urlValue(href_));
  if (!boundaryHref_.isEmpty()) {
    list.append("boundaryhref", urlValue(boundaryHref_));
  }
  list.append("diglevel", RWCString(std::to_string(digLevel_)));
  list.append("boundary", boundaryName());
  list.append("linkext", listValue(extensions_[kLinks]));
  list.append("inlineext", listValue(extensions_[kInline]));
  list.append("adjuncts", adjuncts_ ? "yes" : "no");
  if (!mimes_[kLinks].isEmpty()) {
    list.append("linkmimes", listValue(mimes_[kLinks]));
  }
  if (!mimes_[kInline].isEmpty()) {
    list.append("inlinemimes", listValue(mimes_[kInline]));
  }
  out = list.text(" ");
}

bool UDigSpec::parse(const RWCString& text) {
  const XAttrList list(text, kSeparators);
  RWCString value;
  if (!list.findValue("href", value)) {
    if (!list.findValue("dir", value)) {
      return false;
    }
    value += "/*";
  }
  if (href_.isEmpty()) {
    XURL url;
    if (!url.set(value, XURL::kSetText)) {
      return false;
    }
    href_ = url;
  } else {
    // Resolved on a copy, so that a failure leaves href_ as it was.
    XURL url = href_;
    if (!url.set(value, XURL::kSetResolve)) {
      return false;
    }
    href_ = url;
  }
  if (list.findValue("boundaryhref", value)) {
    // The copied href is the base against which a relative value is resolved, so "href" has to be
    // read before this.
    boundaryHref_ = href_;
    (void)boundaryHref_.set(value, XURL::kSetResolve);
  }
  if (list.findValue("diglevel", value)) {
    digLevel_ = decimalValue(value);
  }
  // Later keywords win: with exitmachine and exitparentdir both "yes" the mode ends as domain, and
  // a boundary keyword replaces either. A value other than "yes" leaves the mode alone.
  if (list.findValue("exitmachine", value) && equalsNoCase(value, "yes")) {
    boundary_ = kBoundaryNone;
  }
  if (list.findValue("exitparentdir", value) && equalsNoCase(value, "yes")) {
    boundary_ = kBoundaryDomain;
  }
  if (list.findValue("boundary", value)) {
    value.toLower();
    boundary_ = parseBoundary(value);
  }
  if (list.findValue("linkext", value)) {
    setExtensions(kLinks, value);
  }
  if (list.findValue("inlineext", value)) {
    setExtensions(kInline, value);
  }
  if (list.findValue("adjuncts", value)) {
    adjuncts_ = equalsNoCase(value, "yes");
  }
  if (list.findValue("linkmimes", value)) {
    // Emptied first, so that the given types replace those already held, such as the constructor's
    // defaults.
    mimes_[kLinks].clear();
    mimes_[kLinks].add(value);
  }
  if (list.findValue("inlinemimes", value)) {
    mimes_[kInline].clear();
    mimes_[kInline].add(value);
  }
  return true;
}

bool UDigSpec::accepts(int index, const XURL& url) const {
  const XURL& base = boundaryHref_.isEmpty() ? href_ : boundaryHref_;
  const XStringList& list = extensions_[checked(index)];
  if (list.isEmpty()) {
    return false;
  }
  // "*.*" passes every name without a test only as the first entry; further down the list it is
  // matched like the other patterns.
  if (list[0] != "*.*") {
    RWCString name = url.text(XURL::kFormFileName);
    if (name.first('.') == RWCString::kNpos) {
      // "README" is tested as "README.", so that a pattern ending in a dot, such as "*.", can
      // select names without an extension.
      name += '.';
    }
    bool matched = false;
    for (int32_t i = list.entries() - 1; i >= 0 && !matched; --i) {
      matched = wildcardMatch(name, list[i]);
    }
    if (!matched) {
      return false;
    }
  }
  if (index == kInline || boundary_ == kBoundaryNone) {
    return true;
  }
  // Every mode but none requires this domain match; the domain mode requires nothing more.
  if (!url.compare(base, XURL::kFormDomain)) {
    return false;
  }
  if (boundary_ != kBoundaryDirectory && boundary_ != kBoundaryDeepDirectory) {
    return true;
  }
  // The directory modes hold the crawl to one server: its host (any case) and port.
  if (!hostsEqual(url, base)) {
    return false;
  }
  const RWCString directory = url.text(XURL::kFormDirectory);
  const RWCString baseDirectory = base.text(XURL::kFormDirectory);
  if (boundary_ == kBoundaryDeepDirectory) {
    // With a base directory of /docs/, a link into /docs/api/ passes here but fails the equality
    // test of the plain directory mode below.
    return directory.startsWith(baseDirectory);
  }
  return directory == baseDirectory;
}

}  // namespace corvia
