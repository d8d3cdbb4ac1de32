/*
 * Turns template tokens into page output: it evaluates "if" and "else" tags, replaces "{?...}"
 * forms by their values and writes the rest through. handleToken decides whether a token is kept,
 * expand cuts it into plain text and forms, and expandForm runs each form with the help of value
 * and condition. Values carry a TemplateValue that tells writeValue whether to escape them. Three
 * pieces of state last from token to token: the "if" level, the level being dropped and the start
 * of an unclosed form. Call finish() after the last token, with the output set, to write such a
 * leftover.
 */
#include "proxy/UTemplateProcessor.h"

#include <string>
#include <unordered_map>

#include "foundation/XMemoryStream.h"
#include "foundation/XOutStream.h"
#include "proxy/PCCommand.h"
#include "transport/HttpUtil.h"
#include "transport/UHtmlScanner.h"

namespace corvia {

namespace {

constexpr size_t kNpos = std::string_view::npos;

// The text without the blanks at both ends (blanks only, not other white space).
std::string_view trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == kNpos) {
    return {};
  }
  // A non-blank character is known to exist here, so find_last_not_of cannot fail. For "  ab "
  // first is 2 and last is 3, which gives 2 characters.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Plain ASCII ranges keep the result independent of the locale and well defined for negative char
// values.
bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return RWCString(a).isEqualNoCase(RWCString(b));
}

// The character a well-formed entity name (between "&" and ";") stands for; 0 for a name
// that is not decoded.
char entityCharacter(std::string_view name) {
  if (name == "lt") {
    return '<';
  }
  if (name == "gt") {
    return '>';
  }
  if (name == "amp") {
    return '&';
  }
  if (name == "quot") {
    return '"';
  }
  // A "#" with one to three digits; the length limit keeps code at 999 or less, so it cannot
  // overflow.
  if (name.size() >= 2 && name.size() <= 4 && name[0] == '#') {
    int code = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') {
        return 0;
      }
      code = code * 10 + (c - '0');
    }
    // "#39" gives an apostrophe. "#0" and codes from 128 up count as not decoded, since 0 is the
    // failure value and the others are not ASCII.
    return code > 0 && code < 128 ? static_cast<char>(code) : '\0';
  }
  return 0;
}

// The variable table: every name with its number, in number order.
constexpr PageVariableEntry kVariables[] = {
    {"productname", PageVariable::kProductName, false},
    {"home", PageVariable::kHome, false},
    {"errorurl", PageVariable::kErrorUrl, false},
    {"command", PageVariable::kCommand, false},
    {"subscriptioncount", PageVariable::kSubscriptionCount, false},
    {"sub_title", PageVariable::kSubTitle, true},
    {"sub_titleshort", PageVariable::kSubTitleShort, true},
    {"sub_cover", PageVariable::kSubCover, true},
    {"sitetype", PageVariable::kSiteType, true},
    {"sub_configurl", PageVariable::kSubConfigUrl, true},
    {"sub_prettyconfigurl", PageVariable::kSubPrettyConfigUrl, true},
    {"sub_activity", PageVariable::kSubActivity, true},
    {"sub_lastupdate", PageVariable::kSubLastUpdate, true},
    {"sub_lastupdatelength", PageVariable::kSubLastUpdateLength, true},
    {"sub_publications", PageVariable::kSubPublications, true},
    {"page_url", PageVariable::kPageUrl, false},
    {"page_qurl", PageVariable::kPageQUrl, false},
    {"page_hitcount", PageVariable::kPageHitCount, false},
    {"page_date", PageVariable::kPageDate, false},
    {"page_title", PageVariable::kPageTitle, false},
    {"sub_totalpagesize", PageVariable::kSubTotalPageSize, true},
    {"sub_totalpagecount", PageVariable::kSubTotalPageCount, true},
    {"sitepagesunread", PageVariable::kSitePagesUnread, true},
    {"packagedesc", PageVariable::kPackageDesc, false},
    {"sub_form", PageVariable::kSubForm, true},
    {"siteloginform", PageVariable::kSiteLoginForm, true},
    {"sitelogin", PageVariable::kSiteLogin, true},
    {"siteerror", PageVariable::kSiteError, true},
    {"siteerrorshort", PageVariable::kSiteErrorShort, true},
    {"sitescheduledesc", PageVariable::kSiteScheduleDesc, true},
    {"sitenextupdate", PageVariable::kSiteNextUpdate, true},
    {"commanderror", PageVariable::kCommandError, false},
    {"commanderrorshort", PageVariable::kCommandErrorShort, false},
    {"sectionname", PageVariable::kSectionName, false},
    {"sectionchecked", PageVariable::kSectionChecked, false},
    {"lastneturl", PageVariable::kLastNetUrl, false},
    {"lastnetqurl", PageVariable::kLastNetQUrl, false},
    {"subempty", PageVariable::kSubEmpty, false},
    {"sublive", PageVariable::kSubLive, false},
    {"anylive", PageVariable::kAnyLive, false},
    {"is_page_hit", PageVariable::kIsPageHit, false},
    {"is_page_binary", PageVariable::kIsPageBinary, false},
    {"nosites", PageVariable::kNoSites, false},
    {"is_page_map", PageVariable::kIsPageMap, false},
    {"is_help", PageVariable::kIsHelp, false},
    {"is_1sttime", PageVariable::kIs1stTime, false},
    {"is_site_configurable", PageVariable::kIsSiteConfigurable, false},
    {"is_site_error", PageVariable::kIsSiteError, false},
    {"is_site_sectioned", PageVariable::kIsSiteSectioned, false},
    {"is_package_design", PageVariable::kIsPackageDesign, false},
    {"is_site_unauthenticated", PageVariable::kIsSiteUnauthenticated, false},
};

