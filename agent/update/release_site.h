// agent/update/release_site.h: the built-in release site a check asks when QUARNEL_SITE does not
// say otherwise, and its host, which the helps and notices name; constants, any thread.
#pragma once

#include <string_view>

namespace quarnel::agent {

inline constexpr std::string_view BUILT_IN_RELEASE_HOST = "quarnel.dev";
inline constexpr std::string_view BUILT_IN_RELEASE_SITE = "https://quarnel.dev/releases";
static_assert(BUILT_IN_RELEASE_SITE.substr(8, BUILT_IN_RELEASE_HOST.size()) == BUILT_IN_RELEASE_HOST &&
              BUILT_IN_RELEASE_SITE[8 + BUILT_IN_RELEASE_HOST.size()] == '/');

} // namespace quarnel::agent
