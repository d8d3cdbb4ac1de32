// PCCommandToken: the random token of one run that the program's own pages carry in their
// command links and forms (the pair PCCommand::kTokenName). Commands that change state and
// arrive over HTTP are run only with it, so a foreign page cannot run them through the
// browser. It is made anew at every start and never stored.
#pragma once

#include <string_view>

#include "classlib/RWCString.h"

namespace corvia {

class PCCommandToken {
 public:
  // 32 lower-case hex digits of fresh random bytes.
  PCCommandToken();

  // A token of a known text (tests).
  explicit PCCommandToken(const RWCString& text) : text_(text) {}

  const RWCString& text() const { return text_; }

  // True when `candidate` is the token; compared in constant time.
  bool matches(std::string_view candidate) const;

 private:
  RWCString text_;
};

}  // namespace corvia
