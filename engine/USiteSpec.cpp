/*
 * Reads a site specification from a token stream into a tree of sections and digs, and writes it
 * back as tags. parse lends the stream and a local scanner to the object; readTokens feeds tokens
 * to handleToken, whose state runs from waiting through inside to closed. A nested section runs
 * its own readTokens loop on the same stream and scanner, so the enclosing loop resumes behind the
 * section's closing tag. A failure inside a section travels outward through aborted_. save runs
 * write on a memory stream before it replaces the file.
 */
#include "engine/USiteSpec.h"

#include <string>
#include <utility>

#include "foundation/XAttrList.h"
#include "foundation/XFileStream.h"
#include "foundation/XMemoryStream.h"
#include "platform/Ascii.h"
#include "platform/SafeFile.h"
#include "transport/UHtmlScanner.h"

namespace corvia {

namespace {

constexpr const char* kAttrSeparators = " \r\n\t";

bool isControl(char c) {
  // The cast keeps bytes from 0x80 up out of the control range; as signed chars they would be
  // negative and count as below 0x20.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// A free text as it is stored: without '"', '<', '>' and control characters.
RWCString cleanText(const RWCString& text) {
  std::string out;
  for (char c : text.str()) {
    if (c != '"' && c != '<' && c != '>' && !isControl(c)) {
      out += c;
    }
  }
  return RWCString(std::move(out));
}

// `text` with '"', '<', '>' and control characters percent-encoded (and, when `all` is
// false, only '<' and '>'), so that it cannot end a quoted value or a tag.
RWCString escapeForTag(const RWCString& text, bool all) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text.str()) {
    if (c == '<' || c == '>' || (all && (c == '"' || isControl(c)))) {
      // '<' is 0x3C, so it becomes "%3C": the high four bits pick '3' and the low four pick 'C'.
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return RWCString(std::move(out));
}

// The tag name: the tag text up to its first blank, TAB, CR or LF.
std::string_view tagName(std::string_view text) {
  size_t end = 0;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
         text[end] != '\n') {
    ++end;
  }
  return text.substr(0, end);
}

bool isSiteTag(std::string_view name) {
  return platform::equalNoCase(name, "cachesite") || platform::equalNoCase(name, "cachesection");
}

void writeDigLines(XOutStream& out,
                   const RWCString& tabs,
                   const char* tag,
                   const std::vector<std::unique_ptr<UDigSpec>>& digs) {
  for (const std::unique_ptr<UDigSpec>& dig : digs) {
    RWCString keywords;
    dig->write(keywords);
    RWCString line = tabs + "\t<" + tag;
    if (!keywords.isNull()) {
      // Only '<' and '>' are encoded here, so double quotes in the keyword text stay as they are.
      line += " " + escapeForTag(keywords, false);
    }
    line += ">\n";
    out.write(line);
  }
}

}  // namespace

USiteSpec::USiteSpec() {
  clear();
}

USiteSpec::~USiteSpec() = default;

void USiteSpec::clear() {
  items_.clear();
  exclusions_.clear();
  sections_.clear();
  items_.reserve(64);
  exclusions_.reserve(64);
  sections_.reserve(64);
}

void USiteSpec::setHref(const RWCString& text) {
  if (parent_ == nullptr) {
    href_.set(text, XURL::kSetAbsolute);
    return;
  }
  // The parent's address is copied in first because it is the base that set then resolves the text
  // against.
  href_ = parent_->href_;
  href_.set(text, XURL::kSetResolve);
}

bool USiteSpec::load(const RWCString& name) {
  XFileStream in;
  if (!in.open(name, XFileStream::kRead)) {
    return false;
  }
  return parse(in);
}

bool USiteSpec::parse(XInStream& in) {
  // Nothing already held is cleared, so a second parse adds its items and sections to the earlier
  // ones.
  state_ = State::kWaiting;
  UHtmlScanner scanner;
  stream_ = &in;
  scanner_ = &scanner;
  aborted_ = false;
  const bool closed = readTokens();
  // Both pointers are dropped because the scanner dies with this call and the stream belongs to
  // the caller.
  stream_ = nullptr;
  scanner_ = nullptr;
  return closed;
}

bool USiteSpec::readTokens() {
  RWCString text;
  while (state_ != State::kClosed && !aborted_) {
    const int kind = scanner_->nextToken(*stream_, text);
    if (kind == 0) {
      return false;
    }
    handleToken(kind, text.data(), static_cast<int>(text.length()));
  }
  return state_ == State::kClosed;
}

bool USiteSpec::save(const RWCString& name) const {
  XMemoryStream out;
  write(out, 0, false);
  std::string bytes(static_cast<size_t>(out.size()), '\0');
  out.seek(0);
  if (!bytes.empty() && out.read(bytes.data(), out.size()) != out.size()) {
    return false;
  }
  return platform::replaceFileAtomically(name.str(), bytes, 0644);
}

void USiteSpec::write(XOutStream& out, int indent, bool isSection) const {
  const char* tag = isSection ? "cachesection" : "cachesite";
  // A negative indent counts as 0; cast to size_t it would ask for a huge run of tabs.
  const RWCString tabs('\t', static_cast<size_t>(indent < 0 ? 0 : indent));
  XAttrList attrs(RWCString(), kAttrSeparators);
  auto add = [&attrs](const char* name, const RWCString& value) {
    if (!value.isNull()) {
      attrs.append(name, value);
    }
  };
  // The order of these calls is the order in the tag. The text fields were cleaned when they were
  // stored, but the URLs were not, so only those are escaped here.
  add("name", name_);
  add("href", escapeForTag(href_.text(), true));
  add("form", escapeForTag(form_.text(), true));
  add("loginformhref", escapeForTag(loginFormHref_.text(), true));
  add("version", version_);
  add("category", category_);
  add("contact", contact_);
  add("ssimprobe", ssimprobe_);
  add("login", login_);
  RWCString line = tabs + "<" + tag + " ";
  if (attrs.count() > 0) {
    line += " " + attrs.text(" ");
  }
  line += ">\n";
  out.write(line);
  writeDigLines(out, tabs, "cacheitem", items_);
  writeDigLines(out, tabs, "nocache", exclusions_);
  for (const std::unique_ptr<USiteSpec>& section : sections_) {
    section->write(out, indent + 1, true);
  }
  out.write(tabs + "</" + tag + ">\n");
}

void USiteSpec::addChild(std::unique_ptr<USiteSpec> section) {
  // The back pointer is set before the move, which leaves `section` null. It stays valid because
  // the parent cannot be copied or moved to another address.
  section->parent_ = this;
  sections_.push_back(std::move(section));
}

void USiteSpec::removeChild(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= sections_.size()) {
    return;
  }
  sections_.erase(sections_.begin() + index);
}

