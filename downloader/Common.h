// Common: the front end's shared routines. Texts are the settings file's single-byte text
// (Windows-1252), held in std::string; the windows convert at their own edge.
#pragma once

#include <string>
#include <string_view>

namespace corvia {

class Common {
 public:
  // `text` with every occurrence of `search` replaced by `replacement`, left to right; a
  // replacement is not searched again. An empty `search` leaves the text as it is.
  static std::string replaceText(std::string_view text,
                                 std::string_view search,
                                 std::string_view replacement);
};

}  // namespace corvia
