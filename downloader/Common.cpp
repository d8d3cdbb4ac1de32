#include "downloader/Common.h"

namespace corvia {

std::string Common::replaceText(std::string_view text,
                                std::string_view search,
                                std::string_view replacement) {
  if (search.empty()) {
    return std::string(text);
  }
  std::string result;
  result.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, from)) {
    result.append(text.substr(from, at - from));
    result.append(replacement);
    from = at + search.size();
  }
  result.append(text.substr(from));
  return result;
}

}  // namespace corvia