void USiteSpec::addItem(std::unique_ptr<UDigSpec> item) {
  items_.push_back(std::move(item));
}

void USiteSpec::addExclusion(std::unique_ptr<UDigSpec> exclusion) {
  exclusions_.push_back(std::move(exclusion));
}

void USiteSpec::handleToken(int kind, const char* text, int length) {
  if (state_ == State::kClosed || (kind != kTokenStartTag && kind != kTokenEndTag)) {
    return;
  }
  const RWCString tagText(text, static_cast<size_t>(length < 0 ? 0 : length));
  const std::string_view name = tagName(tagText.view());
  if (state_ == State::kWaiting) {
    // Tokens are skipped until a site tag with a name opens the document, so HTML in front of it
    // and stray closing tags have no effect.
    if (kind == kTokenStartTag && isSiteTag(name) && open(tagText)) {
      state_ = State::kInside;
    }
    return;
  }
  // Both tag names count alike: "</cachesection>" also closes a document opened by "cachesite",
  // and an opening tag of either name starts a section.
  if (isSiteTag(name)) {
    if (kind == kTokenEndTag) {
      state_ = State::kClosed;
    } else {
      readChild(tagText);
    }
    return;
  }
  if (kind != kTokenStartTag) {
    return;
  }
  const bool item = platform::equalNoCase(name, "cacheitem");
  if (!item && !platform::equalNoCase(name, "nocache")) {
    return;
  }
  // The dig gets this site's href before it reads its own tag; one that does not parse is
  // destroyed with `dig`.
  auto dig = std::make_unique<UDigSpec>();
  dig->setHref(href_);
  if (dig->parse(tagText)) {
    (item ? items_ : exclusions_).push_back(std::move(dig));
  }
}

