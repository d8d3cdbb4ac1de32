// The host name under which `delivery` serves its own pages and its user directory
// ("http://corvia.local/user/1.htm"). The front end names its package pages under it, so
// both programs take it from here.
#pragma once

namespace corvia {

inline constexpr char kPseudoHostName[] = "corvia.local";

}  // namespace corvia