// Where the value of the attribute `name` stands in a tag's text: [begin, end) without its
// quotes. False when the tag has no such attribute.
bool findAttributeValue(std::string_view tag, std::string_view name, size_t& begin, size_t& end) {
  // Walks the attributes from left to right and returns the first with a matching name, in any
  // case. For the tag text a href="/x" the value starts after the opening quote, so begin is 8 and
  // end is 10. Parsing each attribute in turn keeps text inside another attribute's quoted value
  // from being taken for a name.
  size_t i = 0;
  while (i < tag.size() && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\r' && tag[i] != '\n') {
    ++i;  // the tag name
  }
  for (;;) {
    while (i < tag.size() &&
           (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\r' || tag[i] == '\n')) {
      ++i;
    }
    if (i >= tag.size()) {
      return false;
    }
    const size_t nameBegin = i;
    while (i < tag.size() && tag[i] != '=' && tag[i] != ' ' && tag[i] != '\t' && tag[i] != '\r' &&
           tag[i] != '\n') {
      ++i;
    }
    const std::string_view attribute = tag.substr(nameBegin, i - nameBegin);
    while (i < tag.size() && tag[i] == ' ') {
      ++i;
    }
    if (i >= tag.size() || tag[i] != '=') {
      continue;  // an attribute without a value
    }
    ++i;
    while (i < tag.size() && tag[i] == ' ') {
      ++i;
    }
    const bool quoted = i < tag.size() && (tag[i] == '"' || tag[i] == '\'');
    // A quoted value may hold blanks and ends at the same kind of quote; an unquoted one ends at
    // white space. If the end is missing, the value runs to the end of the tag.
    const size_t valueBegin = quoted ? i + 1 : i;
    size_t valueEnd = quoted ? tag.find(tag[i], valueBegin) : tag.find_first_of(" \t\r\n", i);
    if (valueEnd == kNpos) {
      valueEnd = tag.size();
    }
    // Steps over the closing quote. After an unclosed value this is one past the end, which the
    // size check at the top of the loop handles.
    i = quoted ? valueEnd + 1 : valueEnd;
    if (equalsNoCase(attribute, name)) {
      begin = valueBegin;
      end = valueEnd;
      return true;
    }
  }
}

}  // namespace