bool USiteSpec::open(const RWCString& tagText) {
  const XAttrList attrs(tagText, kAttrSeparators);
  RWCString value;
  // Presence alone counts: name="" or a bare "name" also opens a document. At the top, a tag
  // without it returns before any field changes.
  const bool named = attrs.findValue("name", value);
  if (!named && depth_ == 0) {
    return false;
  }
  // findValue empties `value` when the attribute is absent, so a nameless section gets an empty
  // name.
  setName(value);
  if (attrs.findValue("href", value)) {
    setHref(value);
  }
  if (attrs.findValue("form", value)) {
    form_.set(value, XURL::kSetText);
  }
  if (attrs.findValue("loginformhref", value)) {
    loginFormHref_.set(value, XURL::kSetText);
  }
  if (attrs.findValue("version", value)) {
    setVersion(value);
  }
  if (attrs.findValue("category", value)) {
    setCategory(value);
  }
  if (attrs.findValue("contact", value)) {
    setContact(value);
  }
  // These two have defaults that are not empty, and an empty text is never written: an
  // empty value keeps the default, so that the document reads back as it was written.
  if (attrs.findValue("ssimprobe", value) && !cleanText(value).isNull()) {
    setSsimprobe(value);
  }
  if (attrs.findValue("login", value) && !cleanText(value).isNull()) {
    setLogin(value);
  }
  return named;
}

void USiteSpec::readChild(const RWCString& tagText) {
  // A section is read from the stream of the document it stands in; without one (tokens
  // handed in from elsewhere) there is nothing to read it from.
  if (stream_ == nullptr || scanner_ == nullptr) {
    return;
  }
  // The document stands at depth 0 and its sections at 1 to 31; a tag that would open depth 32
  // stops the read.
  if (depth_ + 1 >= kMaxDepth) {
    aborted_ = true;
    return;
  }
  auto child = std::make_unique<USiteSpec>();
  child->stream_ = stream_;
  child->scanner_ = scanner_;
  child->depth_ = depth_ + 1;
  // Inside a specification every section tag opens a section, also one without a name (as
  // a section with an empty name is written), so that its closing tag closes it and not
  // the enclosing one.
  child->open(tagText);
  child->state_ = State::kInside;
  // This call consumes tokens up to the child's own closing tag. When it fails, the flag set here
  // makes this object's readTokens return false too, so the failure climbs level by level to
  // parse.
  if (!child->readTokens()) {
    aborted_ = true;  // the input ended inside the section: it is dropped
    return;
  }
  // A finished section must not keep these pointers, because the scanner is gone once parse
  // returns.
  child->stream_ = nullptr;
  child->scanner_ = nullptr;
  addChild(std::move(child));
}

void USiteSpec::setName(const RWCString& text) {
  name_ = cleanText(text);
}

void USiteSpec::setVersion(const RWCString& text) {
  version_ = cleanText(text);
}

void USiteSpec::setContact(const RWCString& text) {
  contact_ = cleanText(text);
}

void USiteSpec::setCategory(const RWCString& text) {
  category_ = cleanText(text);
}

void USiteSpec::setLogin(const RWCString& text) {
  login_ = cleanText(text);
}

void USiteSpec::setSsimprobe(const RWCString& text) {
  ssimprobe_ = cleanText(text);
}

}  // namespace corvia
