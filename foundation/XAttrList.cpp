/*
 * Splits a text of name=value attributes into pairs and bare words, and turns edited pairs back
 * into text. setText only stores the text; the first query or edit runs parseIfPending, which
 * tokenizes it and fills names_ and values_, two lists that share their indexes, and flags_ for
 * words outside a pair. An edit drops the text and the flags; text then rebuilds it from the pairs
 * and keeps it until the next edit.
 */
#include "foundation/XAttrList.h"

#include <vector>

#include "foundation/CCELL.h"
#include "foundation/XTextHelpers.h"

namespace corvia {

namespace {

enum class TokenKind { kSeparators, kAssignment, kQuoted, kWord };

struct Token {
  TokenKind kind;
  RWCString text;  // a quoted string without its quotes
};

std::vector<Token> tokenize(const RWCString& text,
                            const RWCString& separators,
                            const RWCString& assignments) {
  const auto isSeparator = [&](char c) { return separators.first(c) != RWCString::kNpos; };
  const auto isAssignment = [&](char c) { return assignments.first(c) != RWCString::kNpos; };
  std::vector<Token> tokens;
  const size_t n = text.length();
  size_t p = 0;
  while (p < n) {
    const char c = text[p];
    size_t end = p + 1;
    // Quotes are tested first, so separators and "=" inside them are plain characters. In a="b c"
    // the quotes stand at 2 and 6, so the token is the 3 characters from 3 on. Without a closing
    // quote it runs to the end.
    if (c == '"') {
      while (end < n && text[end] != '"') {
        ++end;
      }
      tokens.push_back({TokenKind::kQuoted, text(p + 1, end - p - 1)});
      p = end < n ? end + 1 : n;
      continue;
    }
    if (isSeparator(c)) {
      // A run becomes one token, so the parser has to step over at most one separator token to
      // find a neighbour.
      while (end < n && isSeparator(text[end])) {
        ++end;
      }
      tokens.push_back({TokenKind::kSeparators, RWCString()});
    } else if (isAssignment(c)) {
      tokens.push_back({TokenKind::kAssignment, RWCString()});
    } else {
      while (end < n && text[end] != '"' && !isSeparator(text[end]) && !isAssignment(text[end])) {
        ++end;
      }
      tokens.push_back({TokenKind::kWord, text(p, end - p)});
    }
    p = end;
  }
  return tokens;
}

bool isText(const std::vector<Token>& t, size_t i) {
  return i < t.size() && (t[i].kind == TokenKind::kWord || t[i].kind == TokenKind::kQuoted);
}

bool isAssignmentAt(const std::vector<Token>& t, size_t i) {
  return i < t.size() && t[i].kind == TokenKind::kAssignment;
}

// True when token `i` is followed by an assignment, directly or after a separator run.
bool startsPair(const std::vector<Token>& t, size_t i) {
  if (isAssignmentAt(t, i + 1)) {
    return true;
  }
  return i + 1 < t.size() && t[i + 1].kind == TokenKind::kSeparators && isAssignmentAt(t, i + 2);
}

// A value never carries a bare double quote into the text.
RWCString withoutQuotes(RWCString value) {
  for (size_t i = 0; i < value.length(); ++i) {
    if (value[i] == '"') {
      value[i] = '\'';
    }
  }
  return value;
}

}  // namespace

XAttrList::XAttrList() : separators_(" \r\n"), assignments_("=") {}

XAttrList::XAttrList(const RWCString& text,
                     const RWCString& separators,
                     const RWCString& extraAssignments) {
  setText(text, separators, extraAssignments);
}

void XAttrList::setText(const RWCString& text,
                        const RWCString& separators,
                        const RWCString& extraAssignments) {
  names_.clear();
  values_.clear();
  flags_.clear();
  separators_ = separators;
  assignments_ = RWCString("=") + extraAssignments;
  text_ = text;
  parsePending_ = true;
}

void XAttrList::parseIfPending() const {
  if (!parsePending_) {
    return;
  }
  parsePending_ = false;
  const std::vector<Token> t = tokenize(text_, separators_, assignments_);
  std::vector<bool> used(t.size(), false);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != TokenKind::kAssignment) {
      continue;
    }
    RWCString name;
    size_t before = i;
    if (before > 0 && t[before - 1].kind == TokenKind::kSeparators) {
      --before;
    }
    if (before > 0 && isText(t, before - 1)) {
      name = t[before - 1].text;
      used[before - 1] = true;
    }
    RWCString value;
    size_t after = i + 1;
    if (after < t.size() && t[after].kind == TokenKind::kSeparators) {
      ++after;
      // In "a= b=c" the word after the blank starts a pair of its own, so a gets an empty value;
      // in "a= b" it is the value of a. A quoted string is taken either way.
      if (isText(t, after) && !(t[after].kind == TokenKind::kWord && startsPair(t, after))) {
        value = t[after].text;
        used[after] = true;
      }
    } else if (isText(t, after)) {
      value = t[after].text;
      used[after] = true;
    }
    names_.insert(name);
    values_.insert(value);
  }
  for (size_t i = 0; i < t.size(); ++i) {
    // Only unquoted words become flags; a quoted string outside a pair is dropped.
    if (t[i].kind == TokenKind::kWord && !used[i]) {
      flags_.insert(t[i].text);
    }
  }
}