// Builds the index on the first call and reuses it afterwards; its keys and pointers refer to the
// constant table, which lives as long as the program. The lookup is exact, so a caller that wants
// to ignore case has to lower the name first, as condition() does.
const PageVariableEntry* UTemplateProcessor::variableTable(std::string_view name) {
  static const std::unordered_map<std::string_view, const PageVariableEntry*> byName = [] {
    std::unordered_map<std::string_view, const PageVariableEntry*> map;
    for (const PageVariableEntry& entry : kVariables) {
      map.emplace(entry.name, &entry);
    }
    return map;
  }();
  const auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

UTemplateProcessor::UTemplateProcessor(UTemplateContext& context, USite* site, UTemplateHook* hook)
    : context_(context), site_(site), hook_(hook) {
  // The page's own subscription is the default. It may be null as well, which is why value() and
  // condition() test site_ before using it.
  if (site_ == nullptr) {
    site_ = context_.pageSubscription();
  }
}

// Without an output the text is silently dropped, so expansion can run at a time when the engine
// has taken the output away.
void UTemplateProcessor::write(std::string_view text) {
  if (output_ != nullptr && !text.empty()) {
    output_->write(text.data(), static_cast<int32_t>(text.size()));
  }
}

// Only values marked as coming from outside are escaped. Literals and other results pass as they
// are, because they may hold markup meant for the page.
void UTemplateProcessor::writeValue(const RWCString& text, TemplateValue from) {
  if (from == TemplateValue::kOutside) {
    write(escapeForPage(text.view()).view());
  } else {
    write(text.view());
  }
}

// Writes a tag with its forms expanded and adds the command token where needed: to links whose
// address contains "proxycache=", and as a hidden field right behind a "form" tag. With a null
// token both additions are left out.
void UTemplateProcessor::writeStartTag(std::string_view text) {
  const RWCString token = context_.commandToken();
  const bool link =
      !token.isNull() && UHtmlScanner::isTagN(text.data(), static_cast<int>(text.size()), "a") > 0;
  const bool form = !token.isNull() &&
                    UHtmlScanner::isTagN(text.data(), static_cast<int>(text.size()), "form") > 0;
  if (!link) {
    write("<");
    expand(text);
    write(">");
  } else {
    // The tag is expanded aside, so that the link's final address is known.
    XOutStream* const out = output_;
    XMemoryStream aside;
    // Everything expand writes goes into the buffer while output_ points to it. The real output
    // must be back before the tag is written and before the buffer goes out of scope.
    output_ = &aside;
    expand(text);
    output_ = out;
    std::string tag(static_cast<size_t>(aside.size()), '\0');
    aside.rewind();
    aside.read(tag.data(), aside.size());
    size_t begin = 0;
    size_t end = 0;
    if (findAttributeValue(tag, "href", begin, end) &&
        tag.substr(begin, end - begin).find("proxycache=") != std::string::npos) {
      // The token belongs to the query, so it goes in before a "#". For "/p?proxycache=1#top" it
      // lands between "1" and "#top", joined by "&amp;" because a "?" is already there. A "#"
      // found beyond the value's end is ignored.
      size_t at = tag.find('#', begin);
      if (at == std::string::npos || at > end) {
        at = end;
      }
      const bool hasQuery = tag.substr(begin, at - begin).find('?') != std::string::npos;
      tag.insert(at,
                 std::string(hasQuery ? "&amp;" : "?") + PCCommand::kTokenName + "=" + token.str());
    }
    write("<");
    write(tag);
    write(">");
  }
  if (form) {
    write(std::string("<input type=\"hidden\" name=\"") + PCCommand::kTokenName + "\" value=\"" +
          token.str() + "\">");
  }
}

// ifLevel_ counts open "if" tags, and suppressLevel_ holds the level whose branch is being
// dropped, 0 for none. Take "if nosites, A, else, B, end if" with nosites false: the "if" sets
// both to 1, A is dropped, "else" sees them equal and resets suppressLevel_ to 0, B is written,
// and the end tag takes ifLevel_ back to 0. The three tags themselves are not written.
void UTemplateProcessor::handleToken(int kind, const char* text, int length) {
  const std::string_view token(text, static_cast<size_t>(length < 0 ? 0 : length));
  if (kind == kTokenStartTag) {
    if (int32_t name = UHtmlScanner::isTagN(token.data(), length, "if"); name > 0) {
      ++ifLevel_;
      // In a dropped branch the level is still counted, so that the end tags match, but the
      // condition is not evaluated. That matters because a condition can assign a variable.
      if (!kept()) {
        return;
      }
      std::string_view rest = token.substr(static_cast<size_t>(name));
      const size_t start = rest.find_first_not_of(' ');
      if (start == kNpos) {
        return;
      }
      rest = rest.substr(start);
      // The condition is a single word that ends at the first blank or line break, so it cannot
      // contain blanks. An "if" without a condition keeps its body.
      const std::string_view word = rest.substr(0, rest.find_first_of(" \r\n"));
      if (!word.empty() && !condition(word)) {
        suppressLevel_ = ifLevel_;
      }
      return;
    }
    if (UHtmlScanner::isTagN(token.data(), length, "else") > 0) {
      // After a kept branch the "else" part is dropped. An "else" nested in a dropped outer branch
      // finds a different level in suppressLevel_ and changes nothing.
      if (kept()) {
        suppressLevel_ = ifLevel_;
      } else if (suppressLevel_ == ifLevel_) {
        suppressLevel_ = 0;
      }
      return;
    }
    if (kept()) {
      writeStartTag(token);
    }
    return;
  }
  if (kind == kTokenEndTag) {
    if (UHtmlScanner::isTagN(token.data(), length, "if") > 0) {
      // Only the "if" that started the dropping ends it; an inner one leaves the outer branch
      // dropped. The comparison has to come before the level goes down.
      if (suppressLevel_ == ifLevel_) {
        suppressLevel_ = 0;
      }
      --ifLevel_;
      return;
    }
    if (kept()) {
      write("</");
      expand(token);
      write(">");
    }
    return;
  }
  if (kept()) {
    expand(token);
  }
}

// Writes the text between forms and runs each "{?...}" form. A form can be split over several
// tokens, so an unclosed start is kept in pending_ and completed by later text: "a{?ho" followed
// by "me}b" writes "a", then the value of "home", then "b". The first "}" closes a form.
void UTemplateProcessor::expand(std::string_view text) {
  size_t pos = 0;
  if (!pending_.isNull()) {
    const size_t close = text.find('}');
    if (close == kNpos) {
      pending_.append(text.data(), text.size());
      return;
    }
    pending_.append(text.data(), close + 1);
    // pending_ has to be empty before the nested call, which would otherwise take the completed
    // form for the continuation of an open one.
    const RWCString form = std::move(pending_);
    pending_.clear();
    expand(form.view());
    pos = close + 1;
  }
  for (;;) {
    const size_t open = text.find("{?", pos);
    if (open == kNpos) {
      write(text.substr(pos));
      return;
    }
    write(text.substr(pos, open - pos));
    const size_t close = text.find('}', open + 2);
    if (close == kNpos) {
      pending_ = RWCString(text.substr(open));
      return;
    }
    expandForm(text.substr(open + 2, close - open - 2));
    pos = close + 1;
  }
}

// Tells the forms apart by their first word, in any case: "if" chooses between two values, "set"
// assigns, "embed" and "display" write one value, any other form with more words goes to the hook,
// and a single word is written as a variable.
void UTemplateProcessor::expandForm(std::string_view inner) {
  const size_t start = inner.find_first_not_of(' ');
  if (start == kNpos) {
    return;
  }
  inner = inner.substr(start);
  const size_t blank = inner.find(' ');
  const std::string_view word = inner.substr(0, blank);
  const std::string_view rest = blank == kNpos ? std::string_view() : inner.substr(blank + 1);
  if (equalsNoCase(word, "if")) {
    // In "if nosites?"none":home" the part before "?" is the condition, and the first colon after
    // it separates the choices. The first choice therefore cannot contain a colon. Without a colon
    // a false condition writes nothing.
    const size_t question = rest.find('?');
    if (question == kNpos) {
      return;
    }
    const std::string_view choices = rest.substr(question + 1);
    const size_t colon = choices.find(':');
    if (condition(trimBlanks(rest.substr(0, question)))) {
      variable(choices.substr(0, colon));
    } else if (colon != kNpos) {
      variable(choices.substr(colon + 1));
    }
    return;
  }
  if (equalsNoCase(word, "set")) {
    // Run for its side effect, the assignment; the result is not needed.
    condition(trimBlanks(rest));
    return;
  }
  const bool embed = equalsNoCase(word, "embed");
  if (embed || equalsNoCase(word, "display")) {
    RWCString text(trimBlanks(rest));
    if (text.isNull()) {
      return;
    }
    // Where the value comes from has to be noted here, since the text alone no longer shows
    // whether it needs escaping.
    const TemplateValue from = value(text);
    stripQuotes(text);
    if (embed) {
      urlEscape(text);
      // Also safe inside an attribute quoted with single quotes.
      RWCString quoted;
      for (char c : text.view()) {
        quoted += c == '\'' ? RWCString("%27") : RWCString(&c, 1);
      }
      write(quoted.view());
    } else {
      writeValue(text, from);
    }
    return;
  }
  if (blank != kNpos && !trimBlanks(rest).empty()) {
    if (hook_ != nullptr && output_ != nullptr) {
      // The whole form, first word included, is passed on, because the hook checks that word
      // itself.
      hook_->include(*this, inner.data(), static_cast<int32_t>(inner.size()), *output_);
    }
    return;
  }
  variable(word);
}

bool UTemplateProcessor::variable(std::string_view text) {
  RWCString word(trimBlanks(text));
  const TemplateValue from = value(word);
  if (!word.isNull()) {
    writeValue(word, from);
  }
  return true;
}

// Replaces the text by its value and reports where that came from. The order of attempts is a "$"
// variable, the table of page variables, a quoted literal, a number, and last a name known to the
// context. If none applies, the text stays unchanged and kUnresolved is returned.
TemplateValue UTemplateProcessor::value(RWCString& text) {
  if (text.isNull()) {
    return TemplateValue::kUnresolved;
  }
  if (text[0] == '$') {
    const RWCString name = text(1, text.length() - 1);
    OrderedHashDict<RWCString, RWCString>& variables = context_.templateVariables();
    RWCString* stored = variables.find(name);
    if (stored == nullptr) {
      // Reading an unknown variable creates it empty, so stored can be used below without a null
      // test.
      variables.insertKeyAndValue(name, RWCString());
      stored = variables.find(name);
    }
    // The quotes mark the result as text; callers that want the bare value run stripQuotes on it,
    // which takes off one quote at each end.
    text = "\"" + *stored + "\"";
    return TemplateValue::kOutside;
  }
  // Conditions are not values, and a subscription variable needs a subscription. In these cases,
  // and when the context cannot resolve the entry, the attempts below still get their turn.
  if (const PageVariableEntry* entry = variableTable(text.view());
      entry != nullptr && !entry->isCondition() &&
      (!entry->needsSubscription || site_ != nullptr)) {
    RWCString resolved;
    const TemplateValue from = context_.variableValue(*this, entry->number, resolved);
    if (from != TemplateValue::kUnresolved) {
      text = std::move(resolved);
      return from;
    }
  }
  if (text[0] == '"') {
    stripQuotes(text);
    text = decodeEntities(text.view());
    return TemplateValue::kLiteral;
  }
  // A first digit is enough to make the text a literal, so "12" and "2nd" both stay as they are.
  if (text[0] >= '0' && text[0] <= '9') {
    return TemplateValue::kLiteral;
  }
  RWCString resolved;
  const TemplateValue from = context_.namedValue(*this, text, resolved);
  if (from != TemplateValue::kUnresolved) {
    text = std::move(resolved);
  }
  return from;
}

// Evaluates one condition: an assignment, a comparison, a method call or a named condition, tried
// in that order. A leading "!" inverts the result, and an empty text is false. Evaluation can
// change template variables.
bool UTemplateProcessor::condition(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  bool invert = false;
  if (text[0] == '!') {
    invert = true;
    text.remove_prefix(1);
  }
  // Has to be tested before "=", which ":=" also contains.
  if (const size_t assign = text.find(":="); assign != kNpos) {
    const std::string_view left = text.substr(0, assign);
    if (!left.empty() && left[0] == '$') {
      RWCString right(text.substr(assign + 2));
      value(right);
      stripQuotes(right);
      context_.templateVariables().insertKeyAndValue(RWCString(left.substr(1)), right);
    }
    // An assignment counts as false, or as true with a leading "!".
    return invert;
  }
  if (const size_t equals = text.find('='); equals != kNpos) {
    RWCString left(text.substr(0, equals));
    RWCString right(text.substr(equals + 1));
    // Both sides are resolved, unquoted and lowered in the same way, so the comparison ignores
    // case. With $lang holding "EN", the text $lang="en" is true.
    for (RWCString* side : {&left, &right}) {
      value(*side);
      stripQuotes(*side);
      side->toLower();
    }
    return (left == right) != invert;
  }
  if (text.find('.') != kNpos) {
    RWCString object(text);
    RWCString method;
    RWCString argument;
    if (methodCall(object, method, argument)) {
      bool result = false;
      // Compares the argument with each item of a comma-separated list, ignoring case. For "news,
      // Sports" and the argument "sports" the second item matches once its leading blank is
      // removed.
      if (method == "contains") {
        value(object);
        stripQuotes(object);
        std::string_view list = object.view();
        while (!result) {
          const size_t comma = list.find(',');
          std::string_view piece = list.substr(0, comma);
          // For a piece made up of blanks the search gives npos, and min limits the cut to the
          // piece's length.
          piece.remove_prefix(std::min(piece.size(), piece.find_first_not_of(' ')));
          result = equalsNoCase(piece, argument.view());
          if (comma == kNpos) {
            break;
          }
          list.remove_prefix(comma + 1);
        }
      } else if (object == "currentsite" && method == "sectionselected" && site_ != nullptr) {
        result = context_.sectionSelected(site_, argument);
      }
      return result != invert;
    }
  }
  RWCString name(text);
  name.toLower();
  const PageVariableEntry* entry = variableTable(name.view());
  // An unknown name, or one that is a value and no condition, counts as false, so its "!" form is
  // true.
  const bool truth =
      entry != nullptr && entry->isCondition() && context_.conditionValue(*this, entry->number);
  return truth != invert;
}

// Splits "object.method(argument)" at the first dot, the first "(" after it and the last ")", so
// an argument may itself contain parentheses. Returns false, with the parameters untouched, if a
// part is missing.
bool UTemplateProcessor::methodCall(RWCString& text, RWCString& method, RWCString& argument) {
  const size_t dot = text.first('.');
  if (dot == RWCString::kNpos) {
    return false;
  }
  const std::string_view rest = text.view().substr(dot + 1);
  const size_t open = rest.find('(');
  const size_t close = rest.rfind(')');
  if (open == kNpos || open == 0 || close == kNpos || close < open) {
    return false;
  }
  method = RWCString(trimBlanks(rest.substr(0, open)));
  RWCString arg(rest.substr(open + 1, close - open - 1));
  stripQuotes(arg);
  argument = std::move(arg);
  // Has to come last, because rest is a view into the text that is shortened here.
  text = text(0, dot);
  return true;
}

// Decodes in a single pass and does not look at its own output again, so "&amp;lt;" becomes "&lt;"
// and not "<". Unknown entities and a lone "&" are copied unchanged.
RWCString UTemplateProcessor::decodeEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && (isAlnum(text[j]) || text[j] == '#')) {
      ++j;
    }
    if (j > i + 1 && j < text.size() && text[j] == ';') {
      const char c = entityCharacter(text.substr(i + 1, j - i - 1));
      if (c != 0) {
        out += c;
      } else {
        out.append(text.substr(i, j + 1 - i));
      }
      i = j + 1;
      continue;
    }
    out += text[i++];
  }
  return RWCString(std::move(out));
}

// Removes at most one quote at each end, each on its own, so a text with a single quote mark on
// one side loses it too. A text of just one quote becomes empty, which the second empty test
// allows for.
void UTemplateProcessor::stripQuotes(RWCString& text) {
  std::string& s = text.str();
  if (!s.empty() && s.front() == '"') {
    s.erase(0, 1);
  }
  if (!s.empty() && s.back() == '"') {
    s.pop_back();
  }
}

// Covers both kinds of quotes, so the result fits page text as well as a quoted attribute value.
// Escaping twice would show, since "&" is replaced again.
RWCString UTemplateProcessor::escapeForPage(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return RWCString(std::move(out));
}

// A form that was never closed is written as the plain text it was read as, unless it falls in a
// dropped branch. It is forgotten in both cases, so nothing carries over into later use of the
// processor.
void UTemplateProcessor::finish() {
  if (!pending_.isNull() && kept()) {
    write(pending_.view());
  }
  pending_.clear();
}

}  // namespace corvia