void XAttrList::changed() {
  text_ = RWCString();
  // A rebuilt text holds pairs only, so the flags go too and findValue agrees with what text
  // writes.
  flags_.clear();
}

int32_t XAttrList::count() const {
  parseIfPending();
  return names_.entries();
}

bool XAttrList::get(int32_t i, RWCString& name, RWCString& value) const {
  if (i < 0 || i >= count()) {
    return false;
  }
  name = names_[i];
  value = values_[i];
  return true;
}

void XAttrList::set(int32_t i, const RWCString& name, const RWCString& value) {
  // The parse has to come before changed(), which empties the text it reads. `i` must be from 0 to
  // count() - 1.
  parseIfPending();
  names_[i] = name;
  values_[i] = value;
  changed();
}

void XAttrList::append(const RWCString& name, const RWCString& value) {
  parseIfPending();
  names_.insert(name);
  values_.insert(value);
  changed();
}

void XAttrList::appendCell(const RWCString& name, const CCELL& cell) {
  // asString writes into the cell's string slot, so it runs on a copy and the caller's cell stays
  // as it is.
  CCELL copy = cell;
  append(name, copy.asString());
}

bool XAttrList::findCell(const RWCString& name, CCELL& cell) const {
  RWCString value;
  if (!findValue(name, value)) {
    return false;
  }
  // The value comes back as a string whatever type was appended: a bool stored as "yes" is true
  // again through asBool.
  cell.setString(value);
  return true;
}

bool XAttrList::findValue(const RWCString& name, RWCString& value) const {
  parseIfPending();
  value = RWCString();
  const int32_t i = names_.find(name);
  if (i >= 0) {
    value = values_[i];
    return true;
  }
  // A bare word counts as present, with an empty value.
  return flags_.find(name) >= 0;
}

RWCString XAttrList::text(const RWCString& pairSeparator) const {
  // `pairSeparator` matters only when the text is rebuilt; a kept text is returned with the
  // separators it has.
  if (!text_.isNull() || parsePending_) {
    return text_;
  }
  RWCString out;
  const RWCString special = separators_ + assignments_;
  for (int32_t i = 0; i < names_.entries(); ++i) {
    if (i > 0) {
      out += pairSeparator;
    }
    const RWCString value = withoutQuotes(values_[i]);
    out += names_[i];
    out += "=";
    // A value that begins with a single quote is quoted too: an HTML tag reader would take
    // that quote as the start of a quoted value and read past the end of the tag.
    if (findCharFrom(value, special.data(), 0) >= 0 || (!value.isNull() && value[0] == '\'')) {
      // Written bare, href=p?a=1 would read back as href with the value p?a and a second pair
      // named p?a with the value 1. A value "x" with its own double quotes has become 'x' by now,
      // so it is quoted as well.
      out += "\"";
      out += value;
      out += "\"";
    } else {
      out += value;
    }
  }
  text_ = out;
  return text_;
}

}  // namespace corvia
